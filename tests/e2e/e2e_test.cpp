// The built program in a pseudo-terminal, read back through libvterm: what
// a user sees, the file it writes, and the terminal it leaves behind.

#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "content.h"
#include "glyphs.h"
#include "goldens.h"
#include "layout.h"
#include "panels.h"
#include "program_run.h"
#include "pty_steps.h"
#include "render.h"

namespace {

const std::map<std::string, std::string> XTERM_UTF8 = {
    {"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}, {"PATH", "/usr/bin:/bin"}};

const std::string ESC = "\x1b";
const std::string ENTER = "\r";
const std::string DOWN = "\x1b[B";

bool version_shown(const PtyTerminal& t) { return t.row_text(6).find(start_text()) != std::string::npos; }

std::string utf8(char32_t cp) {
  char bytes[3];
  return std::string(bytes, utf8_encode(cp, bytes));
}

std::string row_of(const PtyTerminal& t, int row, int first, int last) {
  std::string out;
  for (int c = first; c <= last; ++c) {
    for (char32_t cp : t.cell(c, row).text) out += utf8(cp);
  }
  return out;
}

// Waits until the terminal's panel reads as golden (blanks as seen); when it
// never does, the panel it shows.
::testing::AssertionResult panel_shows(const PtyTerminal& t, const std::string& golden) {
  std::string shown;
  auto same = [&] { return (shown = panel_text(t.screen_shot(), Blanks::AS_SEEN)) == golden; };
  if (const_cast<PtyTerminal&>(t).wait_for(same)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the panel shows\n" << shown;
}

std::string title_shown(const PtyTerminal& t) { return title_text(t.screen_shot(), Blanks::AS_SEEN); }

// The terminal shows image cell (c, r) with its glyph and colours.
void expect_image_cell(const PtyTerminal& t, const ScreenCells& image, int c, int r) {
  ASSERT_EQ(wrong_cell(t, c, r, cell_char(image, c, r), cell_attr(image, c, r)), "");
}

TEST(EndToEnd, StartScreenThenTheExitScreenAndTheTerminalAsItWas) {
  ScratchDir dir;
  PtyTerminal t(80, 25, XTERM_UTF8, dir.path);
  ASSERT_TRUE(t.wait_for([&] { return version_shown(t); })) << t.row_text(6);
  t.settle();
  EXPECT_TRUE(t.alt_screen());
  EXPECT_FALSE(t.cursor_visible());
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      if (!in_drawn_region(c, r)) expect_image_cell(t, start_screen, c, r);
    }
  }
  EXPECT_EQ(screen_text(t.screen_shot(), VERSION_FIELD), "{0.82}|\n");
  EXPECT_EQ(title_shown(t), "       {quorvane application generator}    |\n");
  EXPECT_TRUE(panel_shows(t, FIRST_MENU));
  EXPECT_EQ(menu_cell(t, KIND_JOIN).fg, 87);  // light cyan
  EXPECT_EQ(menu_cell(t, KIND_DIST).fg, 63);  // light blue

  t.send(ESC);
  ASSERT_TRUE(t.wait_for([&] { return t.contains("Quorvane 1997"); }));
  t.send("x");
  int status = t.wait_exit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(same_modes(t.termios_before(), t.termios_now()));
  EXPECT_FALSE(t.alt_screen());
  EXPECT_TRUE(t.cursor_visible());
  // The exit artwork stays on the normal screen, the cursor on row 23.
  for (int r = 1; r <= 23; ++r) {
    for (int c = 1; c <= 80; ++c) expect_image_cell(t, exit_screen, c, r);
  }
  EXPECT_EQ(t.cursor_column(), 1);
  EXPECT_EQ(t.cursor_row(), 23);
  EXPECT_EQ(t.output().substr(t.output().size() - 3), "\x1b[m") << "the colours are reset at the end";
}

TEST(EndToEnd, EightColoursOutsideUtf8FallBack) {
  ScratchDir dir;
  PtyTerminal t(80, 25, {{"TERM", "xterm"}, {"LANG", "C"}}, dir.path);
  ASSERT_TRUE(t.wait_for([&] { return version_shown(t); }));
  t.settle();
  for (char ch : t.output()) ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << "no UTF-8 without asking";
  PtyCell version = t.cell(VERSION_FIELD.first_column, VERSION_FIELD.first_row);
  EXPECT_EQ(version.fg, 6);  // light cyan: cyan and bold
  EXPECT_TRUE(version.bold);
  EXPECT_EQ(menu_cell(t, KIND_DIST).fg, 4);  // light blue: blue and bold
  // The full block has no alternate-set glyph on xterm: an ASCII stand-in;
  // the medium shade comes from the alternate set.
  EXPECT_EQ(t.cell(14, 1).text, U"#");
  EXPECT_EQ(t.cell(1, 9).text, U"\u2592");
  EXPECT_EQ(quit_from_menu(t), 0);
  EXPECT_TRUE(same_modes(t.termios_before(), t.termios_now()));
}

TEST(EndToEnd, SmallTerminalShowsANoticeUntilItIsBigEnough) {
  ScratchDir dir;
  PtyTerminal t(60, 20, XTERM_UTF8, dir.path);
  ASSERT_TRUE(t.wait_for([&] { return t.contains("80x25"); })) << t.row_text(1) << "|" << t.output();
  EXPECT_NE(t.row_text(1).find("quorvane-apply: make the window 80x25 (now 60x20)"), std::string::npos)
      << t.row_text(1);
  EXPECT_FALSE(t.contains("version"));
  t.send(DOWN);  // typed while the screen cannot be seen: dropped
  t.settle();
  t.resize(80, 25);
  ASSERT_TRUE(t.wait_for([&] { return version_shown(t); }));
  t.settle();
  EXPECT_EQ(highlighted_kind(t), KIND_JOIN) << "the highlight did not move";
  for (int c = 1; c <= 80; ++c) expect_image_cell(t, start_screen, c, 25);
}

// The same form applied at 80x25 and at 80x24: one row short, the screen is
// shown without its last row, nothing scrolls, and the file is the same.
TEST(EndToEnd, OneRowShortTheFormIsAppliedAndTheFileIsTheSame) {
  std::string files[2];
  for (int rows : {25, 24}) {
    ScratchDir dir;
    PtyTerminal t(80, rows, XTERM_UTF8, dir.path);
    ASSERT_TRUE(t.wait_for([&] { return version_shown(t); })) << rows << " rows: " << t.row_text(1);
    t.settle();
    for (int r = 1; r <= 24; ++r) {
      for (int c = 1; c <= 80; ++c) {
        if (!in_drawn_region(c, r)) expect_image_cell(t, start_screen, c, r);
      }
    }
    send_script(t, "<open:dist>Zed<Down>22 in 1975<line:last>zed@example.org");
    ASSERT_TRUE(t.wait_for([&] { return t.contains("zed@example.org"); })) << rows << " rows";
    t.settle();
    EXPECT_TRUE(t.cursor_visible());
    EXPECT_EQ(t.cursor_row(), form_line_row(FORM_LINE_COUNT)) << rows << " rows";
    t.send(ENTER);
    ASSERT_TRUE(t.wait_for([&] { return t.contains("Thanks for applying!"); })) << rows << " rows";
    std::ifstream in(dir.path + "/Zed-dist.qrv", std::ios::binary);
    files[rows - 24] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    t.send("q" + ESC);
    ASSERT_TRUE(t.wait_for([&] { return t.contains("Quorvane 1997"); }));
    t.send("q");
    EXPECT_EQ(WEXITSTATUS(t.wait_exit()), 0);
  }
  EXPECT_EQ(files[0].size(), 2025u);
  EXPECT_EQ(files[0], files[1]);
}

TEST(EndToEnd, EachKindFromTheMenu) {
  ScratchDir dir;
  PtyTerminal t(80, 25, XTERM_UTF8, dir.path);
  ASSERT_TRUE(t.wait_for([&] { return version_shown(t); }));
  for (int kind = 1; kind < KIND_QUIT; ++kind) {
    send_script(t, open_kind(kind));
    std::string shows = kind <= FORM_KIND_COUNT ? form_text(kind) : "Members:";
    ASSERT_TRUE(t.wait_for([&] { return t.contains(shows); })) << kind;
    // The title and the panel as the console holds them after the same keys.
    ProgramRun run;
    run_program(run, open_kind(kind));
    EXPECT_TRUE(panel_shows(t, panel_text(run.last(), Blanks::AS_SEEN))) << kind;
    EXPECT_EQ(title_shown(t), title_text(run.last(), Blanks::AS_SEEN)) << kind;
    t.send(ESC);
    ASSERT_TRUE(t.wait_for([&] { return menu_shown(t); })) << kind;
  }
  send_script(t, open_kind(KIND_QUIT));
  ASSERT_TRUE(t.wait_for([&] { return t.contains("so you finally decided to quit..."); }));
  t.send(" ");
  EXPECT_EQ(WEXITSTATUS(t.wait_exit()), 0);
}

TEST(EndToEnd, SavedFileIsTheScreenAsShown) {
  ScratchDir dir;
  PtyTerminal t(80, 25, XTERM_UTF8, dir.path);
  ASSERT_TRUE(t.wait_for([&] { return version_shown(t); }));
  t.send(ENTER);
  ASSERT_TRUE(t.wait_for([&] { return t.contains(form_text(KIND_JOIN)); }));
  // An alias with a character outside ASCII, then answers on the way down.
  t.send("Zo\xc3\xab" + ENTER + "22 in 1975" + ENTER + "Ana Example" + DOWN + "\x7f" + "Main St 1");
  send_script(t, "<line:last>zo@example.org");
  ASSERT_TRUE(t.wait_for([&] { return t.contains("zo@example.org"); }));
  t.settle();
  std::vector<std::string> rows;
  for (int r = 1; r <= 25; ++r) rows.push_back(row_of(t, r, 1, 79));
  t.send(ENTER);
  EXPECT_TRUE(panel_shows(t,
                          "                                                         |\n"
                          "                                                         |\n"
                          "               Thanks for applying!                      |\n"
                          "                                                         |\n"
                          "             Saving file: {Zoë-join.qrv}!                  |\n"
                          "                                                         |\n"
                          "         email it to mirthe: {mirthe@quorvane.example}     |\n"
                          "                                                         |\n"
                          "                                                         |\n"
                          "                                                         |\n"
                          "                                                         |\n"));

  std::ifstream in(dir.path + "/Zoë-join.qrv", std::ios::binary);
  ASSERT_TRUE(in.good());
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(file.size(), 2025u);
  for (int r = 1; r <= 25; ++r) {
    std::string line;
    for (int c = 0; c < 79; ++c) {
      auto code = static_cast<std::uint8_t>(file[81 * (r - 1) + c]);
      line += code == 0 ? " " : utf8(CP437_TO_UNICODE[code]);
    }
    EXPECT_EQ(line, rows[r - 1]) << "row " << r;
    EXPECT_EQ(file.substr(81 * (r - 1) + 79, 2), "\r\n");
  }
  t.send("q" + ESC);
  ASSERT_TRUE(t.wait_for([&] { return t.contains("Quorvane 1997"); }));
  t.send("q");
  EXPECT_EQ(WEXITSTATUS(t.wait_exit()), 0);
}

TEST(EndToEnd, ControlKeysAreKeysNotSignals) {
  ScratchDir dir;
  PtyTerminal t(80, 25, XTERM_UTF8, dir.path);
  ASSERT_TRUE(t.wait_for([&] { return version_shown(t); }));
  t.send("\x03\x1a\x1c\x11\x13");  // Ctrl-C, Ctrl-Z, Ctrl-\, Ctrl-Q, Ctrl-S
  t.send(DOWN);
  ASSERT_TRUE(t.wait_for([&] { return highlighted_kind(t) == KIND_DIST; })) << "still running, still reading keys";
  EXPECT_EQ(quit_from_menu(t), 0);
}

TEST(EndToEnd, KeysInABurstAreDrawnOnceItPauses) {
  ScratchDir dir;
  PtyTerminal t(80, 25, XTERM_UTF8, dir.path);
  ASSERT_TRUE(t.wait_for([&] { return version_shown(t); }));
  t.settle();
  std::size_t before = t.output().size();
  t.send(DOWN);
  ASSERT_TRUE(t.wait_for([&] { return highlighted_kind(t) == KIND_DIST; }));
  t.settle();
  std::size_t one_move = t.output().size() - before;
  // Twenty more moves 2 ms apart: the states between are not all sent.
  before = t.output().size();
  for (int i = 0; i < 20; ++i) {
    t.send(i % 2 == 0 ? DOWN : "\x1b[A");
    usleep(2000);
  }
  t.settle();
  EXPECT_EQ(highlighted_kind(t), KIND_DIST) << "the state after the last key";
  EXPECT_LT(t.output().size() - before, 10 * one_move);
  EXPECT_EQ(quit_from_menu(t), 0);
}

// The VGA colour a 256-colour terminal shows as palette index xterm, or -1.
int vga_of(int xterm) {
  for (int i = 0; i < 16; ++i) {
    if (VGA_TO_XTERM256[i] == xterm) return i;
  }
  return -1;
}

// Empty when terminal t, of colour tier tier, shows every cell as the
// 256-colour reference shows it: the same glyph, the same background and,
// but on a blank, the same foreground, each as that tier draws the VGA
// colour; and the cursor in the same place when it is shown.
std::string screen_differs(const PtyTerminal& ref, const PtyTerminal& t, ColourTier tier) {
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      PtyCell want = ref.cell(c, r);
      PtyCell got = t.cell(c, r);
      int fg = vga_of(want.fg), bg = vga_of(want.bg);
      bool blank = want.text == U" " || want.text == U"\u00a0";
      bool right = got.text == want.text;
      if (tier == ColourTier::XTERM256) {
        right = right && got.bg == want.bg && (blank || got.fg == want.fg);
      } else if (tier == ColourTier::ANSI8) {
        right = right && bg >= 0 && got.bg == VGA_TO_ANSI[bg] &&
                (blank || (fg >= 0 && got.fg == (VGA_TO_ANSI[fg] & 7) && got.bold == (fg >= 8)));
      }
      if (!right) {
        std::string shown, wanted;
        for (char32_t cp : got.text) shown += utf8(cp);
        for (char32_t cp : want.text) wanted += utf8(cp);
        return "cell " + std::to_string(c) + "," + std::to_string(r) + " shows \"" + shown + "\" fg " +
               std::to_string(got.fg) + " bg " + std::to_string(got.bg) + " for \"" + wanted + "\" fg " +
               std::to_string(want.fg) + " bg " + std::to_string(want.bg);
      }
    }
  }
  // (A terminal that cannot hide its cursor shows it everywhere.)
  if (ref.cursor_visible() && !t.cursor_visible()) return "the cursor is hidden";
  if (ref.cursor_visible() && (ref.cursor_column() != t.cursor_column() || ref.cursor_row() != t.cursor_row())) {
    return "cursor at " + std::to_string(t.cursor_column()) + "," + std::to_string(t.cursor_row()) + " for " +
           std::to_string(ref.cursor_column()) + "," + std::to_string(ref.cursor_row());
  }
  return {};
}

struct TermCase {
  const char* term;
  ColourTier tier;
};

class OnTerminal : public ::testing::TestWithParam<TermCase> {};

// The same keys on the terminal and on xterm-256color: after each, the whole
// screen is the same, up to what the terminal's colours can show; and at
// the end the exit screen on the normal screen, the terminal as it was.
TEST_P(OnTerminal, ShowsEveryScreenAsXtermDoes) {
  ScratchDir dir;
  PtyTerminal ref(80, 25, XTERM_UTF8, dir.path);
  PtyTerminal t(80, 25, {{"TERM", GetParam().term}, {"LANG", "C.UTF-8"}}, dir.path);
  struct Step {
    const char* script;  // the keys, for the terminals and the scripted device alike
    std::string shows;   // text on the screen once the keys have acted
    const char* what;
  } steps[] = {
      {"", start_text(), "the start screen"},
      {"<Down>", "", "a menu move"},
      {"<Enter>", form_text(KIND_DIST), "a form"},
      {"Zed", "[Zed", "typing"},
      {"<Down><Down><Up>x<Bs>", "", "line moves and a deletion"},
      {"<Esc>", menu_text(), "back to the menu"},
      {"<F1>", "mirthe", "the about panel"},
      {"<Esc>", menu_text(), "back from the about panel"},
      {"<open:roster>", "Members:", "the roster"},
      {"<Esc>", menu_text(), "back from the roster"},
      {"<menu:closing>", "", "the menu on the last kind"},
      {"<Enter>", "so you finally decided to quit...", "the closing screen"},
  };
  std::string script;
  for (const Step& step : steps) {
    send_script(ref, step.script);
    send_script(t, step.script);
    for (PtyTerminal* p : {&ref, &t}) {
      ASSERT_TRUE(p->wait_for([&] { return p->contains(step.shows); })) << step.what;
      p->settle(step.shows.empty() ? 100 : 60);
    }
    // xterm shows the console exactly: every cell, the cursor.
    script += step.script;
    ProgramRun run;
    run_program(run, script);
    const ScreenShot& shot = run.last();
    for (int r = 1; r <= 25; ++r) {
      for (int c = 1; c <= 80; ++c) {
        ASSERT_EQ(wrong_cell(ref, c, r, cell_char(shot.cells, c, r), cell_attr(shot.cells, c, r)), "")
            << step.what;
      }
    }
    ASSERT_EQ(ref.cursor_visible(), shot.cursor_shown) << step.what;
    if (shot.cursor_shown) {
      ASSERT_EQ(ref.cursor_column(), shot.cursor_column) << step.what;
      ASSERT_EQ(ref.cursor_row(), shot.cursor_row) << step.what;
    }
    EXPECT_EQ(screen_differs(ref, t, GetParam().tier), "") << GetParam().term << ": " << step.what;
  }
  ref.send("x");
  t.send("x");
  EXPECT_EQ(WEXITSTATUS(ref.wait_exit()), 0);
  EXPECT_EQ(WEXITSTATUS(t.wait_exit()), 0);
  EXPECT_EQ(screen_differs(ref, t, GetParam().tier), "") << GetParam().term << ": the exit screen";
  EXPECT_FALSE(t.alt_screen());
  EXPECT_TRUE(same_modes(t.termios_before(), t.termios_now()));
  EXPECT_TRUE(t.cursor_visible());
}

INSTANTIATE_TEST_SUITE_P(Terms, OnTerminal,
                         ::testing::Values(TermCase{"linux", ColourTier::ANSI8},
                                           TermCase{"screen-256color", ColourTier::XTERM256},
                                           TermCase{"tmux-256color", ColourTier::XTERM256},
                                           TermCase{"screen", ColourTier::ANSI8},
                                           TermCase{"xterm-16color", ColourTier::MONO},
                                           TermCase{"rxvt-unicode-256color", ColourTier::XTERM256},
                                           TermCase{"vt100", ColourTier::MONO},
                                           TermCase{"no-such-terminal", ColourTier::ANSI8}),
                         [](const auto& info) {
                           std::string name = info.param.term;
                           for (char& ch : name) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(EndToEnd, ATerminalThatCannotMoveItsCursorIsRefused) {
  ScratchDir dir;
  PtyTerminal t(80, 25, {{"TERM", "dumb"}}, dir.path);
  int status = t.wait_exit();
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(t.contains("quorvane-apply: the terminal (TERM=dumb) cannot move its cursor"));
  EXPECT_TRUE(same_modes(t.termios_before(), t.termios_now()));
}

TEST(EndToEnd, AfterAStopItTakesTheTerminalAgainAndRepaints) {
  ScratchDir dir;
  PtyTerminal t(80, 25, XTERM_UTF8, dir.path);
  ASSERT_TRUE(t.wait_for([&] { return version_shown(t); }));
  t.settle();
  t.signal(SIGSTOP);
  t.set_modes(t.termios_before());  // what a shell does when it takes the terminal back
  t.send("[H[2J");          // and whatever it printed meanwhile
  t.signal(SIGCONT);
  ASSERT_TRUE(t.wait_for([&] { return version_shown(t); })) << "repainted";
  t.send(DOWN);  // raw again: no Enter needed, no echo
  ASSERT_TRUE(t.wait_for([&] { return highlighted_kind(t) == KIND_DIST; }));
  EXPECT_FALSE(t.contains("[B"));
  EXPECT_EQ(quit_from_menu(t), 0);
  EXPECT_TRUE(same_modes(t.termios_before(), t.termios_now()));
}

TEST(EndToEnd, WithoutATerminalItSaysSoAndEndsWithStatusOne) {
  std::string command = std::string(QV_BINARY) + " </dev/null 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buffer[256] = {};
  std::size_t n = fread(buffer, 1, sizeof buffer - 1, p);
  int status = pclose(p);
  EXPECT_EQ(std::string(buffer, n), "quorvane-apply: standard input and output must be a terminal\n");
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
