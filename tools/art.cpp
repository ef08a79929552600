// The screen image text format (three layers of 80x25 cells) and the BIN
// file with its SAUCE record, written and read back.

#include "art.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "glyphs.h"

namespace {
// Converts a screen between three forms: the text source, the cells in memory and the BIN file. In
// memory a cell is two bytes, the character and then its attribute, with the foreground in the low
// four bits and the background in the high four. parse_art and format_art are inverses and must
// agree on the layer order, the digits and this mark for character 0. to_sauced_bin and from_bin
// must likewise agree on the offsets in the SAUCE record. Input that does not fit is reported by
// throwing std::runtime_error.
constexpr char32_t NUL_MARK = 0x2400;  // SYMBOL FOR NULL: a cell of character 0

std::vector<char32_t> decode_utf8(const std::string& line, int number) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < line.size();) {
    auto b = static_cast<unsigned char>(line[i]);
    // The number of bytes that follow the lead byte; -1 marks a byte that cannot start a
    // character.
    int extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
    // The second test catches a character cut off by the end of the line, before the loop below
    // would read past it.
    if (extra < 0 || i + extra >= line.size()) {
      // A number of 0 means that the text has no line to name.
      throw std::runtime_error(number > 0 ? "line " + std::to_string(number) + ": bad UTF-8" : "bad UTF-8");
    }
    // The mask keeps the payload bits of the lead byte. For E2 90 80, extra is 2 and the mask 0F,
    // giving 2; the next bytes make it 90 and then 2400 in hex.
    char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}
}  // namespace

ScreenCells parse_art(const std::string& text) {
  // Zeroed, because the colour layers each merge half an attribute into what is already there.
  ScreenCells image{};
  std::istringstream in(text);
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& why) {
    throw std::runtime_error("line " + std::to_string(number) + ": " + why);
  };
  auto next_line = [&]() {
    // The number is raised only after a successful read, so this error names the last line there
    // was.
    if (!std::getline(in, line)) fail("the image ends before its three layers of 25 rows");
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
  };
  for (const char* layer : {"glyphs", "foreground", "background"}) {
    // Blank lines and comments are skipped only ahead of a layer's name; inside the 25 rows every
    // line counts as a row.
    do next_line();
    while (line.empty() || line[0] == '#');
    if (line != layer) fail(std::string("expected the layer \"") + layer + "\"");
    for (int r = 1; r <= SCREEN_ROWS; ++r) {
      next_line();
      // The first letter is enough to tell the three layers apart.
      if (layer[0] == 'g') {
        std::vector<char32_t> cells = decode_utf8(line, number);
        // Counts characters, not bytes, as most of the glyphs outside ASCII take two or three
        // bytes.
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
          // The low three bits of the digit go to bits 4 to 6 and its top bit to bit 7: d is 13,
          // which gives 50 and 80 in hex, together D0.
          attr = static_cast<std::uint8_t>((attr & 0x0F) | (v & 7) << 4 | (v & 8) << 4);
        }
      }
    }
  }
  // Text after the last background row is not looked at.
  return image;
}

std::vector<std::string> art_comments(const std::string& text) {
  std::vector<std::string> comments;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] != '#') break;
    // Takes off one space at most, so deeper indentation survives, and a bare "#" yields an empty
    // comment.
    comments.push_back(line.substr(line.compare(0, 2, "# ") == 0 ? 2 : 1));
  }
  return comments;
}

std::string format_art(const ScreenCells& image, const std::vector<std::string>& comments) {
  std::string out;
  // An empty comment is written without a trailing space; art_comments reads it back as empty.
  for (const std::string& c : comments) out += c.empty() ? "#\n" : "# " + c + "\n";
  out += "glyphs\n";
  for (int r = 1; r <= SCREEN_ROWS; ++r) {
    for (int c = 1; c <= SCREEN_COLUMNS; ++c) {
      std::uint8_t code = image[cell_offset(c, r)];
      // Three bytes are enough, since no code page 437 character lies above FFFF.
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
// The fields written after the end-of-file mark must add up to this size, because from_bin finds
// the record by counting back from the end.
constexpr std::size_t SAUCE_SIZE = 128;
constexpr std::size_t COMMENT_WIDTH = 64;
constexpr std::uint8_t FLAG_ICE = 0x01;
constexpr std::uint8_t FLAG_LETTERS_8PX = 0x02;  // letter spacing 01: 8 pixels wide

// UTF-8 text as code page 437; a character the code page lacks becomes '?'.
std::string to_cp437(const std::string& text) {
  std::string out;
  for (char32_t cp : decode_utf8(text, 0)) {
    int code = cp < 0x80 ? static_cast<int>(cp) : cp437_from_unicode(cp);
    out.push_back(static_cast<char>(code < 0 ? '?' : code));
  }
  return out;
}

// A padded code page 437 field as UTF-8, without its trailing blanks.
std::string from_cp437(const std::string& field) {
  // The length is given because the set contains a zero byte, which would otherwise end the
  // literal. A field of blanks alone gives npos and so an empty string.
  std::size_t end = field.find_last_not_of(std::string(" \0", 2));
  std::string out;
  for (std::size_t i = 0; end != std::string::npos && i <= end; ++i) {
    auto code = static_cast<std::uint8_t>(field[i]);
    char bytes[3];
    std::uint32_t cp = code < 0x80 ? (code == 0 ? U' ' : code) : CP437_TO_UNICODE[code];
    out.append(bytes, utf8_encode(cp, bytes));
  }
  return out;
}

// Cuts after the conversion, when each character is one byte, so the width counts characters and
// no character is split. Longer text is cut without an error.
void put_field(std::string& out, const std::string& text, std::size_t width) {
  std::string field = to_cp437(text).substr(0, width);
  field.resize(width, ' ');
  out += field;
}

// Lowest byte first: 4000 is 0FA0 in hex and is written as A0 0F 00 00.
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
  // The size of the picture alone, without the end-of-file mark or the record.
  put_le(out, static_cast<std::uint32_t>(image.size()), 4);
  out.push_back(5);    // data type: binary text
  out.push_back(40);   // file type: the width in characters, halved
  // TInfo1 and TInfo2: the width and height, which readers take as the size
  // to draw (without them some draw binary text 160 columns wide).
  put_le(out, SCREEN_COLUMNS, 2);
  put_le(out, SCREEN_ROWS, 2);
  put_le(out, 0, 4);   // TInfo3, TInfo4
  // No comment block: some readers miscount it and draw it as part of the
  // picture.
  out.push_back(0);
  out.push_back(static_cast<char>(FLAG_LETTERS_8PX | (info.ice_colours ? FLAG_ICE : 0)));
  std::string font = "IBM VGA";
  // This field is filled with zero bytes, unlike the text fields, which are filled with blanks.
  font.resize(22, '\0');
  out += font;
  return out;
}

BinFile from_bin(const std::string& file) {
  BinFile bin;
  std::size_t size = file.size();
  if (size >= SAUCE_SIZE && file.compare(size - SAUCE_SIZE, 7, "SAUCE00") == 0) {
    const std::size_t at = size - SAUCE_SIZE;
    bin.has_sauce = true;
    bin.sauce.title = from_cp437(file.substr(at + 7, 35));
    bin.sauce.author = from_cp437(file.substr(at + 42, 20));
    bin.sauce.group = from_cp437(file.substr(at + 62, 20));
    bin.sauce.date = from_cp437(file.substr(at + 82, 8));
    auto half_width = static_cast<std::uint8_t>(file[at + 95]);
    // Applies only to binary text. A width of 0 is taken as not given; a value of 80, for example,
    // means 160 columns and is refused.
    if (file[at + 94] == 5 && half_width != 0 && half_width != 40) {
      throw std::runtime_error("binary text " + std::to_string(2 * half_width) + " columns wide, not 80");
    }
    bin.sauce.ice_colours = (static_cast<std::uint8_t>(file[at + 105]) & FLAG_ICE) != 0;
    std::size_t lines = static_cast<std::uint8_t>(file[at + 104]);
    // From here on, size is the length of what stands before the record, and it shrinks again if a
    // comment block is found.
    size = at;
    // A five-letter mark and 64 bytes a line: two lines make 133 bytes.
    std::size_t block = 5 + COMMENT_WIDTH * lines;
    // If the mark is not where the count puts it, the block is taken as absent and the bytes stay
    // part of the size checked below.
    if (lines > 0 && size >= block && file.compare(size - block, 5, "COMNT") == 0) {
      size -= block;
      for (std::size_t i = 0; i < lines; ++i) {
        bin.sauce.comments.push_back(from_cp437(file.substr(size + 5 + COMMENT_WIDTH * i, COMMENT_WIDTH)));
      }
    }
  }
  // The end-of-file mark stands before the SAUCE record, and may end a file
  // that has none.
  if (size == SCREEN_BYTES + 1u && file[SCREEN_BYTES] == '\x1a') size = SCREEN_BYTES;
  // A file with a record but no comments has 4000 + 1 + 128 = 4129 bytes; taking off the record
  // and the mark leaves the 4000 needed here.
  if (size != SCREEN_BYTES) throw std::runtime_error("not an 80x25 BIN screen (" + std::to_string(size) + " bytes)");
  std::copy(file.begin(), file.begin() + SCREEN_BYTES, bin.image.begin());
  // Attributes are the odd bytes; each one with bit 7 set adds one.
  for (int i = 0; i < SCREEN_CELLS; ++i) bin.bright_backgrounds += (bin.image[2 * i + 1] & 0x80) != 0;
  return bin;
}
