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

ScreenCells parse_art(const std::string& text) {
  ScreenCells image{};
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
    for (int r = 1; r <= SCREEN_ROWS; ++r) {
      next_line();
      if (layer[0] == 'g') {
        std::vector<char32_t> cells = decode_utf8(line, number);
        if (static_cast<int>(cells.size()) != SCREEN_COLUMNS) fail("a row needs 80 glyphs, not " + std::to_string(cells.size()));
        for (int c = 1; c <= SCREEN_COLUMNS; ++c) {
          int code = cells[c - 1] == NUL_MARK ? 0 : cp437_from_unicode(cells[c - 1]);
          if (code < 0) fail("a glyph that code page 437 does not have");
          image[cell_offset(c, r)] = static_cast<std::uint8_t>(code);
        }
        continue;
      }
      if (static_cast<int>(line.size()) != SCREEN_COLUMNS) fail("a row needs 80 digits");
      for (int c = 1; c <= SCREEN_COLUMNS; ++c) {
        char d = line[c - 1];
        int v = d >= '0' && d <= '9' ? d - '0' : d >= 'a' && d <= 'f' ? d - 'a' + 10 : -1;
        if (v < 0) fail("not a hex digit");
        std::uint8_t& attr = image[cell_offset(c, r) + 1];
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

std::string format_art(const ScreenCells& image) {
  std::string out = "glyphs\n";
  for (int r = 1; r <= SCREEN_ROWS; ++r) {
    for (int c = 1; c <= SCREEN_COLUMNS; ++c) {
      std::uint8_t code = image[cell_offset(c, r)];
      char bytes[3];
      std::uint32_t cp = code == 0 ? NUL_MARK : CP437_TO_UNICODE[code];
      out.append(bytes, utf8_encode(cp, bytes));
    }
    out += '\n';
  }
  const char* digits = "0123456789abcdef";
  out += "foreground\n";
  for (int r = 1; r <= SCREEN_ROWS; ++r) {
    for (int c = 1; c <= SCREEN_COLUMNS; ++c) out += digits[image[cell_offset(c, r) + 1] & 0x0F];
    out += '\n';
  }
  out += "background\n";
  for (int r = 1; r <= SCREEN_ROWS; ++r) {
    for (int c = 1; c <= SCREEN_COLUMNS; ++c) {
      std::uint8_t a = image[cell_offset(c, r) + 1];
      out += digits[((a >> 4) & 7) | ((a >> 4) & 8)];
    }
    out += '\n';
  }
  return out;
}

namespace {
void put_field(std::string& out, const std::string& text, std::size_t width) {
  std::string field = text.substr(0, width);
  field.resize(width, ' ');
  out += field;
}

void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
}  // namespace

std::string to_sauced_bin(const ScreenCells& image, const SauceInfo& info) {
  std::string out(image.begin(), image.end());
  out.push_back('\x1a');
  out += "SAUCE00";
  put_field(out, info.title, 35);
  put_field(out, info.author, 20);
  put_field(out, info.group, 20);
  put_field(out, info.date, 8);
  put_le(out, static_cast<std::uint32_t>(image.size()), 4);
  out.push_back(5);    // data type: binary text
  out.push_back(40);   // file type: the width in characters, halved
  put_le(out, 0, 8);   // TInfo1..4
  out.push_back(0);    // no comment lines
  out.push_back(0);    // flags: iCE colours off (bit 7 of an attribute blinks)
  std::string font = "IBM VGA";
  font.resize(22, '\0');
  out += font;
  return out;
}

ScreenCells from_bin(const std::string& file) {
  std::size_t size = file.size();
  if (size >= 128 && file.compare(size - 128, 7, "SAUCE00") == 0) {
    auto comments = static_cast<std::uint8_t>(file[size - 128 + 104]);
    size -= 128;
    if (comments > 0) size -= 5 + 64 * static_cast<std::size_t>(comments);  // "COMNT" and its lines
    if (size > 0 && file[size - 1] == '\x1a') --size;
  }
  if (size != SCREEN_BYTES) throw std::runtime_error("not an 80x25 BIN screen (" + std::to_string(size) + " bytes)");
  ScreenCells image;
  std::copy(file.begin(), file.begin() + SCREEN_BYTES, image.begin());
  return image;
}
