// The glyph, character-set and colour tables against tables written out by
// hand from the console's definition: code page 437 glyphs (and typing
// them), the VT100 line-drawing letters, the xterm-256, ANSI and VGA RGB
// numbers, the tiers' SGR.

#include <gtest/gtest.h>

#include <string>

#include "charset.h"
#include "glyphs.h"
#include "key_decoder.h"
#include "render.h"

namespace {

// Codes 80h..FFh as code page 437 shows them, FFh a no-break space.
const std::u32string HIGH_GLYPHS =
    U"ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»"
    U"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    U"αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";

TEST(Glyphs, CodePage437AsDefined) {
  const std::u32string low = U"☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
  // Codes 1 to 31 are looked up at index code - 1, so a glyph lost from the string would shift or
  // overrun the comparison. The length is checked before the loop for that reason.
  ASSERT_EQ(low.size(), 31u);
  for (int code = 1; code < 0x20; ++code) EXPECT_EQ(CP437_TO_UNICODE[code], low[code - 1]) << code;
  // Code 0 has no glyph of its own and is shown as a space.
  EXPECT_EQ(CP437_TO_UNICODE[0x00], U' ');
  EXPECT_EQ(CP437_TO_UNICODE[0x7F], U'⌂');
  ASSERT_EQ(HIGH_GLYPHS.size(), 128u);
  for (int code = 0x80; code < 0x100; ++code) EXPECT_EQ(CP437_TO_UNICODE[code], HIGH_GLYPHS[code - 0x80]) << code;
  for (int code = 0x20; code < 0x7F; ++code) EXPECT_EQ(CP437_TO_UNICODE[code], static_cast<char32_t>(code));
}

// This goes the other way from the table test: each glyph is encoded as UTF-8, fed to the decoder
// and must come back as its code, including the no-break space as FFh.
TEST(Glyphs, EachHighGlyphTypedIsItsCode) {
  KeySequences sequences;
  KeyDecoder decoder(sequences, LocaleSet{}, 25);
  for (int code = 0x80; code < 0x100; ++code) {
    char utf8[4];
    int length = utf8_encode(HIGH_GLYPHS[code - 0x80], utf8);
    decoder.feed(std::string_view(utf8, static_cast<std::size_t>(length)), 0);
    // The check stops the test here because the next line takes a key from the queue.
    ASSERT_TRUE(decoder.has_key()) << code << " dropped";
    KeyEvent key = decoder.pop_key();
    EXPECT_EQ(key.scan, 0) << code;
    EXPECT_EQ(key.chr, code) << code;
  }
}

TEST(Glyphs, Utf8BytesOfEachGlyph) {
  GlyphTable t = utf8_glyphs();
  // The string is built from the stored length, as a glyph takes one to three bytes in the cases
  // below.
  auto bytes = [&](int code) { return std::string(t[code].bytes.data(), t[code].length); };
  EXPECT_EQ(bytes(0x00), " ");
  EXPECT_EQ(bytes(0x41), "A");
  EXPECT_EQ(bytes(0x9B), "\xc2\xa2");
  EXPECT_EQ(bytes(0xDC), "\xe2\x96\x84");  // ▄
  EXPECT_EQ(bytes(0xDF), "\xe2\x96\x80");  // ▀
  EXPECT_EQ(bytes(0x7F), "\xe2\x8c\x82");  // ⌂
}

TEST(Glyphs, TheLineDrawingLetterOfEachGlyph) {
  // A terminal whose alternate set takes each VT100 letter as itself.
  std::array<char, 128> acs{};
  // With each letter mapped to itself, the byte that comes out shows directly which letter was
  // looked up.
  for (int letter = 0x20; letter < 0x7F; ++letter) acs[letter] = static_cast<char>(letter);
  GlyphTable t = glyph_table(ascii_set(), acs, true);
  // Single and double lines share a letter, as VT100 has one set of lines: C4h and CDh both give
  // "q", B3h and BAh both "x".
  const std::pair<int, char> letters[] = {
      {0xB0, 'h'}, {0xB1, 'a'}, {0xB2, 'a'}, {0xDB, '0'}, {0xC4, 'q'}, {0xCD, 'q'}, {0xB3, 'x'}, {0xBA, 'x'},
      {0xDA, 'l'}, {0xC9, 'l'}, {0xBF, 'k'}, {0xBB, 'k'}, {0xC0, 'm'}, {0xC8, 'm'}, {0xD9, 'j'}, {0xBC, 'j'},
      {0xC5, 'n'}, {0xC3, 't'}, {0xB4, 'u'}, {0xC1, 'v'}, {0xC2, 'w'}, {0xF8, 'f'}, {0xF1, 'g'}, {0xF3, 'y'},
      {0xF2, 'z'}, {0xE3, '{'}, {0x9C, '}'}, {0x04, '`'}, {0xFA, '~'}, {0x1A, '+'}, {0x1B, ','}, {0x18, '-'},
      {0x19, '.'},
  };
  for (auto [code, letter] : letters) {
    EXPECT_TRUE(t[code].acs) << code;
    EXPECT_EQ(std::string(t[code].bytes.data(), t[code].length), std::string(1, letter)) << code;
  }
  // Without the alternate set: close ASCII shapes; never a control.
  GlyphTable plain = glyph_table(ascii_set(), acs, false);
  for (int code = 0; code < 256; ++code) {
    ASSERT_EQ(plain[code].length, 1) << code;
    // The cast keeps a byte above 7Fh from turning negative where char is signed, so the printed
    // range is tested on its real value.
    auto b = static_cast<unsigned char>(plain[code].bytes[0]);
    EXPECT_TRUE(b >= 0x20 && b < 0x7F && !plain[code].acs) << code;
  }
  EXPECT_EQ(plain[0xDC].bytes[0], '_');
  // The lower and upper half blocks must stay distinguishable even when drawn in ASCII.
  EXPECT_NE(plain[0xDC].bytes[0], plain[0xDF].bytes[0]);
}

TEST(Glyphs, InASingleByteSetItsOwnBytesFirstAndNeverAControl) {
  std::array<char, 128> acs{};
  // Two letters are mapped and the rest left at zero, so a glyph that needs another letter, such
  // as DBh with "0", can't use the alternate set.
  acs['h'] = 'h';
  acs['}'] = '\x9c';  // as the "ansi" entry has it: a C1 control in ISO 8859
  GlyphTable t = glyph_table(latin1_set(), acs, true);
  auto bytes = [&](int code) { return std::string(t[code].bytes.data(), t[code].length); };
  EXPECT_EQ(bytes(0x82), "\xe9");  // é
  EXPECT_EQ(bytes(0xFA), "\xb7");  // ·
  EXPECT_EQ(bytes(0x9B), "\xa2");  // ¢
  // The set's own byte A3h wins over the terminal's mapping for the pound sign, so the control
  // byte 9Ch is not reached here.
  EXPECT_EQ(bytes(0x9C), "\xa3");  // £ is Latin-1's own
  EXPECT_EQ(bytes(0x15), "\xa7");  // §
  EXPECT_TRUE(t[0xB0].acs);
  EXPECT_EQ(bytes(0xB0), "h");
  EXPECT_FALSE(t[0xDB].acs);
  GlyphTable ascii = glyph_table(ascii_set(), acs, true);
  EXPECT_FALSE(ascii[0x9C].acs) << "9Ch would be a C1 control";
  // ASCII has no pound sign and the mapped byte is refused, so a look-alike letter is used.
  EXPECT_EQ(ascii[0x9C].bytes[0], 'L');
  LocaleSet pc = ascii_set();  // a set (IBM437) in which 9Ch is a character
  // The array starts at byte 80h, so index 1Ch stands for byte 9Ch. Once the set counts that byte
  // as a character, the mapping is accepted.
  pc.high_byte_code[0x1C] = 0x9C;
  EXPECT_TRUE(glyph_table(pc, acs, true)[0x9C].acs);
}

// The default LocaleSet spells ë as the two UTF-8 bytes C3 AB and Latin-1 as the single byte EB.
// ASCII has no ë, so the name goes back to UTF-8; a name is not split between two spellings.
TEST(FileNames, SpelledInTheSetWhereItHasEveryCharacter) {
  EXPECT_EQ(spelled_name("Zo\x89-join.qrv", LocaleSet{}), "Zo\xc3\xab-join.qrv");
  EXPECT_EQ(spelled_name("Zo\x89-join.qrv", latin1_set()), "Zo\xeb-join.qrv");
  EXPECT_EQ(spelled_name("Zo\x89-join.qrv", ascii_set()), "Zo\xc3\xab-join.qrv");
  EXPECT_EQ(spelled_name("\x89\xb0-want.qrv", latin1_set()), "\xc3\xab\xe2\x96\x91-want.qrv")
      << "░ is not Latin-1: the whole name in UTF-8";
}

// from and to are screen attributes, and a from of -1 stands for no known state, for which the
// expected sequences begin with a reset, "0".
std::string sgr(ColourTier tier, int from, int to, bool dim = false) {
  TerminalCaps caps;
  caps.tier = tier;
  caps.dim = dim;
  std::string out;
  append_sgr(from, to, caps, out);
  return out;
}

TEST(Colours, TheSixteenXterm256AndAnsiNumbers) {
  const int xterm[16] = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};
  // VGA counts blue as 1 and red as 4, ANSI the other way round, so 1 and 4 trade places, as do 3
  // and 6.
  const int ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int vga = 0; vga < 16; ++vga) {
    EXPECT_EQ(sgr(ColourTier::XTERM256, -1, vga), "\x1b[0;38;5;" + std::to_string(xterm[vga]) + ";48;5;16m");
    int a = ansi[vga];
    // The eight dark colours use 30 to 37 and the bright ones 90 to 97: VGA 9 is ANSI 12, which
    // gives 90 + 12 - 8 = 94.
    std::string fg = std::to_string(a < 8 ? 30 + a : 90 + a - 8);
    EXPECT_EQ(sgr(ColourTier::ANSI16, -1, vga), "\x1b[0;" + fg + ";40m") << vga;
  }
  // Eight backgrounds are tried and not sixteen, because the attribute's top bit means blink.
  // Shifting by 4 puts the colour in the background and leaves the foreground black.
  for (int vga = 0; vga < 8; ++vga) {
    EXPECT_EQ(sgr(ColourTier::XTERM256, -1, vga << 4), "\x1b[0;38;5;16;48;5;" + std::to_string(xterm[vga]) + "m");
  }
}

TEST(Colours, DirectColourIsTheVgaPalette) {
  // Dark colours use 170 for a lit part and bright ones add 85 throughout. Colour 6 breaks the
  // pattern: its green is 85, which makes brown out of dark yellow.
  const char* rgb[16] = {"0;0;0",     "0;0;170",    "0;170;0",    "0;170;170",  "170;0;0",    "170;0;170",
                         "170;85;0",  "170;170;170", "85;85;85",  "85;85;255",  "85;255;85",  "85;255;255",
                         "255;85;85", "255;85;255", "255;255;85", "255;255;255"};
  for (int vga = 0; vga < 16; ++vga) {
    EXPECT_EQ(sgr(ColourTier::DIRECT, -1, vga), std::string("\x1b[0;38;2;") + rgb[vga] + ";48;2;0;0;0m") << vga;
  }
  for (int vga = 0; vga < 8; ++vga) {
    EXPECT_EQ(sgr(ColourTier::DIRECT, -1, vga << 4), std::string("\x1b[0;38;2;0;0;0;48;2;") + rgb[vga] + "m") << vga;
  }
}

struct TierCase {
  ColourTier tier;
  bool dim;
  int from, to;
  const char* sgr;
};

// From 8Bh to 1Bh the foreground stays the same, so the output is 25 to stop blinking and the new
// background 19. Without colour, 22 ends bold and dim alike, so going from bold to dim takes
// "22;2". Going from 09h to 07h writes nothing, as both are plain.
TEST(Colours, EachTierSwitchesOnlyWhatChanges) {
  const TierCase cases[] = {
      {ColourTier::XTERM256, false, -1, 0x09, "\x1b[0;38;5;63;48;5;16m"},
      {ColourTier::XTERM256, false, 0x09, 0x0B, "\x1b[38;5;87m"},
      {ColourTier::XTERM256, false, 0x0B, 0x8B, "\x1b[5m"},
      {ColourTier::XTERM256, false, 0x8B, 0x1B, "\x1b[25;48;5;19m"},
      {ColourTier::ANSI16, false, -1, 0x08, "\x1b[0;90;40m"},
      {ColourTier::ANSI16, false, 0x09, 0x0B, "\x1b[96m"},
      {ColourTier::ANSI8, false, -1, 0x09, "\x1b[0;1;34;40m"},
      {ColourTier::ANSI8, false, 0x0B, 0x07, "\x1b[22;37m"},
      // Without colour, by lightness: 09h plain, 0Bh bold, the dark ones dim.
      {ColourTier::MONO, false, -1, 0x09, "\x1b[0m"},
      {ColourTier::MONO, false, 0x09, 0x0B, "\x1b[1m"},
      {ColourTier::MONO, false, 0x0B, 0x09, "\x1b[22m"},
      {ColourTier::MONO, false, 0x09, 0x07, ""},
      {ColourTier::MONO, false, 0x09, 0x0F, "\x1b[1m"},
      {ColourTier::MONO, false, -1, 0x08, "\x1b[0m"},
      {ColourTier::MONO, true, -1, 0x08, "\x1b[0;2m"},
      {ColourTier::MONO, true, 0x0B, 0x01, "\x1b[22;2m"},
      {ColourTier::MONO, true, 0x04, 0x0E, "\x1b[22;1m"},
      {ColourTier::MONO, true, 0x04, 0x07, "\x1b[22m"},
      {ColourTier::DIRECT, false, -1, 0x0B, "\x1b[0;38;2;85;255;255;48;2;0;0;0m"},
  };
  for (const TierCase& c : cases) {
    EXPECT_EQ(sgr(c.tier, c.from, c.to, c.dim), c.sgr) << static_cast<int>(c.tier) << " " << c.from << "->" << c.to;
  }
}

}  // namespace
