// The about panel: name and version, credits, and the members to contact.

#include "console.h"
#include "content.h"
#include "key_decoder.h"
#include "layout.h"
#include "menu.h"
#include "shell.h"

void show_about() {
  clear_panel();
  constexpr int column = PANEL.first_column;
  int row = PANEL.first_row;
  set_foreground(COLOR_NORMAL);
  move_cursor(column, row++);
  write_text("quorvane application generator v");
  write_text(PROGRAM_VERSION);
  move_cursor(column, row++);
  write_text("credits:");
  set_foreground(COLOR_HIGHLIGHT);
  move_cursor(column, row++);
  write_text(ARTWORK_CREDIT);
  move_cursor(column, row++);
  write_text(CODE_CREDIT);
  row = ABOUT_CONTACT_ROW;
  move_cursor(column, row++);
  set_foreground(COLOR_NORMAL);
  write_text("contact:");
  for (int member : {2, 3, 1}) {
    move_cursor(column, row++);
    set_foreground(COLOR_NORMAL);
    write_text("        ");
    write_text(roster_handles[member]);
    write_text(": ");
    set_foreground(COLOR_HIGHLIGHT);
    write_text(contact_addresses[member]);
  }
  // Its keys go to a variable of its own: last_scan and last_char stay.
  std::uint8_t scan;
  do {
    scan = read_key().scan;
  } while (scan != SCAN_ESC && scan != SCAN_ENTER);
  clear_panel();
}
