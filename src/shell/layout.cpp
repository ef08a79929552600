// The title bar and the panel.

#include "layout.h"

#include "console.h"
#include "content.h"

void draw_title_bar(int index) {
  set_foreground(COLOR_HIGHLIGHT);
  move_cursor(25, 11);
  for (int i = 0; i < 41; ++i) write_char(' ');
  auto length = static_cast<std::uint16_t>(kind_titles[index].size());
  // 16-bit unsigned arithmetic, as the console takes the low byte.
  move_cursor(static_cast<std::uint16_t>(static_cast<std::uint16_t>(35 - length) >> 1) + 30, 11);
  write_text(kind_titles[index]);
}

void clear_panel() {
  for (int i = 1; i <= 11; ++i) {
    move_cursor(22, 12 + i);
    for (int column = 22; column <= field_end_columns[i]; ++column) write_char(' ');
  }
}
