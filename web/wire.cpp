// The request head's limits and the frames' masks, byte by byte.

#include "wire.h"

#include <cctype>

namespace {

// A line of the head has ended; a blank one ends the head, and a
// WebSocket's frames follow it when the head asked for one.
void line_ended(WireWatch& w) {
  if (w.line_bytes == 0) {
    w.frames = w.websocket;
    w.head_bytes = 0;
    w.first_line = true;
    w.websocket = false;
    w.lines = 0;
  }
  if (w.line_bytes != 0) w.first_line = false;
  w.line_bytes = 0;
  w.name_matched = 0;
  w.value_matched = 0;
}

// One more byte of a head's line: "Upgrade:" at its start, then
// "websocket" anywhere in its value, case aside.
void match_upgrade(WireWatch& w, unsigned char c) {
  static const char name[] = "upgrade:";
  static const char token[] = "websocket";
  c = static_cast<unsigned char>(std::tolower(c));
  if (w.first_line || w.name_matched < 0) return;
  if (w.name_matched < 8) {
    w.name_matched = c == static_cast<unsigned char>(name[w.name_matched]) ? w.name_matched + 1 : -1;
    return;
  }
  // No prefix of "websocket" recurs inside it: a mismatch starts over.
  w.value_matched = c == static_cast<unsigned char>(token[w.value_matched]) ? w.value_matched + 1 : c == 'w';
  if (w.value_matched == 9) {
    w.websocket = true;
    w.value_matched = 0;
  }
}

WireVerdict head_byte(WireWatch& w, unsigned char c) {
  if (++w.head_bytes > largest_head) return WireVerdict::head_too_large;
  if (c == '\r') return WireVerdict::fine;
  if (c == '\n') {
    if (w.line_bytes != 0 && ++w.lines > most_head_lines) return WireVerdict::head_too_large;
    line_ended(w);
    return WireVerdict::fine;
  }
  if (w.first_line && w.line_bytes + 1 > longest_request_line) return WireVerdict::uri_too_long;
  match_upgrade(w, c);
  ++w.line_bytes;
  return WireVerdict::fine;
}

WireVerdict frame_byte(WireWatch& w, unsigned char c) {
  if (w.header_byte == 0) {
    w.header_byte = 1;
    return WireVerdict::fine;
  }
  if (w.header_byte == 1) {
    if (!(c & 0x80)) return WireVerdict::unmasked_frame;
    w.header_byte = 2;
    unsigned length = c & 0x7f;
    // The low seven bits are the length itself up to 125; 126 and 127 announce two or eight
    // further bytes.
    w.length_bytes = length == 126 ? 2 : length == 127 ? 8 : 0;
    w.payload_left = length < 126 ? length : 0;
    w.mask_bytes = 4;
    return WireVerdict::fine;
  }
  if (w.length_bytes > 0) {
    // Most significant byte first: 0x01 then 0x00 gives 256.
    w.payload_left = (w.payload_left << 8) | c;
    --w.length_bytes;
    return WireVerdict::fine;
  }
  --w.mask_bytes;
  // An empty frame ends with its mask; otherwise header_byte stays 2 and watch_wire skips the
  // payload.
  if (w.mask_bytes == 0 && w.payload_left == 0) w.header_byte = 0;
  return WireVerdict::fine;
}

}  // namespace

// All progress lives in w, so heads and frames may be split anywhere between calls. As frames is
// tested on each pass, frames following the head in the same buffer are also checked.
WireVerdict watch_wire(WireWatch& w, const unsigned char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n;) {
    if (!w.frames) {
      WireVerdict v = head_byte(w, bytes[i++]);
      if (v != WireVerdict::fine) return v;
      continue;
    }
    if (w.header_byte == 2 && w.length_bytes == 0 && w.mask_bytes == 0) {
      // Inside the payload: skipped whole.
      std::uint64_t skip = w.payload_left < n - i ? w.payload_left : n - i;
      i += skip;
      w.payload_left -= skip;
      if (w.payload_left == 0) w.header_byte = 0;
      continue;
    }
    WireVerdict v = frame_byte(w, bytes[i++]);
    if (v != WireVerdict::fine) return v;
  }
  return WireVerdict::fine;
}
