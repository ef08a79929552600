// The console's write rules, from a table of cases.

#include "console.h"

#include <gtest/gtest.h>

#include <functional>

#include "scripted_device.h"

namespace {

// act runs on a freshly cleared screen with the cursor at 1, 1 and attribute 0Bh. The cursor and
// attribute are then compared for every case, and check adds what the cells should hold.
struct ConsoleCase {
  const char* name;
  std::function<void()> act;
  int column, row;       // expected cursor
  std::uint8_t attribute;  // expected text_attribute
  std::function<void()> check;  // further expectations on cells
};

// GoogleTest finds this by the type of its argument, so it must stay in the same namespace as
// ConsoleCase. Without it a failure would print the bytes of the struct.
void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }

class ConsoleTest : public ::testing::TestWithParam<ConsoleCase> {
 protected:
  void SetUp() override {
    reset_console();
    console_startup(device_, 3, 0x07);
    set_text_mode(3);
    // This comes after the mode set, which puts the attribute back to 07h. A value other than 07h
    // lets a case tell the current attribute from the startup one.
    text_attribute = 0x0B;
  }
  ScriptedDevice device_;
};

void at(int c, int r) { move_cursor(c, r); }

// Positions are cut to eight bits before the range check: 256 + 10 becomes column 10, while -1
// becomes 255 and is ignored. In an attribute the low four bits are the foreground, the next three
// the background and the top one blink, so foreground 1Bh over 10h gives 9Bh.
const ConsoleCase CASES[] = {
    {"WrapsAfterColumn80", [] { at(80, 1); write_char('A'); }, 1, 2, 0x0B,
     [] { EXPECT_EQ(cell_char(80, 1), 'A'); EXPECT_EQ(cell_attr(80, 1), 0x0B); }},
    {"WrapOnLastCellScrolls", [] { at(1, 25); write_char('B'); at(80, 25); write_char('A'); }, 1, 25, 0x0B,
     [] {
       // Filling the last cell moves the screen up a row at once, so both letters written on row
       // 25 are found on row 24.
       EXPECT_EQ(cell_char(1, 24), 'B');
       EXPECT_EQ(cell_char(80, 24), 'A');
       EXPECT_EQ(cell_char(1, 25), ' ');
       EXPECT_EQ(cell_attr(1, 25), 0x0B);  // the new row takes text_attribute
     }},
    {"CarriageReturn", [] { at(10, 5); write_char(13); }, 1, 5, 0x0B,
     [] { EXPECT_EQ(cell_char(10, 5), ' '); }},
    {"LineFeedKeepsColumn", [] { at(10, 5); write_char(10); }, 10, 6, 0x0B, [] {}},
    {"BackspaceStopsAtColumn1", [] { at(1, 5); write_char(8); }, 1, 5, 0x0B, [] {}},
    {"BackspaceMovesLeft", [] { at(10, 5); write_char(8); }, 9, 5, 0x0B,
     [] { EXPECT_EQ(cell_char(9, 5), ' '); }},
    {"BellStoresNothing", [] { at(10, 5); write_char(7); }, 10, 5, 0x0B,
     [] { EXPECT_EQ(cell_char(10, 5), ' '); }},
    {"LineFeedOnRow25Scrolls", [] { at(3, 25); write_char('x'); write_char(10); }, 4, 25, 0x0B,
     [] { EXPECT_EQ(cell_char(3, 24), 'x'); EXPECT_EQ(cell_char(3, 25), ' '); }},
    {"NewlineIsCrLf", [] { at(10, 5); write_newline(); }, 1, 6, 0x0B, [] {}},
    {"TextAdvances", [] { at(78, 2); write_text("abcd"); }, 2, 3, 0x0B,
     [] { EXPECT_EQ(cell_char(80, 2), 'c'); EXPECT_EQ(cell_char(1, 3), 'd'); }},
    {"ColumnZeroIgnored", [] { at(5, 5); at(0, 7); }, 5, 5, 0x0B, [] {}},
    {"Column81Ignored", [] { at(5, 5); at(81, 7); }, 5, 5, 0x0B, [] {}},
    {"Row26Ignored", [] { at(5, 5); at(7, 26); }, 5, 5, 0x0B, [] {}},
    {"RowZeroIgnored", [] { at(5, 5); at(7, 0); }, 5, 5, 0x0B, [] {}},
    {"LowEightBitsOfPosition", [] { at(256 + 10, 512 + 3); }, 10, 3, 0x0B, [] {}},
    {"NegativeWrapsToLowByte", [] { at(5, 5); at(-1, 3); }, 5, 5, 0x0B, [] {}},
    {"ForegroundKeepsBackground", [] { text_attribute = 0x7F; set_foreground(9); }, 1, 1, 0x79, [] {}},
    {"ForegroundClearsBlink", [] { text_attribute = 0xF0; set_foreground(11); }, 1, 1, 0x7B, [] {}},
    {"ForegroundOver15Blinks", [] { text_attribute = 0x10; set_foreground(0x1B); }, 1, 1, 0x9B, [] {}},
    {"BackgroundKeepsForegroundAndBlink", [] { text_attribute = 0xFB; set_background(0); }, 1, 1, 0x8B, [] {}},
    {"BackgroundTakesLowThreeBits", [] { text_attribute = 0x0B; set_background(9); }, 1, 1, 0x1B, [] {}},
    {"ModeSetClears", [] { at(9, 9); write_char('q'); set_text_mode(0x0105); }, 1, 1, 0x07,
     [] {
       // Both the character and its attribute are reset, the latter to the startup value and not
       // to the 0Bh in force before.
       EXPECT_EQ(cell_char(9, 9), ' ');
       EXPECT_EQ(cell_attr(9, 9), 0x07);
       EXPECT_EQ(startup_mode, 0x0103);  // mode 5 is not kept: colour text
     }},
};

TEST_P(ConsoleTest, FollowsTheWriteRules) {
  const ConsoleCase& c = GetParam();
  // act has to come first, as everything below reads the state it leaves in the console's globals.
  c.act();
  EXPECT_EQ(cursor_column(), c.column);
  EXPECT_EQ(cursor_row(), c.row);
  EXPECT_EQ(text_attribute, c.attribute);
  c.check();
}

// GoogleTest builds test names from these strings, so they must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ConsoleTest, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleStartup, RecordsModeAndAttribute) {
  reset_console();
  ScriptedDevice device;
  console_startup(device, 0x0012, 0x87);
  EXPECT_EQ(startup_mode, 3);         // mode 12h is not kept
  EXPECT_EQ(startup_attribute, 0x07);  // blink bit cleared
  EXPECT_EQ(text_attribute, 0x07);
  // Mode 7 is kept, along with the high byte of 0107h, whereas 12h above was turned into 3.
  console_startup(device, 0x0107, 0x1F);
  EXPECT_EQ(startup_mode, 0x0107);
}

// Asking for the same mode twice is not a repeat: the first call takes the device over and the
// second gives it back, so the number of calls matters.
TEST(ConsoleStartup, FirstModeSetEntersAndSecondLeaves) {
  reset_console();
  ScriptedDevice device;
  console_startup(device, 3, 0x07);
  set_text_mode(3);
  EXPECT_EQ(device.mode_entries(), 1);
  EXPECT_EQ(device.mode_exits(), 0);
  EXPECT_TRUE(direct_video);
  set_text_mode(3);
  EXPECT_EQ(device.mode_exits(), 1);
}

}  // namespace
