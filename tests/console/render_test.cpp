// The renderer's exact output: what reaches the terminal for each change.

#include "render.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "console.h"
#include "motion.h"
#include "terminal_profiles.h"

namespace {

class RenderTest : public ::testing::Test {
 protected:
  RenderTest() {
    for (std::size_t at = 0; at < cells_.size(); at += 2) {
      cells_[at] = ' ';
      cells_[at + 1] = 0x09;
    }
  }
  void put(int column, int row, std::string_view text, std::uint8_t attr = 0x09) {
    for (char ch : text) {
      cells_[cell_offset(column, row)] = static_cast<std::uint8_t>(ch);
      cells_[cell_offset(column, row) + 1] = attr;
      ++column;
    }
  }
  std::string frame(int column, int row, bool shown = true) {
    std::string out;
    render(frame_, ConsoleView{cells_, column, row, shown}, caps_, out);
    return out;
  }
  ScreenCells cells_;
  TerminalFrame frame_;
  TerminalCaps caps_;
};

TEST_F(RenderTest, TypedCharacterAtTheCursorIsOneByte) {
  put(42, 13, "\xfa\xfa\xfa", 0x0B);
  frame(42, 13);
  put(42, 13, "Z", 0x0B);
  EXPECT_EQ(frame(43, 13), "Z");
  EXPECT_EQ(frame(43, 13), "");  // nothing changed: nothing sent
}

TEST_F(RenderTest, ThePenIsLeftInTheColourUnderAShownCursor) {
  frame(1, 1, false);
  put(42, 13, "\xfa\xfa", 0x0B);
  put(42, 14, "\xfa\xfa", 0x09);
  // Drawn last in light blue; the cursor's cell is light cyan.
  EXPECT_EQ(frame(42, 13), "\x1b[13;42H\x1b[38;5;87m\u00b7\u00b7\n\b\b\x1b[38;5;63m\u00b7\u00b7"
                           "\x1bM\b\b\x1b[38;5;87m\x1b[?12l\x1b[?25h\x1b[3 q");
  put(42, 13, "Z", 0x0B);
  EXPECT_EQ(frame(43, 13), "Z");
}

TEST_F(RenderTest, AHiddenCursorStaysWhereTheDrawingLeftIt) {
  frame(1, 1, false);
  put(10, 5, "ab");
  EXPECT_EQ(frame(1, 1, false), "\x1b[5;10Hab");
  put(13, 5, "c");
  EXPECT_EQ(frame(1, 1, false), " c");  // one blank rewritten: cheaper than a move
  EXPECT_EQ(frame(1, 1, true), "\x1b[H\x1b[?12l\x1b[?25h\x1b[3 q");
}

TEST_F(RenderTest, FirstFrameClearsInTheCommonBackgroundThenRunsOn) {
  put(1, 1, "top");
  put(1, 2, "next");
  put(80, 3, "x");
  put(1, 4, "y");
  put(1, 25, "     ", 0x10);
  // Colours once, the clear leaves blue-on-black blanks: only the text is
  // sent; column 80 runs on into the next row.
  EXPECT_EQ(frame(1, 1, false), "\x1b[0;38;5;63;48;5;16m\x1b[H\x1b[2Jtop\n\rnext"
                                "\n\x1b[75Cxy\x1b[25H\x1b[48;5;19m\x1b[5X\x1b[?25l");
  // Without bce the clear leaves the default colour: every cell is sent.
  caps_ = tmux_profile();
  frame_.invalidate();
  std::string out = frame(1, 1, false);
  EXPECT_EQ(out.substr(0, 29), "\x1b[H\x1b[J\x1b[0;38;5;63;48;5;16mtop");
  EXPECT_NE(out.find("top" + std::string(77, ' ') + "next"), std::string::npos);
}

TEST_F(RenderTest, RowsRunOnOnlyOnAnEightyColumnTerminal) {
  caps_.columns = 100;
  put(80, 1, "a");
  put(1, 2, "b");
  frame(1, 1);
  put(80, 1, "c");
  put(1, 2, "d");
  EXPECT_EQ(frame(3, 2), "\x1b[79Cc\x1b[2Hd\x1b[C");
  caps_.columns = 80;
  put(80, 1, "e");
  put(1, 2, "f");
  EXPECT_EQ(frame(3, 2), "\x1b[1;80He" "f\x1b[C");
}

TEST_F(RenderTest, ColourChangesOnlyWhereTheColourChanges) {
  frame(1, 1);
  put(10, 5, "ab", 0x0B);
  put(12, 5, "cd", 0x09);
  // Move, light cyan, two cells, light blue, two cells, cursor back home.
  EXPECT_EQ(frame(1, 1), "\x1b[5;10H\x1b[38;5;87mab\x1b[38;5;63mcd\x1b[H");
}

TEST_F(RenderTest, BlanksNeedNoForegroundChange) {
  frame(1, 1, false);
  put(10, 5, "a", 0x0B);
  put(11, 5, " ", 0x07);
  put(12, 5, "b", 0x0B);
  EXPECT_EQ(frame(13, 5, false), "\x1b[5;10H\x1b[38;5;87ma b");
  put(11, 5, " ", 0x0B);  // the same blank in another foreground: nothing to send
  EXPECT_EQ(frame(13, 5, false), "");
}

struct Move {
  int from_column, from_row, to_column, to_row;
  const char* bytes;
};

void expect_moves(const TerminalCaps& caps, std::initializer_list<Move> moves, const char* entry) {
  for (const Move& m : moves) {
    std::string out;
    append_motion(m.from_column, m.from_row, false, m.to_column, m.to_row, caps, out);
    EXPECT_EQ(out, m.bytes) << entry << " " << m.from_column << "," << m.from_row << " -> "
                            << m.to_column << "," << m.to_row;
  }
}

TEST(Motion, TheCheapestOfTheMotionsTheEntryLists) {
  expect_moves(TerminalCaps{},
               {{10, 5, 8, 5, "\b\b"},         {10, 5, 10, 6, "\n"},          {10, 5, 10, 4, "\x1bM"},
                {10, 5, 1, 5, "\r"},           {10, 5, 17, 5, "\t"},          {10, 5, 33, 5, "\t\t\t"},
                {30, 5, 25, 5, "\x1b[Z"},      {70, 5, 17, 5, "\r\t\t"},      {10, 5, 1, 6, "\n\r"},
                {10, 5, 70, 20, "\x1b[20;70H"}, {10, 5, 1, 20, "\x1b[20H"},   {10, 5, 1, 1, "\x1b[H"},
                {10, 20, 10, 2, "\x1b[2d"},    {10, 5, 12, 5, "\x1b[2C"},     {10, 5, 10, 5, ""}},
               "xterm");
  expect_moves(linux_profile(), {{30, 5, 25, 5, "\x1b[5D"}, {10, 5, 1, 7, "\n\n\r"}}, "linux");
  expect_moves(tmux_profile(), {{10, 5, 10, 4, "\x1bM"}, {10, 5, 10, 2, "\x1b[3A"}}, "tmux");
  expect_moves(vt100_profile(), {{10, 5, 45, 5, "\x1b[35C"}, {10, 5, 10, 15, "\x1b[10B"}, {10, 20, 10, 2, "\x1b[18A"}},
               "vt100");
  // A cursor address that is no decimal form: the entry's own, from a table.
  TerminalCaps table = vt100_profile();
  table.cup = {};
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      table.cup_table.push_back(std::string("\x1bY") + static_cast<char>(31 + row) + static_cast<char>(31 + column));
    }
  }
  expect_moves(table, {{10, 5, 70, 20, "\x1bY3e"}, {10, 5, 11, 5, "\x1b[C"}}, "vt52");
  // Where the output is processed (the final screen) no LF or TAB moves.
  TerminalCaps cooked;
  cooked.linefeed_moves_down = false;
  expect_moves(cooked, {{10, 5, 10, 6, "\x1b[B"}, {10, 5, 17, 5, "\x1b[7C"}}, "cooked");
}

TEST(Motion, WithTheWrapPendingOnlyMovesThatDoNotDependOnIt) {
  const Move moves[] = {{80, 5, 1, 6, "\r\n"}, {80, 5, 70, 5, "\x1b[70G"}, {80, 5, 3, 5, "\x1b[3G"}, {80, 5, 2, 5, "\r\x1b[C"},
                        {80, 5, 80, 7, "\x1b[7;80H"}, {80, 5, 1, 4, "\r\x1bM"}};
  for (const Move& m : moves) {
    std::string out;
    append_motion(80, 5, true, m.to_column, m.to_row, TerminalCaps{}, out);
    EXPECT_EQ(out, m.bytes) << m.to_column << "," << m.to_row;
  }
}

// The terminal's own alternate set holds line drawing: the glyphs outside
// UTF-8 with it.
void use_line_drawing(TerminalCaps& caps) {
  std::array<char, 128> acs{};
  for (int letter = 0x20; letter < 0x7F; ++letter) acs[letter] = static_cast<char>(letter);
  caps.glyphs = glyph_table(ascii_set(), acs, true);
  caps.enter_acs.assign(1, 0x0e);
  caps.exit_acs.assign(1, 0x0f);
}

TEST_F(RenderTest, AShortGapIsRewrittenOnlyWhereItShowsInThePensColourAndSet) {
  struct Case {
    const char* gap;
    std::uint8_t code;  // the unchanged cell between two changes
    std::uint8_t attr;
    bool line_drawing;  // glyphs outside UTF-8, in the alternate set
    const char* bytes;
  } cases[] = {
      {"a blank", ' ', 0x09, false, "\b\b\b\x1b[38;5;87m] y"},
      {"another foreground", 'a', 0x09, false, "\b\b\b\x1b[38;5;87m]\x1b[Cy"},
      {"line drawing outside UTF-8", 0xC4, 0x0B, true, "\b\b\b\x1b[38;5;87m]\x1b[Cy"},
  };
  for (const Case& c : cases) {
    caps_ = TerminalCaps{};
    if (c.line_drawing) use_line_drawing(caps_);
    frame_.invalidate();
    put(40, 13, "]", 0x09);
    put(41, 13, std::string(1, static_cast<char>(c.code)), c.attr);
    put(42, 13, "x", 0x09);
    frame(1, 1, false);
    put(40, 13, "]", 0x0B);
    put(42, 13, "y", 0x0B);
    // From after "]" at column 41 to column 42: the gap's glyph beats a
    // motion, where it shows the same written in the pen's colour and set.
    EXPECT_EQ(frame(43, 13, false), c.bytes) << c.gap;
  }
}

TEST_F(RenderTest, ARunOfOneGlyphIsRepeated) {
  frame(1, 1, false);
  put(5, 3, std::string(20, '\xdb'));
  EXPECT_EQ(frame(1, 1, false), "\x1b[3;5H\u2588\x1b[19b");
  // A repeat never ends next to the last column: some terminals then take
  // the wrap for pending. The last cell is written as itself.
  put(70, 4, std::string(10, '\xdb'));
  EXPECT_EQ(frame(1, 1, false), "\n\x1b[45C\u2588\x1b[8b\u2588");
  put(71, 5, std::string(10, '\xdb'));
  EXPECT_EQ(frame(1, 1, false), "\n\x1b[9D\u2588\x1b[9b");
  // Inside tmux only ASCII glyphs are repeated.
  caps_.rep_beyond_ascii = false;
  put(5, 6, std::string(4, '\xdb') + std::string(6, '-'));
  EXPECT_EQ(frame(1, 1, false), "\x1b[6;5H\u2588\u2588\u2588\u2588-\x1b[5b");
  // Without rep every cell is written.
  caps_ = linux_profile();
  put(5, 3, std::string(6, '\xb0'));
  EXPECT_EQ(frame(1, 1, false), "\x1b[3;5H\u2591\u2591\u2591\u2591\u2591\u2591");
}

TEST_F(RenderTest, BlanksAreErasedWhereErasingTakesThePensColour) {
  put(10, 5, std::string(12, 'a') + "  z");
  put(50, 6, std::string(31, 'b'));
  put(1, 20, "c");
  put(70, 24, "d");
  put(80, 25, "z");
  frame(1, 1, false);
  put(10, 5, std::string(12, ' '));
  put(50, 6, std::string(31, ' '));
  EXPECT_EQ(frame(1, 1, false), "\x1b[5;10H\x1b[12X\n\x1b[40C\x1b[K");
  put(1, 20, " ");
  put(70, 24, " ");
  put(80, 25, " ");
  EXPECT_EQ(frame(1, 1, false), "\x1b[20H\x1b[J");
  put(10, 5, "  ");
  // In another background the pen's background changes first, its
  // foreground stays.
  put(10, 5, std::string(12, ' '), 0x17);
  EXPECT_EQ(frame(1, 1, false), "\x1b[5;10H\x1b[48;5;19m\x1b[12X");
  // Without bce: written blanks (here a repeated one).
  caps_ = tmux_profile();
  caps_.rep = TerminalCaps{}.rep;
  put(10, 5, std::string(12, 'e'));
  frame(1, 1, false);
  put(10, 5, std::string(12, ' '));
  EXPECT_EQ(frame(1, 1, false), "\x1b[12D \x1b[11b");
  // Without colour the default background is the only one: erasing is safe.
  caps_ = vt100_profile();
  put(60, 7, std::string(21, 'e'));
  frame(1, 1, false);
  put(60, 7, std::string(21, ' '));
  EXPECT_EQ(frame(1, 1, false), "\r\x1b[59C\x1b[K");
}

TEST_F(RenderTest, NothingIsErasedFromThePendingWrap) {
  put(1, 1, std::string(80, 'a'));
  put(1, 2, std::string(20, 'b'));
  frame(1, 1, false);
  put(71, 1, std::string(10, 'c'));
  put(1, 2, std::string(20, ' '));
  // After column 80 the wrap is pending: the erasure waits for a real move.
  EXPECT_EQ(frame(1, 1, false), "\x1b[1;71Hc\x1b[9b\r\n\x1b[K");
}

TEST_F(RenderTest, LastCellIsNotWrittenWhereItWouldScroll) {
  caps_.scrolls_at_last_cell = true;
  caps_.wraps_late = false;
  put(80, 25, "X");
  std::string out = frame(1, 1);
  EXPECT_EQ(out.find('X'), std::string::npos);
}

TEST_F(RenderTest, CursorVisibilityIsSentOnlyWhenItChanges) {
  frame(1, 1, false);
  // Shown, the PC's blinking underline (Ss 3) where the entry has Ss: after
  // every cnorm, as xterm's sets the blinking off.
  EXPECT_EQ(frame(1, 1, true), "\x1b[?12l\x1b[?25h\x1b[3 q");
  EXPECT_EQ(frame(1, 1, true), "");
  EXPECT_EQ(frame(1, 1, false), "\x1b[?25l");
  EXPECT_EQ(frame(1, 1, true), "\x1b[?12l\x1b[?25h\x1b[3 q");
  // Without Ss the terminal's own shape.
  caps_ = linux_profile();
  EXPECT_EQ(frame(1, 1, false), "\x1b[?25l\x1b[?1c");
  EXPECT_EQ(frame(1, 1, true), "\x1b[?25h\x1b[?0c");
}

TEST_F(RenderTest, NoByteOfTheScreenIsAControl) {
  for (int i = 0; i < 256; ++i) {
    cells_[2 * i] = static_cast<std::uint8_t>(i);
    cells_[2 * i + 1] = static_cast<std::uint8_t>(i);
  }
  // Motions by escape sequences only, so that every other byte is the screen's.
  caps_.ht.clear();
  caps_.cub1.clear();
  caps_.cr.clear();
  caps_.cud1.clear();
  for (bool utf8 : {true, false}) {
    caps_.glyphs = utf8 ? utf8_glyphs() : glyph_table(ascii_set(), {}, false);
    frame_.invalidate();
    std::string out = frame(1, 1);
    // Strip the escape sequences the renderer made itself.
    std::string text;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (out[i] == '\x1b' && i + 1 < out.size() && out[i + 1] != '[') {
        ++i;  // ESC E, ESC M: two bytes
        continue;
      }
      if (out[i] == '\x1b') {
        std::size_t end = out.find_first_of("mHABCDGdhlbXKJZq", i + 2);
        ASSERT_NE(end, std::string::npos);
        i = end;
        continue;
      }
      text.push_back(out[i]);
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
      auto b = static_cast<unsigned char>(text[i]);
      EXPECT_TRUE(b >= 0x20 && b != 0x7F) << "control " << int{b} << " at " << i;
      if (!utf8) {
        EXPECT_LT(b, 0x80) << "8-bit byte outside UTF-8";
      }
      if (utf8 && b == 0xC2 && i + 1 < text.size()) {
        auto next = static_cast<unsigned char>(text[i + 1]);
        EXPECT_GE(next, 0xA0) << "a C1 control in UTF-8";
      }
    }
  }
}

TEST_F(RenderTest, GlyphsOutsideUtf8UseTheAlternateSetOrAscii) {
  std::array<char, 128> acs{};
  acs['a'] = 'a';
  acs['0'] = '0';
  caps_.glyphs = glyph_table(ascii_set(), acs, true);
  caps_.enter_acs.assign(1, 0x0e);
  caps_.exit_acs.assign(1, 0x0f);
  frame(1, 1);
  put(1, 2, "\xb1\xdb\x82", 0x09);  // medium shade, full block, e acute
  EXPECT_EQ(frame(1, 1), "\n\x0e" "a0\x0f" "e\x1b[H");
}

}  // namespace
