// The keyboard end to end: what terminals send for the keypad, modified and
// PC-only keys, a long paste in one write, the lone Esc's delay, and the
// terminal's modes while the program reads keys.

#include <termios.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "content.h"
#include "key_decoder.h"
#include "keypad_codes.h"
#include "pty_steps.h"

namespace {

// Builds the base variables first and then assigns extra over them, so an entry with a known name
// replaces its value and a new name is added: TERM=screen takes the place of xterm-256color, while
// ESCDELAY=400 joins the three.
std::map<std::string, std::string> environment(std::map<std::string, std::string> extra = {}) {
  std::map<std::string, std::string> env = {{"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}, {"PATH", "/usr/bin:/bin"}};
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

// Reads bytes unchanged, so CR LF and codes above 0x7f survive for comparison. A file that cannot
// be opened gives an empty string, which the callers' checks of size or content then report.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Keyboard, KeypadInTransmitModeTypesItsCharactersUnderScreen) {
  ScratchDir dir;
  PtyTerminal t(80, 25, environment({{"TERM", "screen"}}), dir.path);
  ASSERT_TRUE(t.wait_for([&] { return menu_shown(t); }));
  t.send("\r");
  ASSERT_TRUE(t.wait_for([&] { return t.contains(form_text(KIND_JOIN)); }));
  // Keypad 1 8 2 + . / * - 0 9 = as screen sends them.
  t.send("\x1bOq\x1bOx\x1bOr\x1bOk\x1bOn\x1bOo\x1bOj\x1bOm\x1bOp\x1bOy\x1bOX");
  // The opening bracket is part of the match, so the eleven characters must stand at the very
  // start of the field, in the order sent.
  ASSERT_TRUE(t.wait_for([&] { return t.contains("[182+./*-09="); })) << t.row_text(13);
  EXPECT_EQ(t.cursor_row(), form_line_row(1)) << "keypad 8 and 2 are digits here, not Up and Down";
}

// The application keypad is never turned on, the cursor-key mode is; then
// every emulator's keypad arrows move the highlight and the form's line,
// its Enter enters, and none of its keys types anything into a field.
TEST(Keyboard, EachEmulatorsKeypadMovesAndTypesNothing) {
  ScratchDir dir;
  PtyTerminal t(80, 25, environment(), dir.path);
  ASSERT_TRUE(t.wait_for([&] { return menu_shown(t); }));
  // Both checks search all output since the start, and rely on the wait above: once the menu is
  // up, the start-up sequences have been received.
  EXPECT_EQ(t.output().find("\x1b="), std::string::npos) << "the application keypad";
  EXPECT_NE(t.output().find("\x1b[?1h"), std::string::npos) << "the cursor-key mode";
  // Code 1 moves down and code 0 back up, so each emulator leaves the highlight where the next one
  // expects it. Waiting between the two matters: sent together, they would end on the same kind
  // even if both were ignored.
  for (const EmulatorKeypad& e : EMULATOR_KEYPADS) {
    t.send(std::string(e.codes[1]));
    ASSERT_TRUE(t.wait_for([&] { return highlighted_kind(t) == KIND_JOIN + 1; })) << e.emulator;
    t.send(std::string(e.codes[0]));
    ASSERT_TRUE(t.wait_for([&] { return highlighted_kind(t) == KIND_JOIN; })) << e.emulator;
  }
  t.send("\r");
  ASSERT_TRUE(t.wait_for([&] { return t.contains(form_text(KIND_JOIN)); }));
  for (const EmulatorKeypad& e : EMULATOR_KEYPADS) {
    std::string keys;
    for (std::size_t i = 2; i < KEYPAD_KEYS.size(); ++i) keys += e.codes[i];  // Left .. Enter
    t.send(keys);
    ASSERT_TRUE(t.wait_for([&] { return highlighted_line(t.screen_shot()) == 2; })) << e.emulator;
    t.send(std::string(e.codes[0]));
    ASSERT_TRUE(t.wait_for([&] { return highlighted_line(t.screen_shot()) == 1; })) << e.emulator;
  }
  send_script(t, "Z<line:last><Enter>");
  ASSERT_TRUE(t.wait_for([&] { return t.contains("Thanks for applying!"); }));
  std::string file = read_file(dir.path + "/Z-join.qrv");
  // 0xfa is the byte the file holds where nothing was typed. Finding it right after Z, and first
  // on every other line, proves that no keypad key left a character behind.
  EXPECT_EQ(answer_in_file(file, 1, 2), "Z\xfa");
  for (int line = 2; line <= FORM_LINE_COUNT; ++line) EXPECT_EQ(answer_in_file(file, line, 1), "\xfa") << line;
}

TEST(Keyboard, ModifiedArrowsMoveTheHighlightAndPcKeysEndTheWaits) {
  ScratchDir dir;
  PtyTerminal t(80, 25, environment(), dir.path);
  ASSERT_TRUE(t.wait_for([&] { return menu_shown(t); }));
  t.send("\x1b[1;2B");  // Shift+Down
  ASSERT_TRUE(t.wait_for([&] { return highlighted_kind(t) == KIND_JOIN + 1; }));
  t.send("\x1b[1;2A");  // Shift+Up
  ASSERT_TRUE(t.wait_for([&] { return highlighted_kind(t) == KIND_JOIN; }));
  // The shell's waits take any key: F12, and Alt+x (Esc and x at once),
  // which is one key, not Esc followed by x.
  t.send("\r");
  ASSERT_TRUE(t.wait_for([&] { return t.contains(form_text(KIND_JOIN)); }));
  send_script(t, "<line:last><Enter>");  // Enter on the last line with no alias
  ASSERT_TRUE(t.wait_for([&] { return t.contains("You did something wrong..."); }));
  t.send("\x1b[24~");
  // Waits for the message to go as well as for the menu, so the keys that follow cannot be sent
  // while the error is still up.
  ASSERT_TRUE(t.wait_for([&] { return menu_shown(t) && !t.contains("You did something wrong..."); }));
  send_script(t, "<menu:closing>");
  ASSERT_TRUE(t.wait_for([&] { return highlighted_kind(t) == KIND_QUIT; }));
  t.send("\r");
  ASSERT_TRUE(t.wait_for([&] { return t.contains("so you finally decided to quit..."); }));
  t.send("\x1bx");
  int status = t.wait_exit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(t.alt_screen());
}

TEST(Keyboard, EveryAnswerPastedInOneWriteArrivesWhole) {
  ScratchDir dir;
  PtyTerminal t(80, 25, environment(), dir.path);
  ASSERT_TRUE(t.wait_for([&] { return menu_shown(t); }));
  t.send("\r");
  ASSERT_TRUE(t.wait_for([&] { return t.contains(form_text(KIND_JOIN)); }));
  t.settle(50);
  std::string paste;
  std::vector<std::string> answers;
  for (int i = 1; i <= FORM_LINE_COUNT; ++i) {
    std::string answer = "Answer " + std::to_string(i) + " " + std::string(26, static_cast<char>('a' + i));
    answers.push_back(answer.substr(0, answer_room(i) - 1));
    paste += answers.back() + "\r";
  }
  // Guards the test itself: a paste that fitted in the queue would not show what happens when it
  // is full.
  ASSERT_GT(paste.size(), static_cast<std::size_t>(KeyDecoder::QUEUE_CAPACITY)) << "more keys than the decoder holds";
  t.send(paste);
  ASSERT_TRUE(t.wait_for([&] { return t.contains("Thanks for applying!"); })) << t.row_text(17);
  std::string file = read_file(dir.path + "/Ans-join.qrv");
  // 25 rows of 79 characters, each with CR LF: 25 * 81 = 2025.
  ASSERT_EQ(file.size(), 2025u);
  for (int i = 1; i <= FORM_LINE_COUNT; ++i) {
    EXPECT_EQ(answer_in_file(file, i, answers[i - 1].size()), answers[i - 1]) << "line " << i;
  }
}

// Milliseconds from sending Esc on the menu until the exit screen is seen, so drawing time is
// included; -1 when either screen fails to appear.
int esc_acts_after_ms(const std::map<std::string, std::string>& env) {
  ScratchDir dir;
  PtyTerminal t(80, 25, env, dir.path);
  if (!t.wait_for([&] { return menu_shown(t); })) return -1;
  // Lets the menu's output finish first, so that it is not counted in the measured time.
  t.settle(50);
  auto start = std::chrono::steady_clock::now();
  t.send("\x1b");
  if (!t.wait_for([&] { return t.contains("Quorvane 1997"); }, 5000)) return -1;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return static_cast<int>(ms.count());
}

TEST(Keyboard, ALoneEscActsAfterItsDelay) {
  int unset = esc_acts_after_ms(environment());
  // Needed before the upper bound, since a failed run's -1 would pass as less than 500.
  ASSERT_GE(unset, 0);
  EXPECT_LT(unset, 500) << "a lone Esc acts well under a second";
  int set = esc_acts_after_ms(environment({{"ESCDELAY", "400"}}));
  ASSERT_GE(set, 0);
  // Both clocks count whole milliseconds, so a wait of 400 ms may read 399.
  EXPECT_GE(set, 399) << "ESCDELAY=400 makes Esc wait 400 ms";
}

TEST(Keyboard, RawModesWhileTheMenuIsUp) {
  ScratchDir dir;
  PtyTerminal t(80, 25, environment(), dir.path);
  ASSERT_TRUE(t.wait_for([&] { return menu_shown(t); }));
  termios m = t.termios_now();
  // With OPOST off the terminal does not turn a newline into CR LF; with ICANON off keys arrive
  // without waiting for Enter.
  EXPECT_FALSE(m.c_oflag & OPOST);
  EXPECT_FALSE(m.c_lflag & ICANON);
  EXPECT_FALSE(m.c_lflag & ECHO);
  // ISIG off lets Ctrl-C and Ctrl-Z arrive as bytes, and IXON off does the same for Ctrl-S and
  // Ctrl-Q.
  EXPECT_FALSE(m.c_lflag & ISIG);
  EXPECT_FALSE(m.c_iflag & IXON);
  EXPECT_EQ(quit_from_menu(t), 0);
  // Compared only after the program has ended, because the modes differ while the menu is up.
  EXPECT_TRUE(same_modes(t.termios_before(), t.termios_now()));
}

}  // namespace
