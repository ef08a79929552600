// The locale's character set as the console needs it: how each code page 437
// glyph is spelled in it, which of its bytes are characters, and from that
// the bytes the renderer sends for each code. Pure: the terminal device reads
// the locale once and stores it in locale_set.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct LocaleSet {
  bool utf8 = true;
  // Outside UTF-8: each code's glyph in the set, "" where the set lacks it.
  std::array<std::string, 256> text{};
  // Outside UTF-8: the code page 437 code of each byte 80h..FFh that the set
  // shows as a character (as a keyboard sends it), or for a letter the code
  // page lacks its base letter (below 80h); 0 for the others (the C1
  // controls of the ISO 8859 sets, bytes the set does not define).
  std::array<std::uint8_t, 128> high_byte_code{};
};

// The set the program runs in; UTF-8 until the terminal device reads the locale.
extern LocaleSet locale_set;

// A set of ASCII only (the C locale): every glyph beyond ASCII is lacking.
LocaleSet ascii_set();
// ISO 8859-1, written from its definition: for tests and as the model of a
// single-byte set.
LocaleSet latin1_set();

// How one code's glyph is sent: up to four bytes, in the terminal's
// alternate character set (acs) or in the normal one.
struct GlyphBytes {
  std::array<char, 4> bytes{};
  std::uint8_t length = 0;
  bool acs = false;
};
using GlyphTable = std::array<GlyphBytes, 256>;

// Every glyph as UTF-8 (code 00h as a blank).
GlyphTable utf8_glyphs();
// The glyphs for a terminal in set: UTF-8 when set is; else each glyph the
// set has in it, then the alternate set where acs_map (VT100 letter -> the
// byte the terminal takes, 0 absent) has the glyph and has_acs, then an
// ASCII stand-in. No byte is ever a control of the set.
GlyphTable glyph_table(const LocaleSet& set, const std::array<char, 128>& acs_map, bool has_acs);

// A file name of code page 437 codes spelled for the disk: in the set where
// it has every character, else in UTF-8.
std::string spelled_name(std::string_view cp437_name, const LocaleSet& set);
