// Code page 437 glyphs: the Unicode character each code shows as, and the
// stand-ins for terminals that cannot show UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// Code 00h shows as a blank; 01h..1Fh and 7Fh as their PC graphics.
extern const std::array<std::uint16_t, 256> CP437_TO_UNICODE;

// A printable ASCII character of a shape close to the glyph.
char ascii_stand_in(std::uint8_t code);
// The VT100 alternate-character-set letter that draws the glyph, or 0.
char vt100_graphic(std::uint8_t code);
// Writes cp (below 10000h) as UTF-8 into out; returns the byte count.
int utf8_encode(std::uint32_t cp, char* out);
// The code page 437 code that shows cp (20h..FFh preferred), or -1.
int cp437_from_unicode(std::uint32_t cp);
// The ASCII letter that a letter code page 437 may lack is typed as: its
// base letter, as the C library's transliteration gives it (I for Í, O for
// Ø, l for ł, s for ș); 0 for anything else.
char base_letter(std::uint32_t cp);
// What a character typed as cp is read as: its code page 437 code, or for a
// letter the code page lacks its base letter; 0 for anything else.
int typed_code(std::uint32_t cp);
