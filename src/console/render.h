// The renderer: from the frame the terminal shows and the console's new
// state, the bytes that bring the terminal up to date. Pure; the terminal
// device fills TerminalCaps from terminfo once and writes what this returns.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "charset.h"
#include "colours.h"

struct TerminalCaps {
  ColourTier tier = ColourTier::XTERM256;
  bool blink = true;
  bool dim = false;  // SGR 2 shows: the dark colours are dim without colour
  // Writing at column 80 leaves the cursor there until the next character
  // (auto margins with the newline glitch): a full row runs on into the next.
  bool wraps_late = true;
  // The terminal's width: rows run on into each other only when it is 80.
  int columns = 80;
  // Writing the last cell would scroll the screen; it is then never written.
  bool scrolls_at_last_cell = false;
  // Cursor moves are ECMA-48 (CUP, CUF, CUB, CUU, CUD, HPA, VPA, CR, BS, LF);
  // otherwise cup_table holds the terminal's own cup for every cell.
  bool ansi_motion = true;
  bool linefeed_moves_down = true;  // LF goes straight down (no output processing)
  std::vector<std::string> cup_table;  // 2000 entries when !ansi_motion
  std::string cursor_hidden = "\x1b[?25l";
  std::string cursor_shown = "\x1b[?12l\x1b[?25h";
  // Each code's glyph: its bytes, and whether they are in the alternate
  // character set, which enter_acs and exit_acs switch to and from.
  GlyphTable glyphs = utf8_glyphs();
  std::string enter_acs;
  std::string exit_acs;
};

// What the terminal is known to show and where its pen stands.
struct TerminalFrame {
  static constexpr std::uint16_t UNKNOWN = 0xFFFF;
  std::array<std::uint16_t, 2000> cells;  // character | attribute << 8, or UNKNOWN
  int column = 0;   // the terminal cursor, 1-based; 0 when not known
  int row = 0;
  bool pending_wrap = false;  // just wrote column 80 and has not moved since
  int attribute = -1;         // the attribute the pen draws with; -1 not known
  int cursor_visible = -1;    // 0 hidden, 1 shown, -1 not known
  bool in_acs = false;
  TerminalFrame() { invalidate(); }
  // After a clear, a resize or a stranger's output: nothing is known.
  void invalidate();
};

// What the console holds: the cells in screen_buffer layout, the cursor.
struct ConsoleView {
  const std::uint8_t* cells;  // 4000 bytes
  int cursor_column;
  int cursor_row;
  bool cursor_shown;
};

// Appends to out the bytes that make the terminal show view, and updates
// frame to match. Cells already shown are not sent again.
void render(TerminalFrame& frame, const ConsoleView& view, const TerminalCaps& caps,
            std::string& out);

// The fewest bytes that move the cursor from where frame says to (column,
// row); does not update frame.
void append_motion(const TerminalFrame& frame, int column, int row, const TerminalCaps& caps,
                   std::string& out);
