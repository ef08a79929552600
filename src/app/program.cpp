// The main routine: start-up, one pass of the main loop per choice in the
// kind menu until KIND_QUIT, and shutdown.

#include "program.h"

#include "appfile.h"
#include "console.h"
#include "content.h"
#include "form.h"
#include "key_decoder.h"
#include "layout.h"
#include "menu.h"
#include "shell.h"
#include "slots.h"

namespace {
void start_up(Device& device) {
  console_startup(device, 3, 0x07);
  slot_startup();
  break_check = false;
  direct_video = true;
  saved_mode = startup_mode;
  set_text_mode(3);
  set_cursor_visible(CURSOR_HIDDEN);
  std::copy(start_screen.begin(), start_screen.end(), screen_buffer.begin());
  set_background(0);
  set_foreground(COLOR_HIGHLIGHT);
  move_cursor(VERSION_FIELD.first_column, VERSION_FIELD.first_row);
  write_text(PROGRAM_VERSION);
  selected_kind = 1;
}

// Where the user is told to send the file, after a save.
void thank_user() {
  move_cursor(MESSAGE_COLUMN, THANKS_ROW);
  write_text("Thanks for applying!");
  write_newline();
  auto length = static_cast<std::uint16_t>(roster_handles[1].size());
  move_cursor(static_cast<std::uint16_t>(CENTRE_COLUMN - ((length + 15) >> 1)), EMAIL_ROW);
  set_foreground(COLOR_NORMAL);
  write_text("email it to ");
  write_text(roster_handles[1]);
  write_text(": ");
  set_foreground(COLOR_HIGHLIGHT);
  write_text(contact_addresses[1]);
  write_newline();
}

// The form of kinds 1..3: the editor, then the save and the thanks, or the
// complaint about an empty alias. A save that fails keeps the answers: after
// a key the same form comes back to be confirmed again.
void fill_in_form() {
  for (;;) {
    edit_fields();
    if (form_accepted) {
      if (write_application_file(selected_kind)) {
        thank_user();
        read_key_into_globals();
        clear_panel();
        return;
      }
      read_key_into_globals();
      clear_panel();
      draw_form();
      continue;
    }
    clear_panel();
    if (field_values[1].empty() && last_scan == SCAN_ENTER) {
      move_cursor(MESSAGE_COLUMN, COMPLAINT_ROW);
      set_foreground(COLOR_HIGHLIGHT);
      write_text("You did something wrong...");
      write_newline();
      read_key_into_globals();
      clear_panel();
    }
    return;
  }
}

void shut_down() {
  read_key_into_globals();
  set_text_mode(saved_mode);
  std::copy(exit_screen.begin(), exit_screen.begin() + cell_offset(1, EXIT_ROWS + 1),
            screen_buffer.begin());
  move_cursor(1, EXIT_ROWS);
  set_cursor_visible(CURSOR_SHOWN);
}
}  // namespace

int program_main(Device& device) {
  start_up(device);
  do {
    draw_title_bar(0);
    run_menu();
    for (ShortString& answer : field_values) answer.clear();
    clear_panel();
    show_kind_panel(selected_kind);
    if (selected_kind < KIND_INFO) fill_in_form();
  } while (selected_kind != KIND_QUIT);
  shut_down();
  return 0;
}
