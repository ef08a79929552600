// The about panel: name and version, credits, and the members to contact.

#include "console.h"
#include "content.h"
#include "key_decoder.h"
#include "layout.h"
#include "menu.h"
#include "shell.h"

void show_about() {
  clear_panel();
  set_foreground(COLOR_NORMAL);
  move_cursor(22, 13);
  write_text("quorvane application generator v");
  write_text(PROGRAM_VERSION);
  move_cursor(22, 14);
  write_text("credits:");
  set_foreground(COLOR_HIGHLIGHT);
  move_cursor(22, 15);
  write_text(ARTWORK_CREDIT);
  move_cursor(22, 16);
  write_text(CODE_CREDIT);
  move_cursor(22, 18);
  set_foreground(COLOR_NORMAL);
  write_text("contact:");
  constexpr struct {
    int row;
    int member;
  } CONTACTS[] = {{19, 2}, {20, 3}, {21, 1}};
  for (auto [row, member] : CONTACTS) {
    move_cursor(22, row);
    set_foreground(COLOR_NORMAL);
    write_text("        ");
    write_text(roster_handles[member]);
    write_text(": ");
    set_foreground(COLOR_HIGHLIGHT);
    write_text(contact_addresses[member]);
  }
  std::uint8_t scan;
  [[maybe_unused]] std::uint8_t chr;
  do {
    KeyEvent k = read_key();
    scan = k.scan;
    chr = k.chr;
  } while (scan != SCAN_ESC && scan != SCAN_ENTER);
  clear_panel();
  draw_menu(selected_kind);
}
