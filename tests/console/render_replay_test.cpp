// The renderer's output replayed into libvterm: over many random changes of
// screen, drawn for entries with and without each capability, on a terminal
// of 25 rows and on one of 24 (which shows all but the last row), the
// terminal shows every cell it has room for and the cursor as the console
// holds them.

#include <vterm.h>

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "console.h"
#include "glyphs.h"
#include "render.h"
#include "terminal_profiles.h"

namespace {

// What the libvterm screen shows differs from the console's cells: the
// first difference, or "".
std::string differs(VTermScreen* screen, VTermState* state, const ScreenCells& cells, int column, int row,
                    bool shown, ColourTier tier, int rows) {
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= SCREEN_COLUMNS; ++c) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen, VTermPos{r - 1, c - 1}, &cell);
      std::uint8_t code = cell_char(cells, c, r);
      std::uint8_t attr = cell_attr(cells, c, r);
      char32_t want = CP437_TO_UNICODE[code];
      char32_t got = cell.chars[0] == 0 ? U' ' : cell.chars[0];
      bool right = got == want;
      if (right && tier == ColourTier::XTERM256) {
        auto index = [](const VTermColor& colour) { return VTERM_COLOR_IS_INDEXED(&colour) ? colour.indexed.idx : -1; };
        right = index(cell.bg) == VGA_TO_XTERM256[(attr >> 4) & 7] &&
                (blank_code(code) || index(cell.fg) == VGA_TO_XTERM256[attr & 15]);
      }
      if (!right) return "cell " + std::to_string(c) + "," + std::to_string(r);
    }
  }
  VTermPos pos;
  vterm_state_get_cursorpos(state, &pos);
  if (shown && row <= rows && (pos.col + 1 != column || pos.row + 1 != row)) {
    return "cursor at " + std::to_string(pos.col + 1) + "," + std::to_string(pos.row + 1);
  }
  return {};
}

TEST(RenderReplay, EveryChangeShowsTheConsoleOnEachEntry) {
  const std::uint8_t codes[] = {' ', 0, 0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF, 0xFA, 0xFF, 'a', 'q', '[', ']', ':'};
  const std::uint8_t attributes[] = {0x09, 0x0B, 0x01, 0x07, 0x17, 0x03, 0x0F};
  for (int rows : {SCREEN_ROWS, SCREEN_ROWS - 1})
  for (TerminalProfile entry : terminal_profiles()) {
    entry.caps.rows = rows;
    std::mt19937 random(14);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    VTerm* vt = vterm_new(rows, SCREEN_COLUMNS);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    VTermState* state = vterm_obtain_state(vt);
    ScreenCells cells{};
    TerminalFrame frame;
    for (int change = 0; change < 300; ++change) {
      // Runs of one cell, as art and panels have them, across the rows too.
      for (int runs = change == 0 ? 400 : 1 + pick(6); runs > 0; --runs) {
        int at = pick(SCREEN_CELLS);
        int length = 1 + pick(pick(4) == 0 ? 120 : 12);
        std::uint8_t code = codes[pick(sizeof codes)];
        std::uint8_t attr = attributes[pick(sizeof attributes)];
        for (int i = at; i < at + length && i < SCREEN_CELLS; ++i) {
          cells[2 * i] = pick(8) == 0 ? codes[pick(sizeof codes)] : code;
          cells[2 * i + 1] = attr;
        }
      }
      int column = 1 + pick(SCREEN_COLUMNS), row = 1 + pick(SCREEN_ROWS);
      bool shown = pick(2) == 0;
      if (change % 50 == 49) frame.invalidate();  // as after a resize
      std::string out;
      render(frame, ConsoleView{cells, column, row, shown}, entry.caps, out);
      vterm_input_write(vt, out.data(), out.size());
      ASSERT_EQ(differs(screen, state, cells, column, row, shown, entry.caps.tier, rows), "")
          << entry.name << " in " << rows << " rows, change " << change;
    }
    vterm_free(vt);
  }
}

}  // namespace
