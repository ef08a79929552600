// Screen images as files: the text source (three layers of 25 rows by 80
// cells: code page 437 glyphs as UTF-8, foreground hex digits, background
// digits) and the BIN file with its SAUCE record that ANSI-art tools read.
#pragma once

#include <string>
#include <vector>

#include "console.h"

// Parses the source text; throws std::runtime_error naming the line at fault.
ScreenCells parse_art(const std::string& text);
// The comment lines that head a source text (before "glyphs"), without "# ".
std::vector<std::string> art_comments(const std::string& text);
// Writes an image back as source text headed by the comments (the inverse of
// parse_art and art_comments).
std::string format_art(const ScreenCells& image, const std::vector<std::string>& comments = {});

// What a SAUCE record says of a BIN file. Texts are UTF-8 here and code page
// 437 in the file.
struct SauceInfo {
  std::string title;   // up to 35 characters
  std::string author;  // up to 20
  std::string group;   // up to 20
  std::string date;    // CCYYMMDD
  std::vector<std::string> comments;  // the comment block, as read
  bool ice_colours = false;  // attribute bit 7 is a bright background, not blink
};

// The image as a BIN file the ANSI-art tools open: the 4000 bytes, an
// end-of-file mark (1Ah) and a SAUCE record (binary text, 80 columns by 25
// rows, 8-pixel letters, iCE colours as info says; no comment block).
std::string to_sauced_bin(const ScreenCells& image, const SauceInfo& info);

// A BIN file as read back.
struct BinFile {
  ScreenCells image{};
  bool has_sauce = false;
  SauceInfo sauce;
  int bright_backgrounds = 0;  // cells with attribute bit 7 set
};
// A BIN file of an 80x25 screen, with its SAUCE record (and any comment
// block), with only the end-of-file mark, or bare, back into the 4000 bytes;
// throws std::runtime_error.
BinFile from_bin(const std::string& file);
