// The kind menu, one line for each kind on the rows of menu_line_row, and
// the about panel behind F1.
#pragma once

#include <cstdint>

// The first column of the menu line of kind, centred as layout.h says.
int menu_line_column(int kind);
// Draws every menu line, line selected in COLOR_HIGHLIGHT; leaves the
// cursor at column 1 of the row below the last and that line's colour
// current.
void draw_menu(std::uint8_t selected);
// Runs the menu until Enter or Esc, F1 showing the about panel on the way:
// selected_kind then holds the kind chosen (KIND_QUIT after Esc),
// form_accepted is false, last_scan 01h or 1Ch.
void run_menu();
// Shows the about text until Esc or Enter, then blanks the panel. Its keys
// go to a variable of its own: last_scan and last_char are untouched.
void show_about();
