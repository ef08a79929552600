// Bad input, faults and load on the real terminal device: every code on
// the screen, crashes, hang-ups, resize storms and many visitors at once.

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "console.h"
#include "glyphs.h"
#include "content.h"
#include "pty_steps.h"
#include "steps.h"
#include "render.h"

namespace {

// Runs either the program itself or a small probe on a pseudo-terminal and checks what is left
// after trouble: the screen, the exit status, the terminal's modes and the saved files. Three
// tests use the probe for things it can be told to do (codes, segv, oom); the other three drive
// the program through its menu and form. Each test waits for a text on the screen before it sends
// the next key, because a key sent too early could land on the wrong screen. The fatal checks
// guard the steps that follow them.
const std::string ENTER = "\r";
const std::string DOWN = "\x1b[B";

// Removes the device's own escape sequences; fails on anything malformed.
std::string text_without_sequences(const std::string& out) {
  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] != '\x1b') {
      text.push_back(out[i]);
      continue;
    }
    // EXPECT only records the failure, so the break below is still needed to keep from reading
    // past the end.
    EXPECT_LT(i + 1, out.size()) << "a sequence cut off at the end";
    if (i + 1 >= out.size()) break;
    char kind = out[i + 1];
    if (kind == '[') {
      // Skips the parameter and intermediate bytes (0x20 to 0x3F) to reach the final byte. For ESC
      // [ ? 2 5 l at 0, j runs from 2 to 5, i becomes 5, and the loop's own step goes on to the
      // byte after the l.
      std::size_t j = i + 2;
      while (j < out.size() && static_cast<unsigned char>(out[j]) >= 0x20 && static_cast<unsigned char>(out[j]) < 0x40) ++j;
      EXPECT_TRUE(j < out.size() && out[j] >= 0x40 && out[j] <= 0x7E) << "a malformed CSI at " << i;
      i = j;
    } else if (kind == '(' || kind == ')') {
      // A character set choice has three bytes, such as ESC ( B: two are skipped here, the third
      // by the loop's step.
      i += 2;
    } else {
      EXPECT_NE(std::string("=>78").find(kind), std::string::npos) << "ESC " << kind << " at " << i;
      i += 1;
    }
  }
  return text;
}

TEST(Robustness, EveryCodeInEveryAttributeShowsItsGlyphAndNoControl) {
  ScratchDir dir;
  PtyTerminal t(80, 25, XTERM_UTF8, dir.path, {QV_PROBE, "codes"});
  // The probe puts code 1 in column 2 of row 1, so this glyph shows that drawing has begun;
  // settling then lets the rest arrive.
  ASSERT_TRUE(t.wait_for([&] { return t.cell(2, 1).text == U"\u263A"; }));
  t.settle();
  std::uint8_t code = 0;  // as the probe fills the screen
  for (int r = 1; r <= SCREEN_ROWS; ++r) {
    // The code is one byte and wraps from 255 to 0, in step with the probe's loops. The attribute
    // wraps too: code 37 gives 259, which is attribute 3.
    for (int c = 1; c <= SCREEN_COLUMNS; ++c, ++code) {
      ASSERT_EQ(wrong_cell(t, c, r, code, static_cast<std::uint8_t>(7 * code)), "");
    }
  }
  std::string text = text_without_sequences(t.output());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    ASSERT_FALSE(b < 0x20 && b != '\r' && b != '\n' && b != '\b') << "C0 control " << int{b} << " at " << i;
    ASSERT_NE(b, 0x7F);
    // In UTF-8 the C1 controls U+0080 to U+009F are C2 80 to C2 9F, so a C2 must be followed by A0
    // or more.
    if (b == 0xC2 && i + 1 < text.size()) {
      ASSERT_GE(static_cast<unsigned char>(text[i + 1]), 0xA0) << "a C1 control at " << i;
    }
  }
  t.send("x");
  EXPECT_EQ(WEXITSTATUS(t.wait_exit()), 0);
}

TEST(Robustness, CrashGivesTheTerminalBack) {
  ScratchDir dir;
  PtyTerminal t(80, 25, XTERM_UTF8, dir.path, {QV_PROBE, "segv"});
  ASSERT_TRUE(t.wait_for([&] { return t.contains("probe"); }));
  // Checked before the key, so that finding the main screen afterwards proves the crash path
  // switched back.
  EXPECT_TRUE(t.alt_screen());
  t.send("x");
  int status = t.wait_exit();
  // The process must die of the signal itself, not exit with a code, so that its parent still sees
  // a crash.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_TRUE(same_modes(t.termios_before(), t.termios_now()));
  EXPECT_FALSE(t.alt_screen());
  EXPECT_TRUE(t.cursor_visible());
}

TEST(Robustness, OutOfMemoryGivesTheTerminalBackThenSaysSo) {
  ScratchDir dir;
  PtyTerminal t(80, 25, XTERM_UTF8, dir.path, {QV_PROBE, "oom"});
  ASSERT_TRUE(t.wait_for([&] { return t.contains("probe"); }));
  t.send("x");
  int status = t.wait_exit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 203);
  EXPECT_TRUE(same_modes(t.termios_before(), t.termios_now()));
  EXPECT_FALSE(t.alt_screen());
  // Read with the main screen showing: a message written before the switch back would have gone
  // with the alternate screen.
  EXPECT_TRUE(t.contains("quorvane-apply: out of memory"));
}

TEST(Robustness, HungUpTerminalEndsTheProgramWithoutSpinning) {
  for (bool in_editor : {false, true}) {
    ScratchDir dir;
    PtyTerminal t(80, 25, XTERM_UTF8, dir.path);
    ASSERT_TRUE(t.wait_for([&] { return t.contains(start_text()); }));
    if (in_editor) {
      t.send(ENTER);
      ASSERT_TRUE(t.wait_for([&] { return t.contains(form_text(KIND_JOIN)); }));
    }
    t.hang_up();
    int status = t.wait_exit(5000);
    ASSERT_NE(status, -1) << "still running after the hang-up";
    // User and system time together. The time to exit alone would not show a program that kept
    // retrying a dead terminal in a busy loop.
    double cpu = static_cast<double>(t.usage().ru_utime.tv_sec + t.usage().ru_stime.tv_sec) +
                 static_cast<double>(t.usage().ru_utime.tv_usec + t.usage().ru_stime.tv_usec) / 1e6;
    EXPECT_LT(cpu, 0.5) << "CPU seconds";
  }
}

TEST(Robustness, ResizeStormLosesNoKeystroke) {
  ScratchDir dir;
  PtyTerminal t(80, 25, XTERM_UTF8, dir.path);
  ASSERT_TRUE(t.wait_for([&] { return t.contains(start_text()); }));
  t.send(ENTER);
  ASSERT_TRUE(t.wait_for([&] { return t.contains(form_text(KIND_JOIN)); }));
  // A fixed seed repeats the same sizes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string typed[FORM_LINE_COUNT + 1];
  int line = 1;
  int big = 0, small = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) {
    bool fits = random() % 3 != 0;
    // Sizes that fit are 80 to 119 by 25 to 44; the others are 40 to 79 by 10 to 24, too small
    // both ways.
    int columns = fits ? 80 + static_cast<int>(random() % 40) : 40 + static_cast<int>(random() % 40);
    int rows = fits ? 25 + static_cast<int>(random() % 20) : 10 + static_cast<int>(random() % 15);
    t.resize(columns, rows);
    (fits ? big : small)++;
    if (!fits) continue;
    // A key typed while the screen is big enough; wait for it to show
    // before the next resize, so that it was typed at a size that fits.
    char ch = static_cast<char>('a' + i % 26);
    typed[line] += ch;
    t.send(std::string(1, ch));
    // The whole line so far is looked for, so a key lost or out of order fails at once.
    std::string expected = "[" + typed[line];
    ASSERT_TRUE(t.wait_for([&] { return t.contains(expected); }))
        << "key " << i << " lost at " << columns << "x" << rows << ": " << t.row_text(form_line_row(line)) << "/"
        << t.row_text(1);
    if (typed[line].size() == 30 && line < FORM_LINE_COUNT) {
      t.send(ENTER);
      ++line;
      // Without this wait the next key could be typed before the cursor has moved to the new line.
      ASSERT_TRUE(t.wait_for([&] { return t.cursor_row() == form_line_row(line); }));
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "[ storm    ] " << big + small << " resizes (" << small << " too small) in " << seconds << " s\n";
  // The storm may have ended on a size that is too small, where the form could not be finished.
  t.resize(80, 25);
  ASSERT_TRUE(t.wait_for([&] { return t.contains(start_text()); }));
  send_script(t, "<line:last><Enter>");
  ASSERT_TRUE(t.wait_for([&] { return t.contains("Thanks for applying!"); }));
  std::ifstream in(dir.path + "/" + typed[1].substr(0, 3) + "-join.qrv", std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(file.size(), 2025u);
  for (int l = 1; l <= line; ++l) {
    // Reads one byte past the answer. A doubled last key passes the screen check, since "[ab" is
    // also found in "[abb", but here it would stand where 0xFA is expected.
    EXPECT_EQ(answer_in_file(file, l, typed[l].size() + 1), typed[l] + "\xFA") << "line " << l << ": no key doubled";
  }
}

TEST(Robustness, HundredVisitorsAtOnce) {
  constexpr int VISITORS = 100;
  std::vector<std::unique_ptr<ScratchDir>> dirs;
  std::vector<std::unique_ptr<PtyTerminal>> ts;
  // All are started before any is waited for, and each later stage is a loop of its own, so all
  // the visitors are in the program together.
  for (int v = 0; v < VISITORS; ++v) {
    dirs.push_back(std::make_unique<ScratchDir>());
    ts.push_back(std::make_unique<PtyTerminal>(80, 25, XTERM_UTF8, dirs.back()->path));
  }
  auto alias = [](int v) {
    // Gives each visitor a different three-letter name, which also names the saved file: 27 gives
    // "vbb", 99 gives "vdv".
    const char name[] = {'v', static_cast<char>('a' + v / 26), static_cast<char>('a' + v % 26), '\0'};
    return std::string(name);
  };
  for (int v = 0; v < VISITORS; ++v) {
    ASSERT_TRUE(ts[v]->wait_for([&] { return ts[v]->contains(start_text()); })) << v;
    ts[v]->send(ENTER);
  }
  for (int v = 0; v < VISITORS; ++v) {
    ASSERT_TRUE(ts[v]->wait_for([&] { return ts[v]->contains(form_text(KIND_JOIN)); })) << v;
    send_script(*ts[v], alias(v) + "<Down>visitor " + std::to_string(v) + "<line:last><Enter>");
  }
  long max_rss_kb = 0;
  double cpu = 0;
  for (int v = 0; v < VISITORS; ++v) {
    ASSERT_TRUE(ts[v]->wait_for([&] { return ts[v]->contains("Thanks for applying!"); })) << v;
    ts[v]->send("x");
  }
  for (int v = 0; v < VISITORS; ++v) {
    ASSERT_TRUE(ts[v]->wait_for([&] { return menu_shown(*ts[v]); })) << v;
    ts[v]->send("\x1b");
  }
  for (int v = 0; v < VISITORS; ++v) {
    ASSERT_TRUE(ts[v]->wait_for([&] { return ts[v]->contains("Quorvane 1997"); })) << v;
    // Taken on the closing screen, before the key that ends the run.
    max_rss_kb = std::max(max_rss_kb, ts[v]->peak_memory_kb());
    ts[v]->send("x");
  }
  for (int v = 0; v < VISITORS; ++v) {
    int status = ts[v]->wait_exit();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << v << " " << status;
    const rusage& u = ts[v]->usage();
    cpu += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    std::ifstream in(dirs[v]->path + "/" + alias(v) + "-join.qrv", std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size(), 2025u) << v;
    std::string answer = "visitor " + std::to_string(v);
    // The number in the answer differs for each visitor, so a file holding another visitor's
    // application would fail.
    EXPECT_EQ(answer_in_file(file, 2, answer.size()), answer) << v;
    EXPECT_EQ(answer_in_file(file, 1, 3), alias(v)) << v;
  }
  std::cout << "[ visitors ] " << VISITORS << " saved; CPU per visitor " << 1000 * cpu / VISITORS
            << " ms, peak memory per visitor at most " << max_rss_kb << " kB\n";
}

}  // namespace
