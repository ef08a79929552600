// What each terminal and locale is shown end to end: colour by lightness
// without colour, direct colour, line drawing outside UTF-8, a UTF-8 locale
// the machine lacks, a Latin-1 locale (file name included), and the checks
// on the terminal before anything is drawn.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "console.h"
#include "content.h"
#include "pty_steps.h"

namespace {

struct MonoCase {
  // Becomes the end of the test's name, where GoogleTest takes only letters, digits and
  // underscores.
  const char* name;
  std::map<std::string, std::string> env;
};

class WithoutColour : public ::testing::TestWithParam<MonoCase> {};

// Without colour, bold alone tells the chosen menu line from the others, so it has to move with
// the highlight and leave the old line.
TEST_P(WithoutColour, TheHighlightIsBoldAndTheRestPlain) {
  ScratchDir dir;
  PtyTerminal t(80, 25, GetParam().env, dir.path);
  ASSERT_TRUE(t.wait_for([&] { return menu_shown(t); }));
  t.settle(50);
  PtyCell highlight = menu_cell(t, KIND_JOIN), normal = menu_cell(t, KIND_DIST);
  EXPECT_TRUE(highlight.bold);
  EXPECT_FALSE(normal.bold);
  EXPECT_EQ(highlight.fg, -1) << "no colour sent";
  t.send("\x1b[B");
  // Both cells are tested in one condition, so a half-finished redraw, with both lines bold or
  // neither, does not end the wait.
  ASSERT_TRUE(t.wait_for([&] { return menu_cell(t, KIND_DIST).bold && !menu_cell(t, KIND_JOIN).bold; }));
  EXPECT_EQ(quit_from_menu(t), 0);
}

// The two cases lose colour by different routes: one terminal has colours but NO_COLOR is set and
// not empty, the other's terminfo entry offers none.
INSTANTIATE_TEST_SUITE_P(
    Terminals, WithoutColour,
    ::testing::Values(MonoCase{"NoColor", {{"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}, {"NO_COLOR", "1"}}},
                      MonoCase{"Vt100", {{"TERM", "vt100"}, {"LANG", "C.UTF-8"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Colour, EmptyNoColorLeavesColoursOnAndTruecolorSendsTheVgaValues) {
  ScratchDir dir;
  PtyTerminal plain(80, 25, {{"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}, {"NO_COLOR", ""}}, dir.path);
  ASSERT_TRUE(plain.wait_for([&] { return menu_shown(plain); }));
  plain.settle(50);
  // Entry 87 of the 256-colour palette is 16 + 36*1 + 6*5 + 5, which is red 95 with green and blue
  // 255, close to VGA's light cyan 0x55FFFF.
  EXPECT_EQ(menu_cell(plain, KIND_JOIN).fg, 87);
  PtyTerminal direct(80, 25, {{"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}, {"COLORTERM", "truecolor"}},
                     dir.path);
  ASSERT_TRUE(direct.wait_for([&] { return menu_shown(direct); }));
  direct.settle(50);
  // Here -2 marks a colour sent as direct RGB instead of a palette number; the value itself is
  // then read from fg_rgb.
  EXPECT_EQ(menu_cell(direct, KIND_JOIN).fg, -2);
  EXPECT_EQ(menu_cell(direct, KIND_JOIN).fg_rgb, 0x55FFFFu);
  EXPECT_EQ(menu_cell(direct, KIND_DIST).fg_rgb, 0x5555FFu);
  EXPECT_EQ(menu_cell(direct, KIND_DIST).bg_rgb, 0x000000u);
  EXPECT_EQ(quit_from_menu(plain), 0);
  EXPECT_EQ(quit_from_menu(direct), 0);
}

TEST(LineDrawing, ScreenInTheCLocaleShowsShadesNotLetters) {
  ScratchDir dir;
  PtyTerminal t(80, 25, {{"TERM", "screen"}, {"LANG", "C"}}, dir.path);
  ASSERT_TRUE(t.wait_for([&] { return menu_shown(t); }));
  t.settle(50);
  for (char ch : t.output()) ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << "no UTF-8 in the C locale";
  // libvterm draws only the VT100's own graphics, so the shades (a) are what
  // it can check here: drawn from the line-drawing set, not as letters.
  int shades = 0;
  for (int r = 1; r <= 10; ++r) {
    for (int c = 1; c <= 80; ++c) {
      std::uint8_t code = cell_char(start_screen, c, r);
      // Codes 0xB1 and 0xB2 are both expected as the one checkerboard of the line-drawing set,
      // U+2592. Were the character set not switched, the cell would show the letter a.
      if (code != 0xB1 && code != 0xB2) continue;
      ++shades;
      ASSERT_EQ(t.cell(c, r).text, U"\u2592") << c << "," << r;
    }
  }
  // Guards against an empty pass: with no shades in these rows, the loop above would compare
  // nothing.
  EXPECT_GT(shades, 20);
  EXPECT_EQ(quit_from_menu(t), 0);
}

// The system has no xx_YY locale to load, so the name's UTF-8 suffix is the only sign of the
// encoding. Comparing whole rows, code and attribute, also catches text shifted by a wrongly
// decoded character.
TEST(Locale, AUtf8LocaleTheMachineLacksStillGivesUtf8) {
  ScratchDir dir;
  PtyTerminal t(80, 25, {{"TERM", "xterm-256color"}, {"LANG", "xx_YY.UTF-8"}}, dir.path);
  ASSERT_TRUE(t.wait_for([&] { return menu_shown(t); }));
  t.settle(50);
  for (int c = 1; c <= 80; ++c) {
    for (int r : {1, 2, 25}) {
      ASSERT_EQ(wrong_cell(t, c, r, cell_char(start_screen, c, r), cell_attr(start_screen, c, r)), "");
    }
  }
  EXPECT_EQ(quit_from_menu(t), 0);
}

TEST(Locale, Latin1WritesItsOwnBytesAndNamesTheFileInLatin1) {
  if (std::system("command -v localedef >/dev/null 2>&1") != 0 ||
      !std::filesystem::exists("/usr/share/i18n/charmaps/ISO-8859-1.gz")) {
    GTEST_SKIP() << "localedef or its charmaps (Debian package locales) are missing";
  }
  ScratchDir locales;
  ScratchDir dir;
  std::string make = "localedef -c -i en_US -f ISO-8859-1 " + locales.path + "/en_US.ISO-8859-1 >/dev/null 2>&1";
  // The status is not tested because localedef can return nonzero for warnings after writing the
  // locale. Whether its directory exists decides instead.
  [[maybe_unused]] int made = std::system(make.c_str());
  ASSERT_TRUE(std::filesystem::exists(locales.path + "/en_US.ISO-8859-1")) << make;
  // LOCPATH points the C library at the scratch directory, where the locale's directory has to
  // bear the same name as LANG.
  PtyTerminal t(80, 25, {{"TERM", "xterm"}, {"LANG", "en_US.ISO-8859-1"}, {"LOCPATH", locales.path}}, dir.path);
  ASSERT_TRUE(t.wait_for([&] { return menu_shown(t); }));
  t.send("\r");
  ASSERT_TRUE(t.wait_for([&] { return t.contains(form_text(KIND_JOIN)); }));
  t.send("Zo\xeb");  // ë, as a Latin-1 terminal sends it
  // The first Enter ends the alias and the others leave the remaining lines empty, one for each
  // line of the form.
  t.send(repeat("\r", FORM_LINE_COUNT));
  ASSERT_TRUE(t.wait_for([&] { return t.contains("Thanks for applying!"); }));
  t.settle(50);
  const std::string& out = t.output();
  // The sequence ESC [ n b repeats the character before it n times, so one dot is written and the
  // rest repeated: a room of 40 would give a count of 39.
  EXPECT_NE(out.find("\xb7\x1b[" + std::to_string(answer_room(1) - 1) + "b"), std::string::npos) << "the form's dots as Latin-1's middle dot, repeated";
  EXPECT_NE(out.find("Zo\xeb-join.qrv"), std::string::npos) << "the report spells the name in Latin-1";
  for (char ch : out) {
    auto b = static_cast<unsigned char>(ch);
    // Latin-1 has control characters at 0x80 to 0x9F, and 0x9B would even start an escape
    // sequence. A code page 437 byte sent untranslated could land there.
    ASSERT_FALSE(b >= 0x80 && b < 0xA0) << "a C1 control: " << int{b};
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path + "/Zo\xeb-join.qrv")) << "the name on disk is the one shown";
  // The UTF-8 spelling of the same letter, bytes C3 AB, must not appear as a second or differently
  // named file.
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/Zo\xc3\xab-join.qrv"));
}

// With no locale named the terminal is asked whether it decodes UTF-8:
// answered as a UTF-8 terminal, the screen is drawn in UTF-8; as a one-byte
// terminal, or with no answer, in the stand-ins of the C locale. Nothing of
// the question stays on the screen, and a key typed before the answer is
// kept.
struct ProbeCase {
  const char* name;
  bool answers;
  bool utf8;  // how the terminal decodes
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class NoLocaleNamed : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(NoLocaleNamed, TheTerminalIsAskedWhetherItDecodesUtf8) {
  ScratchDir dir;
  ProbeCase c = GetParam();
  PtyTerminal t(80, 25, {{"TERM", "xterm-256color"}, {"PATH", "/usr/bin:/bin"}}, dir.path);
  if (c.answers) t.answer_queries(c.utf8);
  // The key waits in the terminal's input along with any reply to the query. If the program
  // dropped it while looking for the reply, the highlight would stay on KIND_JOIN and the wait
  // below would fail.
  t.send("\x1b[B");  // Down, typed before anything was read
  ASSERT_TRUE(t.wait_for([&] { return menu_shown(t) && highlighted_kind(t) == KIND_DIST; })) << t.row_text(1);
  t.settle(50);
  std::size_t asked = t.output().find("\x1b[6n");
  ASSERT_NE(asked, std::string::npos);
  bool utf8 = c.answers && c.utf8;
  bool beyond_ascii = false;
  // The scan starts at the cursor position request because the probe character written ahead of it
  // may itself have bytes of 0x80 and above.
  for (std::size_t i = asked; i < t.output().size(); ++i) beyond_ascii |= static_cast<unsigned char>(t.output()[i]) >= 0x80;
  EXPECT_EQ(beyond_ascii, utf8);
  if (c.utf8) {
    EXPECT_EQ(t.cell(14, 1).text, utf8 ? U"\u2588" : U"#") << "the full block";
  }
  // The bytes C3 A9 are one letter in UTF-8 and two characters in Latin-1; whichever way the
  // terminal decoded them, none may remain in the first row.
  for (const char* probe : {"\u00e9", "\u00c3", "\u00a9"}) EXPECT_EQ(t.row_text(1).find(probe), std::string::npos) << probe;
  EXPECT_EQ(quit_from_menu(t), 0);
}

INSTANTIATE_TEST_SUITE_P(Terminals, NoLocaleNamed,
                         ::testing::Values(ProbeCase{"AnswersAsUtf8", true, true},
                                           ProbeCase{"AnswersAsOneByte", true, false},
                                           ProbeCase{"DoesNotAnswer", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Start, OutputAPipeWhileInputIsATerminalEndsWithStatusOne) {
  ScratchDir dir;
  std::string program = std::getenv("QV_BINARY_UNDER_TEST") ? std::getenv("QV_BINARY_UNDER_TEST") : QV_BINARY;
  PtyTerminal t(80, 25, {{"TERM", "xterm-256color"}, {"PATH", "/usr/bin:/bin"}}, dir.path,
                {"/bin/sh", "-c", "{ \"$0\"; echo \"status $?\" >&2; } | cat", program});
  ASSERT_EQ(t.wait_exit(), 0);
  EXPECT_TRUE(t.contains("quorvane-apply: standard input and output must be a terminal"));
  EXPECT_TRUE(t.contains("status 1"));
  EXPECT_FALSE(t.alt_screen());
}

struct SizeCase {
  int columns, rows;
  const char* notice;  // nullptr: the screen is shown
};

class TerminalSize : public ::testing::TestWithParam<SizeCase> {};

// The notice asks for 25 rows, yet 24 are enough for the menu; only fewer rows or columns bring
// the notice.
TEST_P(TerminalSize, ANoticeUnlessItHoldsTheScreen) {
  ScratchDir dir;
  SizeCase c = GetParam();
  PtyTerminal t(c.columns, c.rows, {{"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}}, dir.path);
  if (c.notice == nullptr) {
    ASSERT_TRUE(t.wait_for([&] { return menu_shown(t); }));
  } else {
    ASSERT_TRUE(t.wait_for([&] { return t.contains(c.notice); })) << t.row_text(1);
    t.settle(50);
    // Checked after a pause, so a menu drawn just after the notice would be caught as well.
    EXPECT_FALSE(menu_shown(t));
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TerminalSize,
                         ::testing::Values(SizeCase{80, 23, "quorvane-apply: make the window 80x25 (now 80x23)"},
                                           SizeCase{79, 25, "quorvane-apply: make the window 80x25 (now 79x25)"},
                                           SizeCase{80, 24, nullptr}, SizeCase{80, 25, nullptr}),
                         [](const auto& info) {
                           // Builds names such as 80x23 from the dimensions, so two cases of the
                           // same size would clash.
                           return std::to_string(info.param.columns) + "x" + std::to_string(info.param.rows);
                         });

}  // namespace
