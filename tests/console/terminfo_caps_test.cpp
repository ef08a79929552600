// The motions and erasures read from the terminfo database, for the entries
// the program meets most: each capability as its decimal form, or absent.

#include "terminfo_caps.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TerminfoEntry entry_for(const char* term) {
  setenv("TERM", term, 1);
  return read_terminfo();
}

std::string shown(const NumberCap& cap, int n) {
  std::string out;
  if (cap.present()) cap.append(out, n);
  return out;
}

TEST(Terminfo, EachCapabilityAsTheEntryHasIt) {
  struct Case {
    const char* term;
    const char* rep_3;   // three of the glyph just written
    const char* ech_4;
    bool bce;
    const char* cuu1;
    const char* hpa_7;
  } cases[] = {
      {"xterm-256color", "\x1b[2b", "\x1b[4X", true, "\x1b[A", "\x1b[7G"},
      {"linux", "", "\x1b[4X", true, "\x1b[A", "\x1b[7G"},
      {"tmux-256color", "", "", false, "\x1bM", "\x1b[7G"},
      {"screen", "", "", false, "\x1bM", "\x1b[7G"},
      {"vt100", "", "", false, "\x1b[A", ""},
  };
  for (const Case& c : cases) {
    TerminfoEntry t = entry_for(c.term);
    ASSERT_TRUE(t.found) << c.term;
    const TerminfoSequences& s = t.sequences;
    EXPECT_EQ(shown(s.rep, 3), c.rep_3) << c.term;
    EXPECT_EQ(shown(s.ech, 4), c.ech_4) << c.term;
    EXPECT_EQ(s.bce, c.bce) << c.term;
    EXPECT_EQ(s.cuu1, c.cuu1) << c.term;
    EXPECT_EQ(shown(s.hpa, 7), c.hpa_7) << c.term;
    EXPECT_EQ(shown(s.cuf, 12), "\x1b[12C") << c.term;
    EXPECT_EQ(shown(s.cuf, 1), "\x1b[C") << c.term << ": a parameter of 1 is left out";
    EXPECT_EQ(s.it, 8) << c.term;
    std::string cup;
    s.cup.append(cup, 20, 70);
    EXPECT_EQ(cup, "\x1b[20;70H") << c.term;
    EXPECT_TRUE(t.cup_table.empty()) << c.term;
  }
}

TEST(Terminfo, ACursorAddressOutOfCharactersIsTabulated) {
  TerminfoEntry t = entry_for("vt52");
  ASSERT_TRUE(t.found);
  EXPECT_FALSE(t.sequences.cup.present());
  ASSERT_EQ(t.cup_table.size(), 2000u);
  EXPECT_EQ(t.cup_table[80 * 19 + 69], "\x1bY3e");  // row 20, column 70
}

TEST(Terminfo, TheDefaultsAreXterms) {
  TerminfoEntry t = entry_for("xterm-256color");
  TerminfoSequences xterm;
  const TerminfoSequences& s = t.sequences;
  EXPECT_EQ(s.home, xterm.home);
  EXPECT_EQ(s.nel, xterm.nel);
  EXPECT_EQ(s.ri, xterm.ri);
  EXPECT_EQ(s.cbt, xterm.cbt);
  EXPECT_EQ(s.el, xterm.el);
  EXPECT_EQ(s.ed, xterm.ed);
  EXPECT_EQ(s.clear, xterm.clear);
  for (int n : {1, 2, 25, 80}) {
    for (auto cap : {&TerminfoSequences::cuu, &TerminfoSequences::cud, &TerminfoSequences::cub,
                     &TerminfoSequences::cuf, &TerminfoSequences::hpa, &TerminfoSequences::vpa,
                     &TerminfoSequences::rep, &TerminfoSequences::ech}) {
      EXPECT_EQ(shown(s.*cap, n), shown(xterm.*cap, n)) << n;
    }
  }
}

}  // namespace
