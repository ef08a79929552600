// Building each code's glyph bytes from the locale's set and the terminal's
// alternate character set, and spelling file names in the set.

#include "charset.h"

#include "glyphs.h"

LocaleSet locale_set;

namespace {

GlyphBytes from_text(std::string_view text) {
  GlyphBytes g;
  for (std::size_t i = 0; i < text.size() && i < g.bytes.size(); ++i) g.bytes[i] = text[i];
  g.length = static_cast<std::uint8_t>(text.size() < g.bytes.size() ? text.size() : g.bytes.size());
  return g;
}

GlyphBytes one_byte(char byte, bool acs) {
  GlyphBytes g;
  g.bytes[0] = byte;
  g.length = 1;
  g.acs = acs;
  return g;
}

// Whether byte, sent to the terminal, is a character of set (not a control).
bool shows_as_character(unsigned char byte, const LocaleSet& set) {
  if (byte < 0x20 || byte == 0x7F) return false;
  if (byte < 0x80) return true;
  // 80h..FFh: characters only where the set defines them; 80h..9Fh are the
  // C1 controls wherever it does not.
  return byte >= 0xA0 || set.high_byte_code[byte - 0x80] != 0;
}

}  // namespace

LocaleSet ascii_set() {
  LocaleSet set;
  set.utf8 = false;
  for (int c = 0x20; c < 0x7F; ++c) set.text[c] = std::string(1, static_cast<char>(c));
  return set;
}

LocaleSet latin1_set() {
  LocaleSet set = ascii_set();
  for (int b = 0xA0; b <= 0xFF; ++b) {
    auto cp = static_cast<std::uint32_t>(b);
    set.high_byte_code[b - 0x80] = static_cast<std::uint8_t>(typed_code(cp));
    if (int code = cp437_from_unicode(cp); code > 0) set.text[code] = std::string(1, static_cast<char>(b));
  }
  return set;
}

GlyphTable utf8_glyphs() {
  GlyphTable table;
  // Encoded straight into the cell's room for four bytes: a code page 437
  // glyph takes three at most.
  for (int code = 0; code < 256; ++code) {
    table[code].length = static_cast<std::uint8_t>(utf8_encode(CP437_TO_UNICODE[code], table[code].bytes.data()));
  }
  return table;
}

GlyphTable glyph_table(const LocaleSet& set, const std::array<char, 128>& acs_map, bool has_acs) {
  if (set.utf8) return utf8_glyphs();
  GlyphTable table;
  for (int code = 0; code < 256; ++code) {
    const std::string& text = code == 0 ? std::string(" ") : set.text[code];
    bool usable = !text.empty();
    for (char b : text) {
      // A byte of a multibyte character may be any byte but a control.
      usable = usable && (text.size() > 1 ? static_cast<unsigned char>(b) >= 0x20
                                          : shows_as_character(static_cast<unsigned char>(b), set));
    }
    if (usable) {
      table[code] = from_text(text);
      continue;
    }
    char letter = vt100_graphic(static_cast<std::uint8_t>(code));
    char acs = letter != 0 ? acs_map[static_cast<unsigned char>(letter)] : 0;
    if (has_acs && acs != 0 && shows_as_character(static_cast<unsigned char>(acs), set)) {
      table[code] = one_byte(acs, true);
    } else {
      table[code] = one_byte(ascii_stand_in(static_cast<std::uint8_t>(code)), false);
    }
  }
  return table;
}

std::string spelled_name(std::string_view cp437_name, const LocaleSet& set) {
  std::string out;
  if (!set.utf8) {
    bool complete = true;
    for (char ch : cp437_name) {
      const std::string& text = set.text[static_cast<std::uint8_t>(ch)];
      complete = complete && !text.empty();
      out += text;
    }
    if (complete) return out;
    out.clear();
  }
  for (char ch : cp437_name) {
    char bytes[3];
    out.append(bytes, utf8_encode(CP437_TO_UNICODE[static_cast<std::uint8_t>(ch)], bytes));
  }
  return out;
}
