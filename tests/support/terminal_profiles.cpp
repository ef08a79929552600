// The tests' terminal profiles, each as what it lacks of xterm's.

#include "terminal_profiles.h"

// Each profile starts from a default TerminalCaps, which stands for xterm, and overrides just the
// fields where its terminal differs, so a changed default reaches the profiles that leave that
// field alone. The bare profile starts from the vt100 one instead, and the table at the end
// gathers them for tests that loop over terminals.
TerminalCaps xterm_profile() { return TerminalCaps{}; }

TerminalCaps linux_profile() {
  TerminalCaps caps;
  caps.tier = ColourTier::ANSI8;
  caps.rep = {};
  caps.cbt.clear();
  caps.nel = "\r\n";
  caps.clear = "\x1b[H\x1b[J";
  caps.cursor_hidden = "\x1b[?25l\x1b[?1c";
  caps.cursor_shown = "\x1b[?25h\x1b[?0c";
  caps.cursor_underline.clear();
  caps.enter_acs = "\x0e";
  caps.exit_acs = "\x0f";
  return caps;
}

TerminalCaps tmux_profile() {
  TerminalCaps caps;
  caps.bce = false;
  caps.rep = {};
  caps.ech = {};
  caps.cuu1 = "\x1bM";
  caps.clear = "\x1b[H\x1b[J";
  caps.cursor_shown = "\x1b[34h\x1b[?25h";
  caps.enter_acs = "\x0e";
  caps.exit_acs = "\x0f";
  return caps;
}

TerminalCaps in_tmux_profile() {
  TerminalCaps caps;
  caps.rep_beyond_ascii = false;
  return caps;
}

TerminalCaps vt100_profile() {
  TerminalCaps caps;
  caps.tier = ColourTier::MONO;
  caps.dim = false;
  caps.bce = false;
  caps.hpa = caps.vpa = caps.rep = caps.ech = {};
  caps.nel.clear();
  caps.cbt.clear();
  caps.clear = "\x1b[H\x1b[J";
  caps.cursor_hidden.clear();
  caps.cursor_shown.clear();
  caps.cursor_underline.clear();
  caps.enter_acs = "\x0e";
  caps.exit_acs = "\x0f";
  return caps;
}

// Starts from vt100_profile, so a capability taken away there is missing here too.
TerminalCaps bare_profile() {
  TerminalCaps caps = vt100_profile();
  caps.ht.clear();
  // The tab width goes to zero along with the tab string, so both say there are no tabs.
  caps.it = 0;
  caps.cuf = caps.cub = caps.cuu = caps.cud = {};
  caps.home.clear();
  return caps;
}

const std::vector<TerminalProfile>& terminal_profiles() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid.
  static const std::vector<TerminalProfile> profiles = {
      {"xterm", "xterm-256color", xterm_profile()}, {"linux", "linux", linux_profile()},
      {"tmux", "tmux-256color", tmux_profile()},     {"in tmux", nullptr, in_tmux_profile()},
      {"vt100", "vt100", vt100_profile()},           {"bare", nullptr, bare_profile()},
  };
  return profiles;
}
