// What the terminal can do, read once from the terminfo database for $TERM.
// The only code that includes the terminfo headers, whose capability macros
// would otherwise clash with ordinary names.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "device.h"
#include "terminal_caps.h"

struct TerminfoEntry {
  bool found = false;  // false: $TERM is unknown and these are ANSI defaults
  std::string enter_ca, exit_ca;          // smcup, rmcup
  std::string keypad_on, keypad_off;      // smkx, rmkx
  std::string cursor_hidden, cursor_shown;  // civis, cnorm
  std::string clear_all;
  std::string reset_attributes;           // sgr0
  std::string enter_acs, exit_acs, acs_pairs;  // smacs, rmacs, acsc
  std::string enable_acs;                 // enacs: makes the alternate set line drawing
  std::string cup_template;
  bool has_blink = false;
  bool has_dim = false;
  bool auto_margins = true;
  bool late_wrap = true;                  // xenl
  int colours = 8;
  std::vector<std::pair<std::string, KeyEvent>> keys;  // the terminal's key strings
  // The motions and erasures, as the renderer uses them.
  TerminfoSequences sequences;
  // The terminal's cup for every cell, row by row; filled only when cup is
  // not a plain decimal form.
  std::vector<std::string> cup_table;
};

// Reads the entry for $TERM (output on fd 1).
TerminfoEntry read_terminfo();
