// The renderer's exact output: what reaches the terminal for each change.

#include "render.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "console.h"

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
    render(frame_, ConsoleView{cells_.data(), column, row, shown}, caps_, out);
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

TEST_F(RenderTest, FirstFrameRunsOnFromRowToRow) {
  put(1, 1, "top");
  put(1, 2, "next");
  std::string out = frame(1, 1, false);
  // One absolute move at the start, the colours once, then only cells.
  EXPECT_EQ(out.substr(0, 3), "\x1b[H");
  EXPECT_EQ(out.find("\x1b[", 3), out.find("\x1b[0;38;5;63;48;5;16m"));
  std::string cells = "top" + std::string(77, ' ') + "next";
  EXPECT_NE(out.find(cells), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 6), "\x1b[?25l");
}

TEST_F(RenderTest, RowsRunOnOnlyOnAnEightyColumnTerminal) {
  caps_.columns = 100;
  put(80, 1, "a");
  put(1, 2, "b");
  frame(1, 1);
  put(80, 1, "c");
  put(1, 2, "d");
  EXPECT_EQ(frame(3, 2), "\x1b[80Gc\x1b[2;1Hd\x1b[C");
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
  frame(1, 1);
  put(10, 5, "a", 0x0B);
  put(11, 5, " ", 0x07);
  put(12, 5, "b", 0x0B);
  EXPECT_EQ(frame(13, 5), "\x1b[5;10H\x1b[38;5;87ma b");
}

TEST_F(RenderTest, CheapestMotions) {
  frame(1, 1);
  struct Move {
    int from_column, from_row, to_column, to_row;
    const char* bytes;
  } moves[] = {
      {10, 5, 8, 5, "\b\b"},     {10, 5, 10, 6, "\n"},   {10, 5, 10, 4, "\x1b[A"},
      {10, 5, 1, 5, "\r"},       {10, 5, 30, 5, "\x1b[30G"}, {10, 5, 1, 6, "\n\r"},
      {10, 5, 70, 20, "\x1b[20;70H"},
  };
  for (const Move& m : moves) {
    frame(m.from_column, m.from_row);
    EXPECT_EQ(frame(m.to_column, m.to_row), m.bytes)
        << m.from_column << "," << m.from_row << " -> " << m.to_column << "," << m.to_row;
  }
}

TEST_F(RenderTest, ShortGapIsRewrittenRatherThanSkipped) {
  put(40, 13, "] x", 0x09);
  frame(1, 1);
  put(40, 13, "]", 0x0B);
  put(42, 13, "y", 0x0B);
  // From after "]" at column 41, rewriting one blank beats a motion.
  EXPECT_EQ(frame(43, 13), "\x1b[13;40H\x1b[38;5;87m] y");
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
  EXPECT_EQ(frame(1, 1, true), "\x1b[?12l\x1b[?25h");
  EXPECT_EQ(frame(1, 1, true), "");
  EXPECT_EQ(frame(1, 1, false), "\x1b[?25l");
}

TEST_F(RenderTest, NoByteOfTheScreenIsAControl) {
  for (int i = 0; i < 256; ++i) {
    cells_[2 * i] = static_cast<std::uint8_t>(i);
    cells_[2 * i + 1] = static_cast<std::uint8_t>(i);
  }
  for (bool utf8 : {true, false}) {
    caps_.glyphs = utf8 ? utf8_glyphs() : glyph_table(ascii_set(), {}, false);
    frame_.invalidate();
    std::string out = frame(1, 1);
    // Strip the escape sequences the renderer made itself.
    std::string text;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (out[i] == '\x1b') {
        std::size_t end = out.find_first_of("mHABCDGdhl", i + 2);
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
