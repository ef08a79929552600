// What is read from the terminfo database, for the entries the program
// meets most: each capability as its decimal form, or absent; and the
// tests' terminal profiles as the entries they are named after. The entries
// are the tests' own (terminfo.src, compiled into QV_TERMINFO_DIR), found
// there before the machine's database.

#include "terminfo_caps.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "terminal_profiles.h"

namespace {

TerminfoEntry entry_for(const char* term) {
  // ncurses looks in the machine's database too: an entry missing from
  // terminfo.src would be read from there, as the machine has it, if at all.
  std::string compiled = std::string(QV_TERMINFO_DIR) + "/" + term[0] + "/" + term;
  EXPECT_EQ(access(compiled.c_str(), R_OK), 0) << term << " is not in the tests' terminfo.src";
  setenv("TERMINFO", QV_TERMINFO_DIR, 1);
  setenv("TERM", term, 1);
  return read_terminfo();
}

// An absent capability comes out as an empty string, so a table can write "" for it and two
// capabilities can be compared by their text alone.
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
    const TerminfoSequences& s = t;
    // The count takes in the glyph already written: 3 asks for two more, hence the 2 in "\x1b[2b".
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
  EXPECT_FALSE(t.cup.present());
  // One string for each cell of 80 by 25. The size is asserted so that the index below stays
  // inside the table.
  ASSERT_EQ(t.cup_table.size(), 2000u);
  // Cells are stored row after row from 0, so this is element 1589. The VT52 takes each coordinate
  // as one character, its number plus 31: 20 gives 51, '3', and 70 gives 101, 'e'.
  EXPECT_EQ(t.cup_table[80 * 19 + 69], "\x1bY3e");  // row 20, column 70
}

// Of each emulator's smkx the cursor-key mode is sent, never the
// application keypad (ESC =).
TEST(Terminfo, KeypadModeIsTheCursorKeyModeAlone) {
  const std::pair<const char*, const char*> cases[] = {
      {"xterm-256color", "\x1b[?1h"}, {"rxvt-unicode-256color", ""}, {"st-256color", "\x1b[?1h"},
      {"mlterm", "\x1b[?1h"},         {"putty-256color", "\x1b[?1h"}, {"tmux-256color", "\x1b[?1h"},
  };
  for (auto [term, keypad_on] : cases) {
    TerminfoEntry t = entry_for(term);
    ASSERT_TRUE(t.found) << term;
    EXPECT_EQ(t.keypad_on, keypad_on) << term;
  }
}

// The colour tier the device takes for an entry, no variable set.
ColourTier tier_of(const TerminfoEntry& t) {
  // Tested from the highest down, so a count between two tiers falls to the lower one: 88 colours
  // give ANSI16.
  if (t.colours >= 256) return ColourTier::XTERM256;
  if (t.colours >= 16) return ColourTier::ANSI16;
  return t.colours >= 8 ? ColourTier::ANSI8 : ColourTier::MONO;
}

TEST(Terminfo, EachProfileIsTheEntryItIsNamedAfter) {
  using S = TerminfoSequences;
  // Pointers to members let one loop read the same field from the profile and from the entry; the
  // name only serves the failure message.
  const std::pair<const char*, std::string S::*> strings[] = {
      {"home", &S::home}, {"cr", &S::cr},     {"nel", &S::nel},   {"cuu1", &S::cuu1},
      {"cud1", &S::cud1}, {"cub1", &S::cub1}, {"cuf1", &S::cuf1}, {"ri", &S::ri},
      {"ht", &S::ht},     {"cbt", &S::cbt},   {"el", &S::el},     {"ed", &S::ed},
      {"clear", &S::clear}, {"civis", &S::cursor_hidden}, {"cnorm", &S::cursor_shown},
      {"Ss", &S::cursor_underline},
  };
  const std::pair<const char*, NumberCap S::*> counted[] = {
      {"cuu", &S::cuu}, {"cud", &S::cud}, {"cub", &S::cub}, {"cuf", &S::cuf},
      {"hpa", &S::hpa}, {"vpa", &S::vpa}, {"rep", &S::rep}, {"ech", &S::ech},
  };
  for (const TerminalProfile& p : terminal_profiles()) {
    if (p.term == nullptr) continue;
    TerminfoEntry t = entry_for(p.term);
    ASSERT_TRUE(t.found) << p.term;
    for (auto [name, field] : strings) EXPECT_EQ(p.caps.*field, t.*field) << p.name << " " << name;
    for (auto [name, field] : counted) {
      // 1 is among the counts because a sequence may leave that parameter out, which the larger
      // counts would not show.
      for (int n : {1, 2, 25, 80}) EXPECT_EQ(shown(p.caps.*field, n), shown(t.*field, n)) << p.name << " " << name;
    }
    std::string profile_cup, entry_cup;
    p.caps.cup.append(profile_cup, 20, 70);
    t.cup.append(entry_cup, 20, 70);
    EXPECT_EQ(profile_cup, entry_cup) << p.name;
    EXPECT_EQ(p.caps.bce, t.bce) << p.name;
    EXPECT_EQ(p.caps.it, t.it) << p.name;
    EXPECT_EQ(p.caps.tier, tier_of(t)) << p.name;
    EXPECT_EQ(p.caps.blink, t.has_blink) << p.name;
    EXPECT_EQ(p.caps.dim, t.has_dim) << p.name;
    EXPECT_EQ(p.caps.wraps_late, t.auto_margins && t.late_wrap) << p.name;
    // The casts narrow both sides to the base they share, leaving out what only one of them has.
    // The checks before this one name the field that differs; this one also catches a field
    // missing from the lists.
    EXPECT_TRUE(static_cast<const TerminfoSequences&>(p.caps) == static_cast<const TerminfoSequences&>(t))
        << p.name << ": a capability not named above differs";
  }
}

}  // namespace
