// What a visitor's connection sends, looked at as the web library reads it:
// the request's head against its limits (a request line too long for 414,
// a head too large or of too many lines for 431), and once the head asked
// for a WebSocket (an Upgrade line naming it anywhere in its value), each
// frame's header from the byte after the head's blank line on, for the mask
// every client frame must carry (RFC 6455, 5.1). Pure: bytes in, a verdict
// out.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t longest_request_line = 2048;
constexpr std::size_t largest_head = 8192;
constexpr int most_head_lines = 64;  // a browser sends some 20

enum class WireVerdict { fine, uri_too_long, head_too_large, unmasked_frame };

struct WireWatch {
  bool frames = false;         // past a head that asked for a WebSocket
  std::size_t head_bytes = 0;  // of the head so far
  std::size_t line_bytes = 0;  // of its current line
  bool first_line = true;
  int lines = 0;               // of the head so far
  int name_matched = 0;        // bytes of "upgrade:" the current line began with; -1: it is another
  int value_matched = 0;       // bytes of "websocket" just read in that line's value
  bool websocket = false;      // the head asked for a WebSocket
  // Frames: where in the current frame's header, and what of it is known.
  int header_byte = 0;
  int length_bytes = 0;        // of the extended length still to come
  int mask_bytes = 0;          // of the mask still to come
  std::uint64_t payload_left = 0;
};

// Looks at n more bytes of the connection; the first fault found, or fine.
WireVerdict watch_wire(WireWatch& watch, const unsigned char* bytes, std::size_t n);
