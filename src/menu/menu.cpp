// The kind menu.

#include "menu.h"

#include "console.h"
#include "content.h"
#include "key_decoder.h"
#include "layout.h"
#include "shell.h"

int menu_line_column(int kind) {
  // Floor division, negative differences included, then the low byte.
  int length = static_cast<int>(menu_lines[kind].size());
  int difference = MENU_WIDTH - length;
  int half = difference >= 0 ? difference / 2 : -((-difference + 1) / 2);
  return (MENU_COLUMN + half) & 0xFF;
}

void draw_menu(std::uint8_t selected) {
  for (int i = 1; i <= KIND_COUNT; ++i) {
    set_foreground(i == selected ? COLOR_HIGHLIGHT : COLOR_NORMAL);
    move_cursor(menu_line_column(i), menu_line_row(i));
    write_text(menu_lines[i]);
    write_newline();
  }
}

void run_menu() {
  draw_menu(selected_kind);
  form_accepted = false;
  while (!form_accepted) {
    // The menu stands drawn: the program waits here for a key, which the
    // device blocks for, so the loop turns once a key.
    if (!key_available()) continue;
    read_key_into_globals();
    switch (last_scan) {
      case SCAN_ESC:
        form_accepted = true;
        selected_kind = KIND_QUIT;
        break;
      case SCAN_ENTER:
        form_accepted = true;
        break;
      case SCAN_UP:
        if (selected_kind > 1) {
          --selected_kind;
          draw_menu(selected_kind);
        }
        break;
      case SCAN_DOWN:
        if (selected_kind < KIND_COUNT) {
          ++selected_kind;
          draw_menu(selected_kind);
        }
        break;
      case SCAN_F1:
        show_about();
        draw_menu(selected_kind);
        break;
      default:
        break;
    }
  }
  form_accepted = false;
}
