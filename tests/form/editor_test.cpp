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

namespace {

struct EditorRun {
  ScriptedDevice device;
  bool returned = false;
};

// The console as the shell leaves it before the editor: kind's form drawn.
void run_editor(EditorRun& run, const std::string& keys, std::uint8_t kind = KIND_JOIN) {
  run.device.push(keys);
  set_up_panel(run.device);
  selected_kind = kind;
  show_kind_panel(kind);
  try {
    edit_fields();
    run.returned = true;
  } catch (const ScriptEnded&) {
    run.returned = false;
  }
}

// The one form line drawn in COLOR_HIGHLIGHT, 0 if not exactly one.
int current_line(const ScreenShot& s) {
  int found = 0;
  for (int line = 1; line <= 11; ++line) {
    if (cell_attr(s.cells, ANSWER_COLUMN - 1, form_line_row(line)) == 0x0B) found = found == 0 ? line : -1;
  }
  return found < 0 ? 0 : found;
}

struct EditorCase {
  const char* name;
  std::string keys;
  std::map<int, std::string> answers;  // lines not named are empty
  int line;                             // current line at the last wait (or at the end)
  int cursor_column;                    // at the last wait
  bool returned = false;
  bool accepted = false;
  std::uint8_t scan = 0;
};

void PrintTo(const EditorCase& c, std::ostream* os) { *os << c.name; }

const EditorCase CASES[] = {
    {"Typing", "Zed", {{1, "Zed"}}, 1, 45},
    {"CapOf36", "<a*37>", {{1, std::string(36, 'a')}}, 1, 78},
    {"BackspaceAfterOne", "a<Bs>", {}, 1, 42},
    {"BackspaceOnEmpty", "<Bs>", {}, 1, 42},
    {"EnterMovesDown", "<Enter*4>x<Enter>", {{5, "x"}}, 6, 42},
    {"DownKeepsAnswers", "ab<Down>cd<Up>e", {{1, "abe"}, {2, "cd"}}, 1, 45},
    {"UpOnLineOne", "q<Up>", {{1, "q"}}, 1, 43},
    {"DownOnLineEleven", "<Down*12>z", {{11, "z"}}, 11, 43},
    {"KeypadEightOnLineThree", "<Down*2>x<48,38>", {{3, "x8"}}, 2, 42},
    {"KeypadEightOnLineOne", "<48,38>", {{1, "8"}}, 1, 43},
    {"KeypadTwoOnLineEleven", "<Down*10><50,32>", {{11, "2"}}, 11, 43},
    {"CtrlBackspaceWithRoom", "ab<0E,7F>", {{1, "ab"}}, 1, 44},
    {"CtrlBackspaceOnFullLine", "<a*36><0E,7F>", {{1, std::string(35, 'a')}}, 1, 77},
    {"DotCharacterTyped", "<00,FA>", {{1, "\xfa"}}, 1, 43},
    {"HighCodesTyped", "<00,7F><00,80><00,FF>", {{1, "\x7f\x80\xff"}}, 1, 45},
    {"ControlCodesNotTyped", "<2E,03><00,1F><0F,09>", {}, 1, 42},
    {"EscEnds", "Zed<Down>x<Esc>", {{1, "Zed"}, {2, "x"}}, 2, 43, true, false, 0x01},
    {"EnterOnElevenEmptyAlias", "<Enter*11>", {}, 11, 42, true, false, 0x1C},
    {"EnterOnElevenSpaceAlias", " <Enter*11>", {{1, " "}}, 11, 42, true, true, 0x1C},
    {"EnterOnElevenWithAlias", "Zed<Down*10><Enter>", {{1, "Zed"}}, 11, 42, true, true, 0x1C},
};

class EditorTest : public ::testing::TestWithParam<EditorCase> {};

TEST_P(EditorTest, Keys) {
  const EditorCase& c = GetParam();
  EditorRun run;
  run_editor(run, c.keys);
  EXPECT_EQ(run.returned, c.returned);
  for (int line = 1; line <= 11; ++line) {
    auto it = c.answers.find(line);
    EXPECT_EQ(std::string(field_values[line].view()), it == c.answers.end() ? "" : it->second)
        << "line " << line;
  }
  ScreenShot s = run.returned ? take_shot() : run.device.shots().back();
  EXPECT_EQ(current_line(s), c.line);
  // The screen shows every answer as the field values hold it.
  for (int line = 1; line <= 11; ++line) {
    std::string_view answer = field_values[line].view();
    for (std::size_t i = 0; i < 36; ++i) {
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
    EXPECT_TRUE(s.cursor_shown);
    EXPECT_EQ(s.cursor_column, c.cursor_column);
    EXPECT_EQ(s.cursor_row, form_line_row(c.line));
    EXPECT_FALSE(form_accepted);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EditorTest, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Editor, StartsOnLineOneHighlightedWithTheCursorShown) {
  EditorRun run;
  run_editor(run, "");
  const ScreenShot& s = run.device.shots().back();
  EXPECT_EQ(panel_text(s, Blanks::AS_SEEN), JOIN_FORM);
  EXPECT_EQ(s.cursor_column, 42);
  EXPECT_EQ(s.cursor_row, 13);
  EXPECT_TRUE(s.cursor_shown);
}

TEST(Editor, KeyIntoAFullLineChangesNothing) {
  EditorRun run;
  run_editor(run, "<a*36><@full>a");
  EXPECT_EQ(run.device.at("full").cells, run.device.shots().back().cells);
}

TEST(Editor, BackspacePutsTheDotBackInTheHighlight) {
  EditorRun run;
  run_editor(run, "ab<Bs>");
  EXPECT_EQ(screen_text(run.device.shots().back(), {COLON_COLUMN, 13, 45, 13}), "{: [a‸···}|\n");
}

TEST(Editor, CursorIsHiddenWhileAKeyIsHandled) {
  // A device that looks at the cursor when the editor asks whether a key waits.
  struct Watching : ScriptedDevice {
    using ScriptedDevice::ScriptedDevice;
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
  reset_program_state();
  Watching device("ab<Down><Esc>");
  console_startup(device, 3, 0x07);
  set_text_mode(3);
  selected_kind = KIND_JOIN;
  show_kind_panel(KIND_JOIN);
  edit_fields();
  EXPECT_EQ(device.shown_at_each_wait, std::vector<bool>(4, true));
  EXPECT_EQ(device.hidden_at_each_read, std::vector<bool>(4, true));
  EXPECT_FALSE(cursor_shown());
}

}  // namespace
