// Form lines, kind panels and the member roster.

#include <gtest/gtest.h>

#include <string>

#include "console.h"
#include "content.h"
#include "form.h"
#include "goldens.h"
#include "layout.h"
#include "panels.h"
#include "program_run.h"
#include "shell.h"

namespace {

// The console as the shell leaves it before a kind's panel.
class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override { set_up_panel(device_); }
  std::string row(int r) { return panel_row(take_shot(), r); }
  ScriptedDevice device_;
};

TEST_F(PanelTest, FreshFormOfEachKind) {
  const char* expected[4][2] = {
      {},
      {"{        so you want to join quorvane?    }|\n", "your alias       : [····································]|\n"},
      {"{     so you want to affiliate quorvane?  }|\n", "your alias       : [····································]|\n"},
      {"{      so you want some quorvane stuff?   }|\n", "your alias       : [····································]|\n"},
  };
  for (std::uint8_t kind = 1; kind <= 3; ++kind) {
    selected_kind = kind;
    clear_panel();  // as the shell does: a label leaves what lies after it
    show_kind_panel(kind);
    EXPECT_EQ(title_text(take_shot()), expected[kind][0]);
    for (int line = 1; line <= 11; ++line) {
      std::string label(field_labels[kind][line]);
      std::string want = label + std::string(17 - label.size(), ' ') + ": [";
      for (int i = 0; i < 36; ++i) want += "·";
      want += "]|\n";
      EXPECT_EQ(row(form_line_row(line)), want) << int{kind} << " line " << line;
    }
  }
  EXPECT_EQ(text_attribute, 0x09);
}

TEST_F(PanelTest, SystemEquipmentIsTheLongestLabel) {
  selected_kind = KIND_DIST;
  show_kind_panel(KIND_DIST);
  EXPECT_EQ(row(19), "system equipment : [····································]|\n");
}

TEST_F(PanelTest, AnswerLengthsAndDots) {
  selected_kind = KIND_JOIN;
  field_values[2].clear();
  for (int i = 0; i < 36; ++i) field_values[2].append('x');
  for (int i = 0; i < 35; ++i) field_values[3].append('y');
  draw_field_line(2, COLOR_NORMAL);
  draw_field_line(3, COLOR_NORMAL);
  EXPECT_EQ(row(14), "age and dob      : [" + std::string(36, 'x') + "]|\n");
  EXPECT_EQ(row(15), "real name        : [" + std::string(35, 'y') + "·]|\n");
  EXPECT_EQ(cursor_column(), 79);
  EXPECT_EQ(cursor_row(), 15);
}

TEST_F(PanelTest, HighlightRecoloursTheLineButNotTheGapBeforeColumn39) {
  selected_kind = KIND_WANT;
  show_kind_panel(KIND_WANT);
  screen_buffer[cell_offset(COLON_COLUMN - 1, form_line_row(1))] = '#';
  draw_field_line(1, COLOR_HIGHLIGHT);
  EXPECT_EQ(row(13), "{your alias}      #{: [····································]}|\n");
  EXPECT_EQ(text_attribute, 0x0B);
  selected_kind = KIND_DIST;  // the same line under another kind: another label
  draw_field_line(3, COLOR_NORMAL);
  EXPECT_EQ(row(15), "board location   : [····································]|\n");
}

TEST_F(PanelTest, ClosingLineTakesTheTitleBarsColour) {
  show_kind_panel(KIND_QUIT);
  EXPECT_EQ(row(18), "                   {Quorvane 1997}                         |\n");
  for (int r : {13, 14, 15, 16, 17, 19, 20, 21, 22, 23}) EXPECT_EQ(row(r), std::string(57, ' ') + "|\n");
}

TEST_F(PanelTest, RosterRowForEachHandleLength) {
  struct Case {
    std::string handle;
    std::array<bool, 5> skills;
    const char* row;
  } cases[] = {
      {"a", {false, false, false, false, false}, "         {a}··················(ans/asc/vga/mus/code)       |\n"},
      {std::string(18, 'h'), {true, true, true, true, true},
       "         {hhhhhhhhhhhhhhhhhh}·({ans}/{asc}/{vga}/{mus}/{code})       |\n"},
      {std::string(19, 'g'), {false, true, false, false, true},
       "         {ggggggggggggggggggg}(ans/{asc}/vga/mus/{code})       |\n"},
      {std::string(20, 'g'), {false, false, false, false, false},
       "         {gggggggggggggggggggg}(ans/asc/vga/mus/code)      |\n"},
  };
  for (const Case& c : cases) {
    move_cursor(ROSTER_COLUMN, PANEL.first_row);
    draw_roster_entry(c.handle, c.skills);
    EXPECT_EQ(row(13), c.row) << c.handle;
    EXPECT_EQ(text_attribute, 0x09);
    clear_panel();
  }
}

const char* const ROSTER_BOTTOM =
    "Members: {kestrel}············(ans/asc/vga/mus/{code})       |\n"
    "         {orbis}··············({ans}/asc/{vga}/mus/{code})       |\n"
    "         {nightglass}·········({ans}/{asc}/{vga}/mus/code)       |\n"
    "         {zephyr}·············(ans/asc/vga/{mus}/code)       |\n"
    "         {ochre}··············(ans/{asc}/vga/mus/code)       |\n"
    "         {dusk}···············({ans}/asc/vga/{mus}/code)       |\n"
    "         {tallow}·············(ans/asc/{vga}/mus/{code})       |\n"
    "         {cartographer}·······({ans}/{asc}/{vga}/{mus}/{code})       |\n"
    "         {ivy}················(ans/asc/vga/mus/code)       |\n"
    "         {halcyon drift}······(ans/{asc}/vga/{mus}/{code})       |\n"
    "         {quiet bellfounder}··({ans}/asc/vga/mus/code)       |\n";

TEST(Roster, WindowScrollsBetweenItsTwoPositions) {
  ProgramRun run;
  // To the roster, then: Up at the top, Down, Down at the bottom, Up, a letter.
  run_program(run, "<Down*3><Enter><@roster><Up><@top><Down><@down><Down><@bottom><Up><@up>q<@other><Esc>");
  EXPECT_EQ(title_text(run.at("roster")), "{     so you want some info on quorvane?  }|\n");
  EXPECT_EQ(panel_text(run.at("roster"), Blanks::AS_SEEN), ROSTER_TOP);
  EXPECT_EQ(panel_text(run.at("top"), Blanks::AS_SEEN), ROSTER_TOP);         // Up at the top
  EXPECT_EQ(panel_text(run.at("down")), ROSTER_BOTTOM);     // Down
  EXPECT_EQ(panel_text(run.at("bottom")), ROSTER_BOTTOM);   // Down at the bottom
  EXPECT_EQ(panel_text(run.at("up"), Blanks::AS_SEEN), ROSTER_TOP);          // Up again
  EXPECT_EQ(panel_text(run.at("other"), Blanks::AS_SEEN), ROSTER_TOP);       // any other key
}

TEST(Roster, EscAndEnterCloseItToTheMenu) {
  for (const char* keys : {"<Down*3><Enter><Down><Esc>", "<Down*3><Enter><Enter>"}) {
    ProgramRun run;
    run_program(run, keys);
    const ScreenShot& menu = run.last();
    EXPECT_EQ(title_text(menu), "{       quorvane application generator    }|\n") << keys;
    EXPECT_EQ(panel_row(menu, 13), std::string(57, ' ') + "|\n");
    EXPECT_EQ(panel_row(menu, 19), "    {Could I please get some more info on quorvane?}       |\n");
  }
}

}  // namespace
