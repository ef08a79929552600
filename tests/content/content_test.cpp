// The built-in tables and the screen images keep the shapes the screens
// rely on; the images' text source reads back to the same bytes.

#include "content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "art.h"
#include "layout.h"

namespace {

// Exact sizes pin the title and menu strings, so a reworded entry fails even when it would still
// fit. Labels are held only to an upper limit.
TEST(Tables, TitlesMenuLinesAndLabelsFitTheirRows) {
  EXPECT_EQ(kind_titles[0].size(), 30u);
  EXPECT_EQ(kind_titles[2].size(), 34u);
  EXPECT_EQ(menu_lines[KIND_JOIN].size(), 45u);
  for (int kind : {KIND_DIST, KIND_WANT, KIND_INFO, KIND_QUIT}) EXPECT_EQ(menu_lines[kind].size(), 46u);
  // A label ends before the blank ahead of ": [".
  const std::size_t longest_label = COLON_COLUMN - PANEL.first_column - 1;
  // Kinds and form lines count from 1, so both loops skip index 0. A label running from the
  // panel's first column to two short of the colon has the length allowed: with a panel from
  // column 5 and a colon in column 30, that would be columns 5 to 28, 24 characters.
  for (int kind = 1; kind <= FORM_KIND_COUNT; ++kind) {
    EXPECT_EQ(field_labels[kind][1], "your alias");
    for (int line = 1; line <= FORM_LINE_COUNT; ++line) EXPECT_LE(field_labels[kind][line].size(), longest_label);
  }
  EXPECT_EQ(field_labels[KIND_DIST][7], "system equipment");
  EXPECT_EQ(field_labels[KIND_DIST][11], "experience level");
}

TEST(Tables, RosterHandlesAreOfThreeToSeventeenCharacters) {
  for (int m = 1; m <= ROSTER_SIZE; ++m) {
    EXPECT_GE(roster_handles[m].size(), 3u) << m;
    EXPECT_LE(roster_handles[m].size(), 17u) << m;
  }
}

// Character code 0, not a space, marks a cell of the title bar or panel. A space drawn inside a
// region fails, and so does a 0 left outside one.
TEST(Images, StartScreenHasItsBlankRegionsAndVersionPlaceholder) {
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      if (TITLE_BAR.contains(c, r) || PANEL.contains(c, r)) {
        ASSERT_EQ(cell_char(start_screen, c, r), 0) << c << "," << r;
        ASSERT_EQ(cell_attr(start_screen, c, r), 0x07) << c << "," << r;
      } else {
        ASSERT_NE(cell_char(start_screen, c, r), 0) << "only the regions are left blank: " << c << "," << r;
      }
    }
  }
  std::string version;
  // The expected text has 12 characters, so starting at column 36 the field must end in column 47.
  // Moving either end breaks the comparison.
  for (int c = 36; c <= VERSION_FIELD.last_column; ++c) {
    version += static_cast<char>(cell_char(start_screen, c, VERSION_FIELD.first_row));
  }
  EXPECT_EQ(version, "version 0.??");
}

TEST(Images, StartScreenIsBlockArtInSeveralColours) {
  int blocks = 0;
  bool colours[16] = {};
  for (int r = 1; r <= SCREEN_ROWS; ++r) {
    for (int c = 1; c <= SCREEN_COLUMNS; ++c) {
      std::uint8_t ch = cell_char(start_screen, c, r);
      // In code page 437, 176 to 178 are the shades and 219 to 223 the full and half blocks.
      if ((ch >= 176 && ch <= 178) || (ch >= 219 && ch <= 223)) {
        ++blocks;
        // The low four bits of an attribute are the foreground, so 0x1E counts as colour 14
        // whatever its background.
        colours[cell_attr(start_screen, c, r) & 15] = true;
      }
    }
  }
  EXPECT_GT(blocks, 400);
  EXPECT_GE(std::count(std::begin(colours), std::end(colours), true), 4);
}

TEST(Images, ExitScreenHasNoTextAndBlankLastRows) {
  for (int r = 1; r <= SCREEN_ROWS; ++r) {
    for (int c = 1; c <= SCREEN_COLUMNS; ++c) {
      std::uint8_t ch = cell_char(exit_screen, c, r);
      // Rows below the art hold real spaces in attribute 0x07, unlike the start screen's blank
      // regions, which hold code 0.
      if (r > EXIT_ROWS) {
        ASSERT_EQ(ch, ' ') << c << "," << r;
        ASSERT_EQ(cell_attr(exit_screen, c, r), 0x07) << c << "," << r;
      } else {
        ASSERT_TRUE(ch == ' ' || (ch >= 176 && ch <= 178) || (ch >= 219 && ch <= 223)) << c << "," << r;
      }
    }
  }
}

TEST(ArtSource, FormatAndParseRoundTrip) {
  EXPECT_EQ(parse_art(format_art(start_screen)), start_screen);
  EXPECT_EQ(parse_art(format_art(exit_screen)), exit_screen);
  ScreenCells every{};
  std::uint8_t code = 0;  // every code, in attributes 7 times apart
  // The code is one byte and wraps after 255, so the image also holds codes such as 0 and the
  // newline, 10. As 7 is odd, the products modulo 256 reach each attribute value too: code 37 gets
  // 259 - 256 = 3.
  for (std::size_t at = 0; at < every.size(); at += 2, ++code) {
    every[at] = code;
    every[at + 1] = static_cast<std::uint8_t>(code * 7);
  }
  EXPECT_EQ(parse_art(format_art(every)), every);
}

TEST(ArtSource, SaucedBinRoundTripsByteForByte) {
  for (const ScreenCells* image : {&start_screen, &exit_screen}) {
    std::string bin = to_sauced_bin(*image, {"quorvane start screen", "mirthe", "quorvane", "19971224", {}, false});
    // The image is followed by one end-of-file byte and the 128-byte SAUCE record. The exact size
    // leaves no room for a comment block between them.
    ASSERT_EQ(bin.size(), SCREEN_BYTES + 1u + 128);
    BinFile read = from_bin(bin);
    EXPECT_EQ(read.image, *image);
    EXPECT_EQ(read.sauce.title, "quorvane start screen");
    EXPECT_EQ(read.sauce.author, "mirthe");
    EXPECT_EQ(read.sauce.date, "19971224");
    EXPECT_FALSE(read.sauce.ice_colours);
  }
}

TEST(ArtSource, ReportsTheLineAtFault) {
  std::string text = format_art(start_screen);
  std::string short_row = text;
  short_row.erase(short_row.find('\n') + 1, 3);  // the first glyph row loses three blanks
  EXPECT_THROW(
      {
        try {
          parse_art(short_row);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "line 2: a row needs 80 glyphs, not 77");
          // The message is checked inside the handler, and the exception is then thrown again so
          // that EXPECT_THROW still sees it.
          throw;
        }
      },
      std::runtime_error);
  // A header with no rows after it must be refused as well.
  EXPECT_THROW(parse_art("glyphs\n"), std::runtime_error);
}

}  // namespace
