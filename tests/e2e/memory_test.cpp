// Memory running out in the real program: wherever an allocation fails
// after start-up, and under a small address-space limit, the terminal is
// given back, one line says so, and the status is 203.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <functional>

#include "pty_terminal.h"
#include "steps.h"

namespace {

const std::string ESC = "\x1b";

// A visit that touches every screen: the menu, the about panel, the
// roster, a form typed, saved and a second save over it, the closing
// screen. Each step waits for its screen or for the program's end;
// returns the exit status as from waitpid, or -1 if it hung.
int visit(PtyTerminal& t) {
  int status = -1;
  auto step = [&](const std::string& keys, const std::string& shown) {
    if (status != -1) return;
    if (!keys.empty()) t.send(keys);
    bool done = t.wait_for([&] { return t.contains(shown) || (status = t.wait_exit(0)) != -1; }, 5000);
    if (!done) status = t.wait_exit(2000);
  };
  step("", start_text());
  step("\x1bOP", "credits:");  // F1: the about panel
  step(ESC, "I seriously");
  step(terminal_keys("<open:roster>"), "Members:");
  step(ESC, "I seriously");
  step(terminal_keys("<open:join>Zed<Down>22 in 1975"), "[22 in 1975");
  step(terminal_keys("<line:last><Enter>"), "Thanks for applying!");
  step("x", "I seriously");
  step(terminal_keys("<Enter>Zed<line:last><Enter>"), "Thanks for applying!");
  step("x", "I seriously");
  step(ESC, "Quorvane 1997");
  if (status == -1) {
    t.send("x");
    status = t.wait_exit();
  }
  return status;
}

TEST(OutOfMemory, EveryAllocationAfterStartUpThatFailsEndsWith203AndTheTerminalBack) {
  if (std::string(QV_FAILING_NEW).empty()) GTEST_SKIP() << "no failing allocator under the sanitizers";
  std::map<std::string, std::string> env = XTERM_UTF8;
  ScratchDir counting_dir;
  PtyTerminal counting(80, 25, env, counting_dir.path, {QV_FAILING_NEW});
  int status = visit(counting);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::size_t at = counting.output().find("allocations: ");
  ASSERT_NE(at, std::string::npos);
  long total = std::stol(counting.output().substr(at + 13));
  ASSERT_GT(total, 0);
  std::cout << "[ memory   ] " << total << " allocations after start-up in the visit\n";
  for (long n = 1; n <= total; ++n) {
    env["QV_FAIL_ALLOCATION"] = std::to_string(n);
    ScratchDir dir;
    PtyTerminal t(80, 25, env, dir.path, {QV_FAILING_NEW});
    int s = visit(t);
    ASSERT_NE(s, -1) << "allocation " << n << ": hung";
    // A visit may allocate a little differently from run to run (keys
    // arrive in other pieces); one that failed none ended normally.
    if (WIFEXITED(s) && WEXITSTATUS(s) == 0 && t.output().find("allocations: ") != std::string::npos) continue;
    ASSERT_TRUE(WIFEXITED(s)) << "allocation " << n << ": status " << s;
    EXPECT_EQ(WEXITSTATUS(s), 203) << "allocation " << n;
    EXPECT_TRUE(t.contains("quorvane-apply: out of memory")) << "allocation " << n;
    EXPECT_TRUE(same_modes(t.termios_before(), t.termios_now())) << "allocation " << n;
    EXPECT_FALSE(t.alt_screen()) << "allocation " << n;
    EXPECT_TRUE(t.cursor_visible()) << "allocation " << n;
    EXPECT_FALSE(t.keypad_transmit()) << "allocation " << n;
  }
}

}  // namespace

namespace {

TEST(OutOfMemory, UnderASmallAddressSpaceLimitEndsWith203AndTheTerminalBack) {
#if QV_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit under a small address-space limit";
#endif
  // From a limit too small to load the program up to one it runs in: each
  // run in between ends as memory running out does.
  int ran_out = 0;
  for (long limit = 2'000'000; limit <= 12'000'000; limit += 50'000) {
    ScratchDir dir;
    PtyTerminal t(80, 25, XTERM_UTF8, dir.path, {"/usr/bin/prlimit", "--as=" + std::to_string(limit), QV_BINARY});
    int status = -1;
    bool runs = t.wait_for([&] { return t.contains(start_text()) || (status = t.wait_exit(0)) != -1; });
    ASSERT_TRUE(runs) << limit << ": hung";
    if (status == -1) {
      EXPECT_EQ(quit_from_menu(t), 0);
      break;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) continue;  // too small to load at all
    ++ran_out;
    ASSERT_TRUE(WIFEXITED(status)) << limit << ": status " << status << "\n" << t.output();
    EXPECT_EQ(WEXITSTATUS(status), 203) << limit << "\n" << t.output();
    EXPECT_TRUE(t.contains("quorvane-apply: out of memory")) << limit;
    EXPECT_TRUE(same_modes(t.termios_before(), t.termios_now())) << limit;
    EXPECT_FALSE(t.alt_screen()) << limit;
    EXPECT_TRUE(t.cursor_visible()) << limit;
  }
  EXPECT_GT(ran_out, 0) << "no limit between loading and running";
  std::cout << "[ memory   ] " << ran_out << " limits between loading and running\n";
}

}  // namespace
