// Reading the text source of a screen image: three layers of 25 rows by 80
// cells (code page 437 glyphs as UTF-8, foreground hex digits, background
// digits) into the 4000-byte screen layout.
#pragma once

#include <string>

#include "console.h"

// Parses the source text; throws std::runtime_error naming the line at fault.
ScreenCells parse_art(const std::string& text);
// Writes an image back as source text (the inverse of parse_art, comments aside).
std::string format_art(const ScreenCells& image);

// What a SAUCE record says of a BIN file.
struct SauceInfo {
  std::string title;   // up to 35 characters
  std::string author;  // up to 20
  std::string group;   // up to 20
  std::string date;    // CCYYMMDD
};

// The image as a BIN file the ANSI-art editors open: the 4000 bytes, an
// end-of-file mark (1Ah) and a SAUCE record (binary text, 80 columns, iCE
// colours off).
std::string to_sauced_bin(const ScreenCells& image, const SauceInfo& info);
// A BIN file of an 80x25 screen, with or without its SAUCE record (and any
// comment block), back into the 4000 bytes; throws std::runtime_error.
ScreenCells from_bin(const std::string& file);
