// The test language: key scripts with repeats and marks, and the golden
// text of a screen with its cursor mark and its two readings of blanks.

#include "scripted_device.h"

#include <gtest/gtest.h>

#include "key_decoder.h"
#include "screen_text.h"

namespace {

// The last star starts the count, so <**2> is two stars, and a count of 0 gives no key. A mark
// such as <@here> adds nothing to the keys.
TEST(KeyScript, RepeatsSingleCharactersAndHexPairs) {
  EXPECT_EQ(parse_key_script("<Down*3>"), parse_key_script("<Down><Down><Down>"));
  EXPECT_EQ(parse_key_script("<a*2>b"), parse_key_script("aab"));
  EXPECT_EQ(parse_key_script("<50,32*2>"), parse_key_script("<50,32><50,32>"));
  EXPECT_EQ(parse_key_script("<**2>"), parse_key_script("**"));
  EXPECT_EQ(parse_key_script("<Enter*0>x"), parse_key_script("x"));
  EXPECT_EQ(parse_key_script("a<@here>b").size(), 2u);
  for (const char* bad : {"<Down", "<Nope>", "<Down*x>", "<Down*99999>"}) {
    EXPECT_THROW(parse_key_script(bad), std::invalid_argument) << bad;
  }
}

// A program of three waits: it writes the count of keys read so far.
void count_keys(ScriptedDevice& device, int waits) {
  reset_console();
  console_startup(device, 3, 0x07);
  for (int i = 0; i < waits; ++i) {
    // Back to the first cell, so that the new digit overwrites the one before it.
    move_cursor(1, 1);
    write_char(static_cast<std::uint8_t>('0' + i));
    device.next_key();
  }
}

// The digit i is on the screen while key i + 1 is awaited: <@one> follows a, so it names the
// second wait, with 1 shown. The third wait finds no key and throws, yet its screen is kept as
// two.
TEST(KeyScript, MarksNameTheScreenAfterTheKeysBeforeThem) {
  ScriptedDevice device("<@start>a<@one>b<@two>");
  EXPECT_THROW(count_keys(device, 3), ScriptEnded);
  EXPECT_EQ(cell_char(device.at("start").cells, 1, 1), '0');
  EXPECT_EQ(cell_char(device.at("one").cells, 1, 1), '1');
  EXPECT_EQ(cell_char(device.at("two").cells, 1, 1), '2');  // left waiting there
  EXPECT_THROW(device.at("three"), std::out_of_range);
  EXPECT_THROW(ScriptedDevice("<@x>a<@x>"), std::invalid_argument);

  ScriptedDevice early("a<@never>b");
  reset_console();
  console_startup(early, 3, 0x07);
  // After this one key the wait for b never begins, so the mark before it gets no screen.
  early.next_key();
  EXPECT_THROW(early.at("never"), std::out_of_range) << "the program ended before it";
}

TEST(KeyScript, APollingWaitKeepsTheScreenAsItWasWhenItBegan) {
  ScriptedDevice device("a");
  reset_console();
  console_startup(device, 3, 0x07);
  write_char('p');
  device.key_waiting();
  write_char('q');  // drawn between the poll and the read
  device.next_key();
  ASSERT_EQ(device.shots().size(), 1u);
  // The poll and the read count as one wait with one shot. Writing p moved the cursor to column 2,
  // where q arrived after the shot was taken.
  EXPECT_EQ(cell_char(device.shots()[0].cells, 2, 1), 0);
}

// Braces enclose 0Bh, 09h stands bare, and 4Eh is spelled out. By default a blank keeps its own
// colour, so the one in column 6 is inside the braces; AS_SEEN puts it outside and lets the 09h
// blank in column 4 join its neighbours.
TEST(GoldenText, MarksTheShownCursorAndReadsBlanksTwoWays) {
  ScreenShot shot{};  // the start image's empty cells: character 0 in 07h
  for (std::size_t at = 1; at < shot.cells.size(); at += 2) shot.cells[at] = 0x07;
  auto put = [&](int column, std::string_view text, std::uint8_t attr) {
    for (char ch : text) {
      shot.cells[cell_offset(column, 1)] = static_cast<std::uint8_t>(ch);
      shot.cells[cell_offset(column++, 1) + 1] = attr;
    }
  };
  put(2, "ab", 0x0B);
  put(4, " ", 0x09);
  put(5, "c", 0x0B);
  put(6, " ", 0x0B);
  put(7, "d", 0x09);
  put(8, "e", 0x4E);
  shot.cells[cell_offset(9, 1)] = 0;
  shot.cells[cell_offset(9, 1) + 1] = 0x09;
  Region row{1, 1, 10, 1};
  EXPECT_EQ(screen_text(shot, row), " {ab} {c }d<4E:e>\u2400 |\n");
  EXPECT_EQ(screen_text(shot, row, Blanks::AS_SEEN), " {ab c} d<4E:e>  |\n");
  shot.cursor_shown = true;
  shot.cursor_column = 5;
  shot.cursor_row = 1;
  EXPECT_EQ(screen_text(shot, row), " {ab} {\u2038c }d<4E:e>\u2400 |\n");
  shot.cursor_row = 2;
  EXPECT_EQ(screen_text(shot, row), " {ab} {c }d<4E:e>\u2400 |\n") << "outside the region";
}

}  // namespace
