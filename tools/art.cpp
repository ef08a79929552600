// The screen image text format.

#include "art.h"

#include <sstream>
#include <stdexcept>
#include <vector>

#include "glyphs.h"

namespace {
constexpr char32_t NUL_MARK = 0x2400;  // SYMBOL FOR NULL: a cell of character 0

std::vector<char32_t> decode_utf8(const std::string& line, int number) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < line.size();) {
    auto b = static_cast<unsigned char>(line[i]);
    int extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
    if (extra < 0 || i + extra >= line.size()) {
      throw std::runtime_error("line " + std::to_string(number) + ": bad UTF-8");
    }
    char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}
}  // namespace

ScreenImage parse_art(const std::string& text) {
  ScreenImage image{};
  std::istringstream in(text);
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& why) {
    throw std::runtime_error("line " + std::to_string(number) + ": " + why);
  };
  auto next_line = [&]() {
    if (!std::getline(in, line)) fail("the image ends before its three layers of 25 rows");
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
  };
  for (const char* layer : {"glyphs", "foreground", "background"}) {
    do next_line();
    while (line.empty() || line[0] == '#');
    if (line != layer) fail(std::string("expected the layer \"") + layer + "\"");
    for (int r = 0; r < 25; ++r) {
      next_line();
      if (layer[0] == 'g') {
        std::vector<char32_t> cells = decode_utf8(line, number);
        if (cells.size() != 80) fail("a row needs 80 glyphs, not " + std::to_string(cells.size()));
        for (int c = 0; c < 80; ++c) {
          int code = cells[c] == NUL_MARK ? 0 : cp437_from_unicode(cells[c]);
          if (code < 0) fail("a glyph that code page 437 does not have");
          image[2 * (80 * r + c)] = static_cast<std::uint8_t>(code);
        }
        continue;
      }
      if (line.size() != 80) fail("a row needs 80 digits");
      for (int c = 0; c < 80; ++c) {
        char d = line[c];
        int v = d >= '0' && d <= '9' ? d - '0' : d >= 'a' && d <= 'f' ? d - 'a' + 10 : -1;
        if (v < 0) fail("not a hex digit");
        std::uint8_t& attr = image[2 * (80 * r + c) + 1];
        if (layer[0] == 'f') {
          attr = static_cast<std::uint8_t>((attr & 0xF0) | v);
        } else {
          attr = static_cast<std::uint8_t>((attr & 0x0F) | (v & 7) << 4 | (v & 8) << 4);
        }
      }
    }
  }
  return image;
}

std::string format_art(const ScreenImage& image) {
  std::string out = "glyphs\n";
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) {
      std::uint8_t code = image[2 * (80 * r + c)];
      char bytes[3];
      std::uint32_t cp = code == 0 ? NUL_MARK : CP437_TO_UNICODE[code];
      out.append(bytes, utf8_encode(cp, bytes));
    }
    out += '\n';
  }
  const char* digits = "0123456789abcdef";
  out += "foreground\n";
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) out += digits[image[2 * (80 * r + c) + 1] & 0x0F];
    out += '\n';
  }
  out += "background\n";
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) {
      std::uint8_t a = image[2 * (80 * r + c) + 1];
      out += digits[((a >> 4) & 7) | ((a >> 4) & 8)];
    }
    out += '\n';
  }
  return out;
}
