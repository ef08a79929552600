// The screen compressed on its way to the browser (permessage-deflate),
// with windows small enough that a visitor's compressor and decompressor
// together take a few kilobytes: the settings and the two steps of the
// handshake that make the browser keep to them.
#pragma once

#include <string>

// 1 kB windows both ways: a screen is 4 kB raw and compresses to under
// 900 bytes with these, 5% more than with the largest window, for an
// eighth of the memory; memory level 2 keeps the compressor's tables at
// 1 kB each; level 6 costs a few microseconds per screen.
constexpr const char* deflate_window_bits = "10";
constexpr const char* deflate_mem_level = "2";
constexpr const char* deflate_level = "6";

// Whether the browser's Sec-WebSocket-Extensions offers permessage-deflate
// first with client_max_window_bits, so that its own window can be bounded;
// a browser that cannot be told gets the screen uncompressed.
bool deflate_offer_bounded(const std::string& offer);

// The handshake's answer, its header lines written up to p (just past the
// CRLF of the last one): when that last line accepts permessage-deflate,
// both windows are named on it. The new end, or p when it is not that line
// or end leaves no room.
char* amend_deflate_answer(char* p, char* end);
