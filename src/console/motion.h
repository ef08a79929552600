// Cursor motion in the terminal's own sequences: what the cheapest way from
// one cell to another costs, and its bytes. Pure; used by the renderer.
#pragma once

#include <string>

#include "terminal_caps.h"

// The fewest bytes of the terminal's motions from (from_column, from_row)
// (column 0: not known; pending: column 80 written, the wrap pending) to
// (column, row); nothing when already there.
int motion_cost(int from_column, int from_row, bool pending, int column, int row,
                const TerminalCaps& caps);
void append_motion(int from_column, int from_row, bool pending, int column, int row,
                   const TerminalCaps& caps, std::string& out);
