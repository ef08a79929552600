// The field editor, from a table of key sequences with the answers, the
// current line, the cursor and the outcome they lead to.

#include <gtest/gtest.h>

#include <map>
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

// What a run leaves to look at: the device with its screen shots, and whether edit_fields came
// back by itself or was cut short by the end of the script.
struct EditorRun {
  ScriptedDevice device;
  bool returned = false;
};

// The console as the shell leaves it before the editor: kind's form drawn.
void run_editor(EditorRun& run, const std::string& keys, std::uint8_t kind = KIND_JOIN) {
  run.device.push(steps(keys));
  set_up_panel(run.device);
  selected_kind = kind;
  show_kind_panel(kind);
  // ScriptEnded unwinds out of edit_fields when the editor wants a key and the script has no more.
  // Field values and screen stay as they were at that wait, which is how a test looks at an editor
  // that is still running.
  try {
    edit_fields();
    run.returned = true;
  } catch (const ScriptEnded&) {
    run.returned = false;
  }
}

// Room for the answers of line 1, each line as wide as the first.
const int ROOM = answer_room(1);
const std::string LAST = std::to_string(FORM_LINE_COUNT);

// One row of the table. With returned false, the case ends at a wait inside the editor and
// accepted and scan keep their defaults; with returned true, the editor must have ended by itself.
struct EditorCase {
  const char* name;
  std::string keys;
  std::map<int, std::string> answers;  // lines not named are empty
  int line;                             // current line at the last wait (or at the end)
  // Compared only when the editor is still waiting. EscEnds gives 1 here, but that number is not
  // checked, as the cursor is hidden once the editor has returned.
  int cursor_at;                        // the cursor's place in that line's answer
  bool returned = false;
  bool accepted = false;
  std::uint8_t scan = 0;
};

void PrintTo(const EditorCase& c, std::ostream* os) { *os << c.name; }

const EditorCase CASES[] = {
    {"Typing", "Zed", {{1, "Zed"}}, 1, 3},
    {"CapOfTheLine", repeat("a", ROOM + 1), {{1, std::string(ROOM, 'a')}}, 1, ROOM},
    {"BackspaceAfterOne", "a<Bs>", {}, 1, 0},
    {"BackspaceOnEmpty", "<Bs>", {}, 1, 0},
    {"EnterMovesDown", "<Enter*4>x<Enter>", {{5, "x"}}, 6, 0},
    {"DownKeepsAnswers", "ab<Down>cd<Up>e", {{1, "abe"}, {2, "cd"}}, 1, 3},
    {"UpOnLineOne", "q<Up>", {{1, "q"}}, 1, 1},
    {"DownOnTheLastLine", "<line:last><Down>z", {{FORM_LINE_COUNT, "z"}}, FORM_LINE_COUNT, 1},
    {"KeypadEightOnLineThree", "<Down*2>x<48,38>", {{3, "x8"}}, 2, 0},
    {"KeypadEightOnLineOne", "<48,38>", {{1, "8"}}, 1, 1},
    {"KeypadTwoOnTheLastLine", "<line:last><50,32>", {{FORM_LINE_COUNT, "2"}}, FORM_LINE_COUNT, 1},
    {"CtrlBackspaceWithRoom", "ab<0E,7F>", {{1, "ab"}}, 1, 2},
    {"CtrlBackspaceOnFullLine", repeat("a", ROOM) + "<0E,7F>", {{1, std::string(ROOM - 1, 'a')}}, 1, ROOM - 1},
    {"DotCharacterTyped", "<00,FA>", {{1, "\xfa"}}, 1, 1},
    {"HighCodesTyped", "<00,7F><00,80><00,FF>", {{1, "\x7f\x80\xff"}}, 1, 3},
    {"ControlCodesNotTyped", "<2E,03><00,1F><0F,09>", {}, 1, 0},
    {"EscEnds", "Zed<Down>x<Esc>", {{1, "Zed"}, {2, "x"}}, 2, 1, true, false, 0x01},
    {"EnterOnTheLastLineEmptyAlias", "<Enter*" + LAST + ">", {}, FORM_LINE_COUNT, 0, true, false, 0x1C},
    {"EnterOnTheLastLineSpaceAlias", " <Enter*" + LAST + ">", {{1, " "}}, FORM_LINE_COUNT, 0, true, true, 0x1C},
    {"EnterOnTheLastLineWithAlias", "Zed<line:last><Enter>", {{1, "Zed"}}, FORM_LINE_COUNT, 0, true, true, 0x1C},
};

class EditorTest : public ::testing::TestWithParam<EditorCase> {};

TEST_P(EditorTest, Keys) {
  const EditorCase& c = GetParam();
  EditorRun run;
  run_editor(run, c.keys);
  EXPECT_EQ(run.returned, c.returned);
  for (int line = 1; line <= FORM_LINE_COUNT; ++line) {
    auto it = c.answers.find(line);
    EXPECT_EQ(std::string(field_values[line].view()), it == c.answers.end() ? "" : it->second)
        << "line " << line;
  }
  // After a return there was no further wait to take a shot at, so the screen is captured now;
  // otherwise the last recorded shot is the one from the wait where the script ran out.
  ScreenShot s = run.returned ? take_shot() : run.device.shots().back();
  EXPECT_EQ(highlighted_line(s), c.line);
  // The screen shows every answer as the field values hold it.
  for (int line = 1; line <= FORM_LINE_COUNT; ++line) {
    std::string_view answer = field_values[line].view();
    // The loop covers the whole room of the line, not just the answer, so a character left behind
    // by a deletion shows up as a missing dot.
    for (std::size_t i = 0; i < static_cast<std::size_t>(answer_room(line)); ++i) {
      std::uint8_t want = i < answer.size() ? static_cast<std::uint8_t>(answer[i]) : FILL_DOT;
      ASSERT_EQ(cell_char(s.cells, ANSWER_COLUMN + static_cast<int>(i), form_line_row(line)), want)
          << "line " << line << " cell " << i;
    }
  }
  if (run.returned) {
    EXPECT_EQ(form_accepted, c.accepted);
    EXPECT_EQ(last_scan, c.scan);
    EXPECT_FALSE(cursor_shown());
  } else {
    // On a full line cursor_at equals ROOM, which puts the cursor one column past the last answer
    // cell.
    EXPECT_TRUE(s.cursor_shown);
    EXPECT_EQ(s.cursor_column, ANSWER_COLUMN + c.cursor_at);
    EXPECT_EQ(s.cursor_row, form_line_row(c.line));
    EXPECT_FALSE(form_accepted);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EditorTest, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// With an empty script the first wait already ends the run, so the last shot is the form before
// any key has been handled.
TEST(Editor, StartsOnLineOneHighlightedWithTheCursorShown) {
  EditorRun run;
  run_editor(run, "");
  const ScreenShot& s = run.device.shots().back();
  EXPECT_EQ(panel_text(s, Blanks::AS_SEEN), JOIN_FORM);
  EXPECT_EQ(s.cursor_column, ANSWER_COLUMN);
  EXPECT_EQ(s.cursor_row, form_line_row(1));
  EXPECT_TRUE(s.cursor_shown);
}

// <@full> names the shot taken once the line is full. The extra "a" is handled after it, so equal
// cells mean that key drew nothing new.
TEST(Editor, KeyIntoAFullLineChangesNothing) {
  EditorRun run;
  run_editor(run, repeat("a", ROOM) + "<@full>a");
  EXPECT_EQ(run.device.at("full").cells, run.device.shots().back().cells);
}

TEST(Editor, BackspacePutsTheDotBackInTheHighlight) {
  EditorRun run;
  run_editor(run, "ab<Bs>");
  int row = form_line_row(1);
  EXPECT_EQ(screen_text(run.device.shots().back(), {COLON_COLUMN, row, ANSWER_COLUMN + 3, row}), "{: [a‸···}|\n");
}

TEST(Editor, CursorIsHiddenWhileAKeyIsHandled) {
  // A device that looks at the cursor when the editor asks whether a key waits.
  struct Watching : ScriptedDevice {
    using ScriptedDevice::ScriptedDevice;
    // Both overrides note the cursor's state before passing the call on, so they record what the
    // editor had set up and not what the base class does.
    bool key_waiting() override {
      shown_at_each_wait.push_back(cursor_shown());
      return ScriptedDevice::key_waiting();
    }
    KeyEvent next_key() override {
      hidden_at_each_read.push_back(!cursor_shown());
      return ScriptedDevice::next_key();
    }
    std::vector<bool> shown_at_each_wait, hidden_at_each_read;
  };
  // The setup is done by hand here because the device is the local Watching type, which an
  // EditorRun cannot hold. Program state left by an earlier test is cleared before the console
  // starts.
  reset_program_state();
  Watching device("ab<Down><Esc>");
  console_startup(device, 3, 0x07);
  set_text_mode(3);
  selected_kind = KIND_JOIN;
  show_kind_panel(KIND_JOIN);
  edit_fields();
  // The keys are a, b, Down and Esc, hence four entries. The vectors must match in length too, so
  // an editor that asked key_waiting twice for one key would fail even with the cursor right each
  // time.
  EXPECT_EQ(device.shown_at_each_wait, std::vector<bool>(4, true));
  EXPECT_EQ(device.hidden_at_each_read, std::vector<bool>(4, true));
  EXPECT_FALSE(cursor_shown());
}

}  // namespace
