// What the terminal can do, read once from the terminfo database for $TERM.
// The only code that includes the terminfo headers, whose capability macros
// would otherwise clash with ordinary names.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "device.h"
#include "terminal_caps.h"

// The entry: what the renderer uses (the base), and what only the device
// sends or derives the rest from.
struct TerminfoEntry : TerminfoSequences {
  bool found = false;  // false: $TERM is unknown and these are ANSI defaults
  std::string enter_ca, exit_ca;          // smcup, rmcup
  std::string keypad_on, keypad_off;      // smkx, rmkx
  std::string reset_attributes;           // sgr0
  std::string acs_pairs;                  // acsc
  std::string enable_acs;                 // enacs: makes the alternate set line drawing
  std::string cup_template;               // cup, as terminfo has it
  std::string cursor_style;               // Ss, as terminfo has it
  bool has_blink = false;
  bool has_dim = false;
  bool has_setaf = false;
  bool auto_margins = true;               // am
  bool late_wrap = true;                  // xenl
  int colours = 8;                        // 0 when the entry cannot set a colour
  std::vector<std::pair<std::string, KeyEvent>> keys;  // the terminal's key strings
};

// Reads the entry for $TERM (output on fd 1).
TerminfoEntry read_terminfo();
