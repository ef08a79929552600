// What a terminal can do, as the renderer needs it: the sequences of its
// terminfo entry for motion, repeating, erasing and the cursor, its colours
// and its glyphs. The terminal device fills it once; the renderer only
// reads it.
#pragma once

#include <string>
#include <vector>

#include "charset.h"
#include "console.h"

// How many colours the terminal shows, and how they are asked for.
enum class ColourTier { MONO, ANSI8, ANSI16, XTERM256, DIRECT };

// Appends n (0 or more) in decimal, as the terminal's sequences spell numbers.
void append_decimal(std::string& out, int n);

// A terminfo capability with one number n: before, then n + add in decimal,
// then after; absent when both are empty. Where it is an ECMA-48 control
// sequence with one parameter, a parameter of 1 is its default and left out.
struct NumberCap {
  std::string before, after;
  int add = 0;
  bool omit_one = false;
  bool present() const { return !before.empty() || !after.empty(); }
  bool operator==(const NumberCap&) const = default;
  // Bytes of the sequence for n; BIG when absent.
  int cost(int n) const;
  void append(std::string& out, int n) const;
  static constexpr int BIG = 1 << 20;
};

// The cursor address (cup) for a 1-based row and column: before, row + add,
// middle, column + add, after. An ECMA-48 CUP leaves out a column of 1.
struct AddressCap {
  std::string before, middle, after;
  int add = 0;
  bool ecma = false;
  bool present() const { return !before.empty(); }
  bool operator==(const AddressCap&) const = default;
  int cost(int row, int column) const;
  void append(std::string& out, int row, int column) const;
};

// What the renderer uses of a terminfo entry, by the capabilities' terminfo
// names (an empty string or an absent NumberCap: the entry lacks it). The
// defaults are xterm's. Absolute motions take 1-based rows and columns,
// rep the whole count of the glyph written just before it.
struct TerminfoSequences {
  AddressCap cup{"\x1b[", ";", "H", 0, true};
  std::string home = "\x1b[H";
  std::string cr = "\r";
  std::string nel = "\x1b" "E";
  std::string cuu1 = "\x1b[A", cud1 = "\n", cub1 = "\b", cuf1 = "\x1b[C";
  std::string ri = "\x1bM";
  std::string ht = "\t", cbt = "\x1b[Z";
  int it = 8;  // tab stops every it columns; 0 when not known
  NumberCap cuu{"\x1b[", "A", 0, true}, cud{"\x1b[", "B", 0, true};
  NumberCap cub{"\x1b[", "D", 0, true}, cuf{"\x1b[", "C", 0, true};
  NumberCap hpa{"\x1b[", "G", 0, true}, vpa{"\x1b[", "d", 0, true};
  NumberCap rep{"\x1b[", "b", -1, true};
  NumberCap ech{"\x1b[", "X", 0, true};
  std::string el = "\x1b[K", ed = "\x1b[J", clear = "\x1b[H\x1b[2J";
  // Erasing fills with the pen's background (bce); otherwise with the
  // terminal's default colours, which the screen never shows.
  bool bce = true;
  // The terminal's own cup for every cell when cup is not a plain decimal form.
  std::vector<std::string> cup_table;
  std::string cursor_hidden = "\x1b[?25l";  // civis
  std::string cursor_shown = "\x1b[?12l\x1b[?25h";  // cnorm
  // The PC's cursor, a blinking underline: Ss with 3; empty where the entry
  // has no Ss.
  std::string cursor_underline = "\x1b[3 q";
  // The alternate character set: smacs, rmacs.
  std::string enter_acs = "\x1b(0";
  std::string exit_acs = "\x1b(B";
  bool operator==(const TerminfoSequences&) const = default;
};

struct TerminalCaps : TerminfoSequences {
  ColourTier tier = ColourTier::XTERM256;
  bool blink = true;
  bool dim = true;  // SGR 2 shows: the dark colours are dim without colour
  // Writing at column 80 leaves the cursor there until the next character
  // (auto margins with the newline glitch): a full row runs on into the next.
  bool wraps_late = true;
  // The terminal's width: rows run on into each other only when it is 80.
  int columns = SCREEN_COLUMNS;
  // The terminal's height. At 24 the screen's last row, artwork only, is
  // left out: nothing is drawn there and a shown cursor there is hidden.
  int rows = SCREEN_ROWS;
  // Writing the last cell would scroll the screen; it is then never written.
  bool scrolls_at_last_cell = false;
  // rep repeats any glyph; tmux repeats only ASCII ones (it ignores a
  // repeat after any other), so inside tmux only those are repeated.
  bool rep_beyond_ascii = true;
  // No output processing: LF goes straight down and TAB is not expanded;
  // otherwise no motion that holds either is used.
  bool linefeed_moves_down = true;
  // Each code's glyph: its bytes, and whether they are in the alternate
  // character set, which enter_acs and exit_acs switch to and from.
  GlyphTable glyphs = utf8_glyphs();
};
