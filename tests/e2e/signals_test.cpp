// Giving the terminal back, on the real program in a pseudo-terminal: every
// signal that ends the run gives it back first, a stop from outside gives
// it back and takes it again, a terminal that has stopped reading never
// keeps the end waiting; and the cursor's shape is the PC's while the
// program runs, the terminal's own again after.

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "content.h"
#include "pty_steps.h"

namespace {

bool version_shown(const PtyTerminal& t) { return t.row_text(6).find(start_text()) != std::string::npos; }
bool second_kind_highlighted(const PtyTerminal& t) { return highlighted_kind(t) == KIND_DIST; }

// The terminal as the program found it: modes, main screen, cursor shown
// in its own shape, keys in normal mode.
void expect_given_back(const PtyTerminal& t) {
  EXPECT_TRUE(same_modes(t.termios_before(), t.termios_now()));
  EXPECT_FALSE(t.alt_screen());
  EXPECT_TRUE(t.cursor_visible());
  EXPECT_TRUE(own_cursor_shape(t));
  EXPECT_FALSE(t.keypad_transmit());
}

// Starts the program and waits for the menu, or (in_editor) for the form
// of the first kind with "Zed" typed and the cursor shown. The cursor keys
// are in their application mode where the entry's smkx asks for it
// (cursor_keys); rxvt's asks only for the application keypad, never sent.
void open(PtyTerminal& t, bool in_editor, bool cursor_keys = true) {
  ASSERT_TRUE(t.wait_for([&] { return version_shown(t); }));
  if (in_editor) {
    send_script(t, "<open:join>Zed");
    ASSERT_TRUE(t.wait_for([&] { return t.contains("[Zed") && t.cursor_visible(); }));
  }
  t.settle(50);
  ASSERT_TRUE(t.alt_screen());
  ASSERT_EQ(t.keypad_transmit(), cursor_keys);
  ASSERT_EQ(t.cursor_visible(), in_editor) << "hidden in the menu, shown in the editor";
}

struct SignalCase {
  int sig;
  bool in_editor;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << sigabbrev_np(c.sig) << (c.in_editor ? " in the editor" : " in the menu");
}

class EndingSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(EndingSignal, GivesTheTerminalBackThenEndsAsTheSignalSays) {
  ScratchDir dir;
  PtyTerminal t(80, 25, XTERM_UTF8, dir.path);
  open(t, GetParam().in_editor);
  if (HasFatalFailure()) return;
  t.signal(GetParam().sig);
  int status = t.wait_exit();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), GetParam().sig);
  expect_given_back(t);
}

std::vector<SignalCase> ending_cases() {
  std::vector<SignalCase> cases;
  for (bool in_editor : {false, true}) {
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                    SIGXFSZ, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
      cases.push_back({sig, in_editor});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, ::testing::ValuesIn(ending_cases()), [](const auto& info) {
  return std::string(sigabbrev_np(info.param.sig)) + (info.param.in_editor ? "InEditor" : "InMenu");
});

// Every process of the group is stopped.
bool all_stopped(pid_t group) {
  int members = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(stat.substr(name_end + 2));
    char state = 0;
    long parent = 0, pgrp = 0;
    if (!(fields >> state >> parent >> pgrp) || pgrp != group) continue;
    if (state != 'T') return false;
    ++members;
  }
  return members > 0;
}

// The program under a job-control parent: run directly as the job, or by
// a script the job runs (the program then shares the script's group).
struct JobCase {
  const char* name;
  std::vector<std::string> command;
};

void PrintTo(const JobCase& c, std::ostream* os) { *os << c.name; }

// Stops the terminal's foreground job from outside, as kill -TSTP %1 does,
// and waits for the parent's report; the terminal is then given back.
void stop_the_job(PtyTerminal& t) {
  pid_t job = t.foreground_group();
  ASSERT_GT(job, 0);
  kill(-job, SIGTSTP);
  // A parent that takes the terminal back at once may print before the
  // program has given it back, and so on the alternate screen.
  ASSERT_TRUE(t.wait_for([&] {
    return t.output().find("[stopped]") != std::string::npos && !t.alt_screen() && all_stopped(job);
  })) << "the job stopped";
  t.settle(50);
  expect_given_back(t);
}

class StopUnderAShell : public ::testing::TestWithParam<JobCase> {};

TEST_P(StopUnderAShell, GivesTheTerminalBackAndTakesItAgain) {
  ScratchDir dir;
  PtyTerminal t(80, 25, XTERM_UTF8, dir.path, GetParam().command);
  open(t, true);
  if (HasFatalFailure()) return;
  stop_the_job(t);
  if (HasFatalFailure()) return;
  t.send("fg\n");
  ASSERT_TRUE(t.wait_for([&] { return t.alt_screen() && t.contains("[Zed") && t.cursor_visible(); }))
      << "repainted after the stop";
  t.settle(50);
  EXPECT_TRUE(t.keypad_transmit());
  EXPECT_EQ(t.cursor_row(), form_line_row(1));
  EXPECT_EQ(t.cursor_column(), ANSWER_COLUMN + 3);  // after "Zed"
  t.send("d");  // raw again: typed at once, no echo of its own
  ASSERT_TRUE(t.wait_for([&] { return t.contains("[Zedd"); }));
  t.send("\x1b");
  ASSERT_TRUE(t.wait_for([&] { return !t.contains("[Zedd"); }));
  EXPECT_EQ(quit_from_menu(t), 0);
  expect_given_back(t);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, StopUnderAShell,
    ::testing::Values(JobCase{"TheJob", {QV_JOB_PARENT, QV_BINARY}},
                      JobCase{"RunByAScript", {QV_JOB_PARENT, "/bin/sh", "-c", std::string(QV_BINARY) + "; :"}},
                      JobCase{"RunByAScriptTheShellTakesTheTerminalAtOnce",
                              {QV_JOB_PARENT, "--at-once", "/bin/sh", "-c", std::string(QV_BINARY) + "; :"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Giving the terminal back showed the cursor; in the menu it is hidden
// again once the program has the terminal again.
TEST(StopUnderAShellInTheMenu, TheCursorIsHiddenAgainAfterFg) {
  ScratchDir dir;
  PtyTerminal t(80, 25, XTERM_UTF8, dir.path, {QV_JOB_PARENT, QV_BINARY});
  open(t, false);
  if (HasFatalFailure()) return;
  stop_the_job(t);
  if (HasFatalFailure()) return;
  std::size_t stopped = t.output().size();
  t.send("fg\n");
  ASSERT_TRUE(t.wait_for([&] { return t.alt_screen() && version_shown(t); })) << "repainted after the stop";
  t.settle(50);
  EXPECT_FALSE(t.cursor_visible());
  EXPECT_NE(t.output().find("\x1b[?25l", stopped), std::string::npos);
  send_script(t, "<menu:dist>");
  ASSERT_TRUE(t.wait_for([&] { return second_kind_highlighted(t); }));
  EXPECT_FALSE(t.cursor_visible());
  EXPECT_EQ(quit_from_menu(t), 0);
  expect_given_back(t);
}

// How many times the program set the cursor's shape (DECSCUSR, CSI n SP
// q) to shape, or to any shape when shape is empty.
int shapes_sent(const PtyTerminal& t, const std::string& shape = "") {
  static const std::regex any("\x1b\\[[0-9]* q");
  int n = 0;
  for (std::sregex_iterator it(t.output().begin(), t.output().end(), any), end; it != end; ++it) {
    n += shape.empty() || it->str() == shape;
  }
  return n;
}

struct ShapeCase {
  const char* term;
  bool has_ss;  // the entry lists Ss
  bool cursor_keys = true;  // its smkx turns on the cursor-key mode
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.term; }

class CursorShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(CursorShape, ThePcsBlinkingUnderlineWhereTheEntryHasSsTheTerminalsOwnAfter) {
  ScratchDir dir;
  PtyTerminal t(80, 25, {{"TERM", GetParam().term}, {"LANG", "C.UTF-8"}}, dir.path);
  open(t, true, GetParam().cursor_keys);
  if (HasFatalFailure()) return;
  if (GetParam().has_ss) {
    EXPECT_EQ(t.cursor_shape(), VTERM_PROP_CURSORSHAPE_UNDERLINE);
    EXPECT_TRUE(t.cursor_blinking());
    EXPECT_EQ(shapes_sent(t, "\x1b[3 q"), 1);
  }
  t.send("\x1b");
  ASSERT_TRUE(t.wait_for([&] { return !t.contains("[Zed"); }));
  EXPECT_EQ(quit_from_menu(t), 0);
  expect_given_back(t);
  if (GetParam().has_ss) {
    EXPECT_EQ(shapes_sent(t, "\x1b[0 q"), 1);
  } else {
    EXPECT_EQ(shapes_sent(t), 0) << "no shape where the entry has no Ss";
    EXPECT_EQ(t.cursor_shape(), VTERM_PROP_CURSORSHAPE_BLOCK);
  }
}

INSTANTIATE_TEST_SUITE_P(Entries, CursorShape,
                         ::testing::Values(ShapeCase{"xterm-256color", true}, ShapeCase{"tmux-256color", true},
                                           ShapeCase{"screen", false},
                                           ShapeCase{"rxvt-unicode-256color", false, false}),
                         [](const auto& info) {
                           std::string name = info.param.term;
                           for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// Started as a session leader under a parent of another session, as under
// sshd, or by a script started so: its process group is orphaned.
class StopWhereNothingCouldContinueIt : public ::testing::TestWithParam<JobCase> {};

TEST_P(StopWhereNothingCouldContinueIt, TheProgramCarriesOnWithTheTerminal) {
  ScratchDir dir;
  PtyTerminal t(80, 25, XTERM_UTF8, dir.path, GetParam().command);
  open(t, false);
  if (HasFatalFailure()) return;
  std::size_t before = t.output().size();
  kill(-t.foreground_group(), SIGTSTP);
  t.settle(50);
  pid_t program = t.foreground_group();
  double cpu_before = t.cpu_seconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(t.cpu_seconds() - cpu_before, 0.05) << "idle again, not spinning";
  EXPECT_GT(program, 0);
  send_script(t, "<menu:dist>");
  ASSERT_TRUE(t.wait_for([&] { return second_kind_highlighted(t); })) << "still running, still reading keys";
  EXPECT_TRUE(t.alt_screen());
  EXPECT_TRUE(version_shown(t)) << "the screen intact";
  EXPECT_EQ(t.output().find("\x1b[?1049l", before), std::string::npos) << "the terminal was never let go";
  EXPECT_EQ(quit_from_menu(t), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Orphans, StopWhereNothingCouldContinueIt,
    ::testing::Values(JobCase{"SessionLeader", {QV_BINARY}},
                      JobCase{"RunByAScript", {"/bin/sh", "-c", std::string(QV_BINARY) + "; :"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The system call the process is blocked in, or -1.
long blocked_in(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long call = -1;
  in >> call;
  return call;
}

TEST(StalledTerminal, OneTermEndsTheProgramWithinASecond) {
  ScratchDir dir;
  PtyTerminal t(80, 25, XTERM_UTF8, dir.path);
  open(t, false);
  if (HasFatalFailure()) return;
  // Nobody reads the terminal any more; each resize asks for a whole new
  // screen, until the output has backed up and the program waits in write.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (int i = 0; blocked_in(t.pid()) != SYS_write; ++i) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the output never backed up";
    t.resize(80 + i % 2, 25);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(blocked_in(t.pid()), SYS_write);
  auto start = std::chrono::steady_clock::now();
  t.signal(SIGTERM);
  int status = t.wait_exit(1000, false);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_NE(status, -1) << "one SIGTERM did not end it within a second";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_LT(seconds, 1.0);
  EXPECT_TRUE(same_modes(t.termios_before(), t.termios_now())) << "the modes come back all the same";
}

}  // namespace
