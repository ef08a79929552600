// Reading the text source of a screen image: three layers of 25 rows by 80
// cells (code page 437 glyphs as UTF-8, foreground hex digits, background
// digits) into the 4000-byte screen layout.
#pragma once

#include <array>
#include <cstdint>
#include <string>

using ScreenImage = std::array<std::uint8_t, 4000>;

// Parses the source text; throws std::runtime_error naming the line at fault.
ScreenImage parse_art(const std::string& text);
// Writes an image back as source text (the inverse of parse_art, comments aside).
std::string format_art(const ScreenImage& image);
