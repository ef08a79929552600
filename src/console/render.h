// The renderer: from the frame the terminal shows and the console's new
// state, the bytes that bring the terminal up to date. Pure; the terminal
// device fills TerminalCaps from terminfo once and writes what this returns.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "colours.h"
#include "console.h"
#include "terminal_caps.h"

// What the terminal is known to show and where its pen stands.
struct TerminalFrame {
  static constexpr std::uint16_t UNKNOWN = 0xFFFF;
  std::array<std::uint16_t, SCREEN_CELLS> cells;  // character | attribute << 8, or UNKNOWN
  int column = 0;   // the terminal cursor, 1-based; 0 when not known
  int row = 0;
  bool pending_wrap = false;  // just wrote column 80 and has not moved since
  int attribute = -1;         // the attribute the pen draws with; -1 not known
  int cursor_visible = -1;    // 0 hidden, 1 shown, -1 not known
  bool in_acs = false;
  bool needs_clear = true;    // the next render starts with clearing the screen
  TerminalFrame() { invalidate(); }
  // After a resize, a stop or a stranger's output: nothing is known, and
  // the next render clears the screen first.
  void invalidate();
};

// What the console holds: the cells in screen_buffer layout, the cursor.
struct ConsoleView {
  const ScreenCells& cells;
  int cursor_column;
  int cursor_row;
  bool cursor_shown;
};

// Appends to out the bytes that make the terminal show view, and updates
// frame to match. Cells already shown are not sent again; a hidden cursor
// stays where the drawing left it, a shown one is placed at the console's
// cursor with the pen in the colour of the cell under it.
void render(TerminalFrame& frame, const ConsoleView& view, const TerminalCaps& caps,
            std::string& out);
