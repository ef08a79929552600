// The kind menu and the about panel, run as the whole program.

#include <gtest/gtest.h>

#include "console.h"
#include "content.h"
#include "goldens.h"
#include "layout.h"
#include "menu.h"
#include "panels.h"
#include "program.h"
#include "program_run.h"
#include "shell.h"
#include "steps.h"

namespace {

// Feeds scripted keys to the program and checks the screen cells and the globals they leave. Most
// tests go through run_program, whose ProgramRun keeps the last screen and those saved at marks
// such as <@about>; the others hand a ScriptedDevice to program_main or run_menu themselves, and
// have to call reset_program_state first because the menu's state is global. When the script runs
// out while the program still wants a key, ScriptEnded ends the run, so the last screen is the one
// that was waiting for input.
TEST(Menu, FirstMenuIsDrawnOverTheBlankImageOnKindOne) {
  ProgramRun run;
  run_program(run, "");
  EXPECT_EQ(panel_text(run.last(), Blanks::AS_SEEN), FIRST_MENU);
  // Around the lines the image's empty cells are untouched.
  EXPECT_EQ(cell_char(run.last().cells, PANEL.first_column, PANEL.first_row), 0);
  EXPECT_EQ(cell_attr(run.last().cells, PANEL.last_column, menu_line_row(1)), 0x07);
  EXPECT_EQ(run.last().cursor_column, 1);
  EXPECT_EQ(run.last().cursor_row, menu_line_row(KIND_COUNT) + 1);
  EXPECT_FALSE(run.last().cursor_shown);
}

// highlighted is the expected line both on the screen and in selected_kind.
struct MoveCase {
  const char* name;
  std::string keys;
  int highlighted;
};

// googletest finds this by argument-dependent lookup and prints the case's name in failures
// instead of the struct's raw bytes.
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

const MoveCase MOVES[] = {
    {"DownOnce", "<Down>", 2},
    {"DownAndUp", "<Down><Down><Up>", 2},
    {"UpOnLineOne", "<Up>", 1},
    {"DownPastTheLastLine", repeat("<Down>", KIND_COUNT + 1), KIND_COUNT},
    {"LettersAndDigitsDoNothing", "a82 <Tab><Bs><Left><F2>", 1},
    {"KeypadEightIsUp", "<Down><Down><48,38>", 2},
    {"KeypadTwoIsDown", "<50,32>", 2},
    {"AboutKeepsTheHighlight", "<Down><Down><F1><Esc>", 3},
    {"EnterInAboutChoosesNothing", "<Down><F1><Enter>", 2},
};

class MenuMoves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MenuMoves, HighlightEndsOn) {
  ProgramRun run;
  run_program(run, GetParam().keys);
  // Not ended means that the keys ran out with the menu still open, so the last screen is the
  // menu's.
  ASSERT_FALSE(run.ended);
  EXPECT_EQ(highlighted_kind(run.last()), GetParam().highlighted);
  EXPECT_EQ(selected_kind, GetParam().highlighted);
  EXPECT_EQ(title_text(run.last()), "{       quorvane application generator    }|\n");
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Keys, MenuMoves, ::testing::ValuesIn(MOVES),
                         [](const auto& info) { return std::string(info.param.name); });

// Column 31 of menu line 1, which its text covers.
constexpr int SCRIBBLE = cell_offset(31, menu_line_row(1));

// A device that scribbles on a menu cell after each key is read, to show
// whether the menu drew again.
class ScribblingDevice : public ScriptedDevice {
 public:
  using ScriptedDevice::ScriptedDevice;
  // The mark is made after the key is read but before the menu acts on it, so a redraw caused by
  // that key wipes it out. The read that finds the script empty throws before marking, which
  // leaves the screen as the last key left it.
  KeyEvent next_key() override {
    KeyEvent k = ScriptedDevice::next_key();
    screen_buffer[SCRIBBLE] = '#';
    return k;
  }
};

TEST(Menu, NoOpMovesDrawNothing) {
  // Only the final key of each script is a no-op under test: KIND_COUNT - 1 Downs reach the last
  // line, redrawing on the way, and the last Down has nowhere to go.
  for (const std::string& keys : {std::string("<Up>"), repeat("<Down>", KIND_COUNT)}) {
    ScribblingDevice device(keys);
    reset_program_state();
    EXPECT_THROW(program_main(device), ScriptEnded);
    // The scribble after the last key survives: the menu did not redraw.
    EXPECT_EQ(screen_buffer[SCRIBBLE], '#') << keys;
  }
}

TEST(Menu, EachMoveRedrawsEveryLine) {
  ScribblingDevice device("<Down><Up>");
  reset_program_state();
  EXPECT_THROW(program_main(device), ScriptEnded);
  EXPECT_EQ(screen_buffer[SCRIBBLE], 'n');  // line 1's "think" is back
}

TEST(Menu, EscAndEnterOnTheLastLineBothClose) {
  for (const char* keys : {"<Down><Esc><@closing>x", "<open:closing><@closing>x"}) {
    ProgramRun run;
    run_program(run, keys);
    EXPECT_TRUE(run.ended) << keys;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(title_text(run.at("closing")), "{      so you finally decided to quit...  }|\n") << keys;
  }
}

TEST(Menu, EnterChoosesTheHighlightedKind) {
  ProgramRun run;
  run_program(run, "<Down><Down><Enter>");
  EXPECT_EQ(selected_kind, KIND_WANT);
  EXPECT_EQ(title_text(run.last()), "{      so you want some quorvane stuff?   }|\n");
  EXPECT_FALSE(form_accepted);
}

TEST(Menu, MenuReturnsWithTheClosingKeyInLastScan) {
  reset_program_state();
  ScriptedDevice device("a<Enter>");
  // run_menu is called without program_main here, so the console has to be started by hand, after
  // the reset.
  console_startup(device, 3, 7);
  // Preset to show that the menu starts from the kind it finds; the ignored "a" must leave neither
  // this nor the closing key's codes changed.
  selected_kind = 2;
  run_menu();
  EXPECT_EQ(last_scan, 0x1C);
  EXPECT_EQ(last_char, 0x0D);
  EXPECT_EQ(selected_kind, 2);
  EXPECT_FALSE(form_accepted);
  EXPECT_EQ(text_attribute & 0x0F, COLOR_NORMAL);  // the last line's colour is current
}

TEST(About, ShowsCreditsAndContacts) {
  ProgramRun run;
  run_program(run, "<F1>");
  EXPECT_EQ(panel_text(run.last()),
            "quorvane application generator v0.82                     |\n"
            "credits:                                                 |\n"
            "{        ansi           mirthe}                            |\n"
            "{        code          kestrel}                            |\n"
            "                                                         |\n"
            "contact:                                                 |\n"
            "        kestrel: {kestrel@quorvane.example}                |\n"
            "        orbis: {orbis@quorvane.example}                    |\n"
            "        mirthe: {mirthe@quorvane.example}                  |\n"
            "                                                         |\n"
            "                                                         |\n");
  EXPECT_EQ(title_text(run.last()), "{       quorvane application generator    }|\n");
}

TEST(About, OtherKeysChangeNothingAndItsKeysStayOutOfTheGlobals) {
  ProgramRun run;
  run_program(run, "<Down><F1><@about><F1><@1><Up><@2><Down><@3>x<@4>8<@5>");
  for (const char* after : {"1", "2", "3", "4", "5"}) {
    // Whole cells are compared, so a change of colour alone would fail too.
    EXPECT_EQ(run.at(after).cells, run.at("about").cells) << after;
  }
  EXPECT_EQ(last_scan, 0x3B);  // the F1 that the menu read
  EXPECT_EQ(last_char, 0x00);
  EXPECT_EQ(selected_kind, 2);
}

TEST(About, ClosesBackToTheSameMenu) {
  for (const char* keys : {"<Down><F1><Esc>", "<Down><F1><Enter>"}) {
    ProgramRun run;
    run_program(run, keys);
    // The panel was cleared in COLOR_HIGHLIGHT (the last address's colour).
    EXPECT_EQ(panel_row(run.last(), menu_line_row(KIND_DIST)), "{    I seriously want to distribute quorvane stuff!       }|\n")
        << keys;
    // The row holds no text, yet it reads as highlighted, because clearing also sets the colour of
    // the blank cells.
    EXPECT_EQ(panel_row(run.last(), PANEL.first_row), "{" + std::string(PANEL.width(), ' ') + "}|\n");
  }
}

}  // namespace
