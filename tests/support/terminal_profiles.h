// The terminals the tests draw for, as the renderer sees each: xterm's
// defaults and the entries that lack some of what xterm has. Written once
// here for every test that draws; the terminfo test checks each one named
// after an entry against that entry.
#pragma once

#include <vector>

#include "terminal_caps.h"

TerminalCaps xterm_profile();    // xterm-256color: the defaults
TerminalCaps linux_profile();    // the Linux console: 8 colours, no rep, cbt or Ss
TerminalCaps tmux_profile();     // tmux-256color: no bce, ech or rep; cuu1 is ri
TerminalCaps in_tmux_profile();  // xterm's entry inside tmux, which repeats only ASCII
TerminalCaps vt100_profile();    // no colour, hpa, vpa, nel, cbt, ech, rep, civis or cnorm
TerminalCaps bare_profile();     // a vt100 without tabs, counted motions or home

struct TerminalProfile {
  const char* name;
  const char* term;  // the terminfo entry it stands for; nullptr for none
  TerminalCaps caps;
};
// All of the above.
const std::vector<TerminalProfile>& terminal_profiles();
