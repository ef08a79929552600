// The reference for a change of screen: a short byte sequence that turns an
// xterm-256color terminal from one screen into another, found by a search
// of its own (it shares no code with the program's renderer), and the check
// of any sequence by replaying it into libvterm.
#pragma once

#include <string>
#include <vector>

#include "pty_terminal.h"

// An 80x25 terminal as libvterm shows it after some bytes.
struct TermState {
  std::vector<PtyCell> cells;  // 2000, row by row
  int column = 1, row = 1;     // the cursor, 1-based
  bool cursor_visible = true;
  int pen_fg = -1, pen_bg = -1;  // palette indices, -1 the default colour
};

// A fresh 80x25 UTF-8 terminal after bytes.
TermState replay(const std::string& bytes);

// The reference from before to after. The sequences it may use: UTF-8
// glyphs; SGR 38;5 and 48;5; REP; ECH; EL; ED; clear (CUP home and ED 2);
// CUP, HOME, CUU, CUD, CUF, CUB (with and without a count), HPA, VPA, CR,
// LF, BS, HT, CBT, RI and NEL. With from_blank, the terminal has just been
// reset and the sequence may begin with a clear in any background.
std::string reference(const TermState& before, const TermState& after, bool from_blank);

// Empty when the terminal after prefix then change shows after (every
// glyph, every background, every foreground but on blanks, and the cursor
// where it is shown); else the first difference.
std::string replay_differs(const std::string& prefix, const std::string& change, const TermState& after);
