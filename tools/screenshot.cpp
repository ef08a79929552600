// Pictures of the program for the documentation: the screen after a key
// script (run on the scripted device), or a screen image's text source,
// drawn cell by cell with a VGA bitmap font and the VGA palette as a PNG.
//
//   screenshot --keys "<open:dist>Zed<line:last>" OUT.png   (the key scripts' steps)
//   screenshot --art src/content/art/start_screen.art OUT.png
//
// The font is the PC's own 8x16 font as Debian's console-data package
// ships it (default8x16), or the PSF file named by --font.

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "art.h"
#include "glyphs.h"
#include "program.h"
#include "render.h"
#include "scripted_device.h"
#include "console.h"
#include "steps.h"

namespace {

// Turns a grid of character and attribute cells into a PNG file. main loads a PSF font first, then
// gets the cells either by running program_main on a ScriptedDevice and taking its last shot, or
// by parsing an art source. draw finds each cell's glyph through Font::bitmap and writes one
// colour number per pixel, and encode_png packs those numbers with the VGA palette that gives them
// meaning. The steps share no state beyond the values they hand on, and an exception from them
// ends in main as a message and exit status 1.
struct Font {
  int width = 8, height = 16, bytes_per_row = 1;
  std::vector<std::uint8_t> glyphs;  // glyph i at i * height * bytes_per_row
  std::map<char32_t, int> index;     // Unicode -> glyph

  // A font without a Unicode table is taken to be in code page 437 order.
  const std::uint8_t* bitmap(std::uint8_t code) const {
    // Glyphs lie back to back, so in an 8x16 font code 65 starts at byte 65 * 16 * 1 = 1040.
    if (index.empty()) return glyphs.data() + static_cast<std::size_t>(code) * height * bytes_per_row;
    char32_t cp = code == 0 ? U' ' : static_cast<char32_t>(CP437_TO_UNICODE[code]);
    auto it = index.find(cp);
    // A character the font lacks is drawn as its question mark, or as glyph 0 when it lacks that
    // too.
    int g = it != index.end() ? it->second : index.count(U'?') ? index.at(U'?') : 0;
    return glyphs.data() + static_cast<std::size_t>(g) * height * bytes_per_row;
  }
};

// gzread hands through data that is not gzip-compressed unchanged, so a plain PSF file loads as
// well.
std::string gunzip(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) throw std::runtime_error("cannot open font " + path);
  std::string out;
  char buffer[65536];
  int n;
  while ((n = gzread(f, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  gzclose(f);
  return out;
}

// Each char goes through uint8_t because a signed char of 80h or more would spread its sign over
// the higher bytes. The top byte is widened to 32 bits before its shift to keep it out of int's
// sign bit.
std::uint32_t le32(const std::string& s, std::size_t at) {
  return static_cast<std::uint8_t>(s[at]) | static_cast<std::uint8_t>(s[at + 1]) << 8 |
         static_cast<std::uint8_t>(s[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 3])) << 24;
}

// PSF version 1 and 2, with their Unicode tables.
Font load_psf(const std::string& path) {
  std::string d = gunzip(path);
  Font font;
  std::size_t count = 0, offset = 0, table = 0;
  bool v2 = d.size() > 32 && le32(d, 0) == 0x864AB572;
  if (v2) {
    // Version 2 states where its glyphs begin, so a longer header is stepped over.
    offset = le32(d, 8);
    count = le32(d, 16);
    font.height = static_cast<int>(le32(d, 24));
    font.width = static_cast<int>(le32(d, 28));
    // Glyph rows are padded to whole bytes: a width of 9 gives (9 + 7) / 8 = 2.
    font.bytes_per_row = (font.width + 7) / 8;
  } else if (d.size() > 4 && static_cast<std::uint8_t>(d[0]) == 0x36 && static_cast<std::uint8_t>(d[1]) == 0x04) {
    // Version 1 has a four-byte header and no width field; the width of 8 and the single byte per
    // row are Font's defaults.
    offset = 4;
    count = (d[2] & 1) ? 512 : 256;
    font.height = static_cast<std::uint8_t>(d[3]);
  } else {
    throw std::runtime_error("not a PSF font: " + path);
  }
  std::size_t size = static_cast<std::size_t>(font.height) * font.bytes_per_row;
  font.glyphs.assign(d.begin() + static_cast<long>(offset), d.begin() + static_cast<long>(offset + count * size));
  table = offset + count * size;
  bool has_table = v2 ? (le32(d, 12) & 1) : (d[2] & 2);
  // Starting at the end of the data skips the loop below, which leaves index empty, the sign
  // bitmap takes for code page order.
  if (!has_table) table = d.size();
  // The table lists, glyph by glyph, the characters it draws.
  for (std::size_t g = 0; g < count && table < d.size(); ++g) {
    for (;;) {
      if (v2) {
        auto b = static_cast<std::uint8_t>(d[table]);
        if (b == 0xFF) { ++table; break; }
        if (b == 0xFE) { ++table; continue; }
        int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        // The mask keeps the lead byte's payload bits, fewer the longer the sequence. For E2 96
        // 88, extra is 2 and the mask 0Fh, so cp goes from 2 to 96h to 2588h, the full block.
        char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(d[table + k]) & 0x3F);
        table += static_cast<std::size_t>(extra) + 1;
        // emplace leaves an existing entry alone, so when several glyphs list the same character
        // the first one draws it.
        font.index.emplace(cp, static_cast<int>(g));
      } else {
        std::uint16_t u = static_cast<std::uint8_t>(d[table]) | static_cast<std::uint8_t>(d[table + 1]) << 8;
        table += 2;
        if (u == 0xFFFF) break;
        if (u != 0xFFFE) font.index.emplace(u, static_cast<int>(g));
      }
    }
  }
  return font;
}

// PNG stores integers with the high byte first: 640 becomes 00 00 02 80.
void put_u32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
}

// The length counts the data alone, while the checksum covers the type and the data. IEND
// therefore has length 0 but still carries a checksum of its four letters.
void chunk(std::string& png, const char* type, const std::string& data) {
  put_u32(png, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  put_u32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// An 8-bit palette PNG of the 16 VGA colours.
std::string encode_png(int width, int height, const std::vector<std::uint8_t>& pixels) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  put_u32(header, static_cast<std::uint32_t>(width));
  put_u32(header, static_cast<std::uint32_t>(height));
  // Eight bits per pixel, colour type 3 (palette), then the compression, filter and interlace
  // methods. The length is given because the zero bytes would otherwise end the string early.
  header += std::string("\x08\x03\x00\x00\x00", 5);
  chunk(png, "IHDR", header);
  std::string palette;
  // The order matters: pixels hold attribute colour numbers, which index this table directly.
  for (std::uint32_t rgb : VGA_RGB) {
    palette.push_back(static_cast<char>(rgb >> 16));
    palette.push_back(static_cast<char>(rgb >> 8));
    palette.push_back(static_cast<char>(rgb));
  }
  chunk(png, "PLTE", palette);
  // Each row is preceded by its filter byte, so a 640x400 picture makes 400 * 641 = 256400 bytes
  // before compression.
  std::string raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    raw.append(reinterpret_cast<const char*>(&pixels[static_cast<std::size_t>(y) * width]), static_cast<std::size_t>(width));
  }
  // length goes in as the room available, the worst case for this input, and comes back as the
  // bytes written; the resize below cuts off the rest.
  uLongf length = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(length, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &length, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 9);
  packed.resize(length);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

// The cursor position counts from 1, as cell_char and cell_attr do, while the loops here count
// from 0. The result holds rows from top to bottom, one byte per pixel.
std::vector<std::uint8_t> draw(const ScreenCells& cells, const Font& font, int cursor_column, int cursor_row,
                               bool cursor) {
  int w = SCREEN_COLUMNS * font.width, h = SCREEN_ROWS * font.height;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h);
  for (int r = 0; r < SCREEN_ROWS; ++r) {
    for (int c = 0; c < SCREEN_COLUMNS; ++c) {
      std::uint8_t code = cell_char(cells, c + 1, r + 1);
      std::uint8_t attr = cell_attr(cells, c + 1, r + 1);
      const std::uint8_t* bits = font.bitmap(code);
      for (int y = 0; y < font.height; ++y) {
        for (int x = 0; x < font.width; ++x) {
          // The leftmost pixel is the highest bit: x = 9 tests mask 40h in the row's second byte.
          bool on = bits[y * font.bytes_per_row + x / 8] & (0x80 >> (x % 8));
          // The cursor is a bar over the bottom two pixel rows of its cell, in that cell's
          // foreground colour.
          bool underline = cursor && c == cursor_column - 1 && r == cursor_row - 1 && y >= font.height - 2;
          // Attribute 1Eh gives colour 14 for set pixels and 1 for the others. Bit 7 is masked out
          // of the background, so a blinking cell is drawn steady.
          pixels[static_cast<std::size_t>(r * font.height + y) * w + c * font.width + x] =
              (on || underline) ? (attr & 15) : ((attr >> 4) & 7);
        }
      }
    }
  }
  return pixels;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  std::string keys, art, out, font_path = "/usr/share/consolefonts/default8x16.psf.gz";
  bool from_keys = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // The flag is kept apart from the text so that an empty script still counts as given. With
    // both --keys and --art, the keys win.
    if (a == "--keys" && i + 1 < argc) { keys = argv[++i]; from_keys = true; }
    else if (a == "--art" && i + 1 < argc) art = argv[++i];
    else if (a == "--font" && i + 1 < argc) font_path = argv[++i];
    else out = a;
  }
  if (out.empty() || (!from_keys && art.empty())) {
    std::cerr << "usage: screenshot (--keys SCRIPT | --art IMAGE.art) [--font FONT.psf.gz] OUT.png\n";
    return 2;
  }
  try {
    Font font = load_psf(font_path);
    std::vector<std::uint8_t> pixels;
    if (from_keys) {
      ScriptedDevice device(steps(keys));
      // A ScriptEnded leaving program_main counts as a normal finish, and the picture is still
      // drawn; other exceptions go on to the outer handler.
      try {
        program_main(device);
      } catch (const ScriptEnded&) {
      }
      const ScreenShot& s = device.shots().back();
      pixels = draw(s.cells, font, s.cursor_column, s.cursor_row, s.cursor_shown);
    } else {
      ScreenCells image = parse_art(read_all(art));
      pixels = draw(image, font, 0, 0, false);
    }
    std::ofstream(out, std::ios::binary) << encode_png(SCREEN_COLUMNS * font.width, SCREEN_ROWS * font.height, pixels);
  } catch (const std::exception& e) {
    std::cerr << "screenshot: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
