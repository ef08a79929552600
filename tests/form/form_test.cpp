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
#include "steps.h"

namespace {

// The dot takes more than one byte in UTF-8, so it is repeated as a string and not as a char.
std::string dots(int n) { return repeat("·", n); }

// Golden text of a form line in COLOR_NORMAL, its columns from the layout.
std::string form_line(const std::string& label, const std::string& answer, int line) {
  // The label must fit before COLON_COLUMN: the subtraction is unsigned, so a longer one would
  // wrap to a huge count and make the string constructor throw. The answer is measured in bytes
  // below, so it has to be plain ASCII for the dots to come out right.
  std::string gap(COLON_COLUMN - PANEL.first_column - label.size(), ' ');
  return label + gap + ": [" + answer + dots(answer_room(line) - static_cast<int>(answer.size())) + "]|\n";
}

// The console as the shell leaves it before a kind's panel.
class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override { set_up_panel(device_); }
  // Takes a new shot at each call, so a test can draw, look, and draw again without keeping shots
  // itself.
  std::string row(int r) { return panel_row(take_shot(), r); }
  ScriptedDevice device_;
};

TEST_F(PanelTest, FreshFormOfEachKind) {
  const std::pair<std::uint8_t, const char*> titles[] = {
      {KIND_JOIN, "{        so you want to join quorvane?    }|\n"},
      {KIND_DIST, "{     so you want to affiliate quorvane?  }|\n"},
      {KIND_WANT, "{      so you want some quorvane stuff?   }|\n"},
  };
  for (std::uint8_t kind = 1; kind <= FORM_KIND_COUNT; ++kind) {
    selected_kind = kind;
    clear_panel();  // as the shell does: a label leaves what lies after it
    show_kind_panel(kind);
    // Picks the title by kind. A form kind without an entry in titles would pass through here
    // unchecked, so a new kind needs its title added above.
    for (const auto& [titled, title] : titles) {
      if (titled == kind) {
        EXPECT_EQ(title_text(take_shot()), title);
      }
    }
    for (int line = 1; line <= FORM_LINE_COUNT; ++line) {
      EXPECT_EQ(row(form_line_row(line)), form_line(std::string(field_labels[kind][line]), "", line))
          << int{kind} << " line " << line;
    }
  }
  EXPECT_EQ(text_attribute, 0x09);
}

// The row is written out in full instead of being built by form_line, so it also checks the layout
// constants that form_line relies on. The label's 16 characters leave a gap of just one space
// before the colon.
TEST_F(PanelTest, SystemEquipmentIsTheLongestLabel) {
  selected_kind = KIND_DIST;
  show_kind_panel(KIND_DIST);
  EXPECT_EQ(row(form_line_row(7)), "system equipment : [····································]|\n");
}

TEST_F(PanelTest, AnswerLengthsAndDots) {
  selected_kind = KIND_JOIN;
  // A full answer leaves no dot, one a character short leaves one.
  std::string full(answer_room(2), 'x'), short_one(answer_room(3) - 1, 'y');
  for (char ch : full) field_values[2].append(ch);
  for (char ch : short_one) field_values[3].append(ch);
  draw_field_line(2, COLOR_NORMAL);
  draw_field_line(3, COLOR_NORMAL);
  EXPECT_EQ(row(form_line_row(2)), form_line("age and dob", full, 2));
  EXPECT_EQ(row(form_line_row(3)), form_line("real name", short_one, 3));
  EXPECT_EQ(cursor_column(), field_end_columns[3] + 1);
  EXPECT_EQ(cursor_row(), form_line_row(3));
}

TEST_F(PanelTest, HighlightRecoloursTheLineButNotTheGapBeforeTheColon) {
  selected_kind = KIND_WANT;
  show_kind_panel(KIND_WANT);
  // A mark planted in the last column of the gap. It survives and stays outside the braces, which
  // shows that drawing jumps from the label to the colon and neither writes nor recolours the
  // cells between.
  screen_buffer[cell_offset(COLON_COLUMN - 1, form_line_row(1))] = '#';
  draw_field_line(1, COLOR_HIGHLIGHT);
  // 11 is the ten characters of "your alias" and the planted mark. With the colon 17 columns after
  // the panel's first, six spaces are left.
  std::string gap(COLON_COLUMN - PANEL.first_column - 11, ' ');
  EXPECT_EQ(row(form_line_row(1)), "{your alias}" + gap + "#{: [" + dots(answer_room(1)) + "]}|\n");
  EXPECT_EQ(text_attribute, 0x0B);
  // The label comes from selected_kind at the moment of drawing, not from the panel last shown, so
  // changing it alone is enough to get another label.
  selected_kind = KIND_DIST;  // the same line under another kind: another label
  draw_field_line(3, COLOR_NORMAL);
  EXPECT_EQ(row(form_line_row(3)), form_line("board location", "", 3));
}

TEST_F(PanelTest, ClosingLineTakesTheTitleBarsColour) {
  show_kind_panel(KIND_QUIT);
  EXPECT_EQ(row(CLOSING_ROW), "                   {Quorvane 1997}                         |\n");
  for (int r = PANEL.first_row; r <= PANEL.last_row; ++r) {
    if (r != CLOSING_ROW) {
      EXPECT_EQ(row(r), std::string(PANEL.width(), ' ') + "|\n") << r;
    }
  }
}

// Handles are padded with dots to 19 columns: one letter gets 18 dots, 18 letters get one, 19 get
// none. A handle of 20 is not cut; it pushes the skills one column to the right, which leaves six
// blanks at the end of the row and not seven.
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
    // The entry is drawn from wherever the cursor stands, so the cursor is put back for each case.
    move_cursor(ROSTER_COLUMN, PANEL.first_row);
    draw_roster_entry(c.handle, c.skills);
    EXPECT_EQ(row(PANEL.first_row), c.row) << c.handle;
    // The normal colour must be current again even when the last skill drawn was a highlighted
    // one, or whatever is written next would take on the highlight.
    EXPECT_EQ(text_attribute, 0x09);
    clear_panel();
  }
}

// The roster after one Down. A handle in braces is followed by dots up to column 19, and a skill
// in braces is one the member has.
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

// One Down reaches the lower position and a second changes nothing, so a single Up is enough to
// return. The "q" shows that a letter neither scrolls nor closes the roster.
TEST(Roster, WindowScrollsBetweenItsTwoPositions) {
  ProgramRun run;
  // To the roster, then: Up at the top, Down, Down at the bottom, Up, a letter.
  run_program(run, "<open:roster><@roster><Up><@top><Down><@down><Down><@bottom><Up><@up>q<@other><Esc>");
  EXPECT_EQ(title_text(run.at("roster")), "{     so you want some info on quorvane?  }|\n");
  EXPECT_EQ(panel_text(run.at("roster"), Blanks::AS_SEEN), ROSTER_TOP);
  EXPECT_EQ(panel_text(run.at("top"), Blanks::AS_SEEN), ROSTER_TOP);         // Up at the top
  EXPECT_EQ(panel_text(run.at("down")), ROSTER_BOTTOM);     // Down
  EXPECT_EQ(panel_text(run.at("bottom")), ROSTER_BOTTOM);   // Down at the bottom
  EXPECT_EQ(panel_text(run.at("up"), Blanks::AS_SEEN), ROSTER_TOP);          // Up again
  EXPECT_EQ(panel_text(run.at("other"), Blanks::AS_SEEN), ROSTER_TOP);       // any other key
}

TEST(Roster, EscAndEnterCloseItToTheMenu) {
  // Esc is tried from the lower position and Enter from the upper one, each in a run of its own,
  // so neither depends on where the other left the window.
  for (const char* keys : {"<open:roster><Down><Esc>", "<open:roster><Enter>"}) {
    ProgramRun run;
    run_program(run, keys);
    const ScreenShot& menu = run.last();
    EXPECT_EQ(title_text(menu), "{       quorvane application generator    }|\n") << keys;
    // A member stood in this row while the roster was open, so a blank row shows that it was
    // erased before the menu was drawn. The line highlighted below is the one the roster was
    // opened from, not the menu's first.
    EXPECT_EQ(panel_row(menu, PANEL.first_row), std::string(PANEL.width(), ' ') + "|\n");
    EXPECT_EQ(panel_row(menu, menu_line_row(KIND_INFO)), "    {Could I please get some more info on quorvane?}       |\n");
  }
}

}  // namespace
