// The shared state, key reading and cursor shape.

#include "shell.h"

#include "console.h"
#include "content.h"

std::uint8_t selected_kind;
bool form_accepted;
std::uint8_t last_scan;
std::uint8_t last_char;
std::uint16_t saved_mode;
std::array<ShortString, FORM_LINE_COUNT + 1> field_values;

void reset_shell() {
  selected_kind = 0;
  form_accepted = false;
  last_scan = 0;
  last_char = 0;
  saved_mode = 0;
  for (ShortString& v : field_values) v.clear();
}

KeyEvent read_key() { return console_device().next_key(); }

void read_key_into_globals() {
  KeyEvent k = read_key();
  last_scan = k.scan;
  last_char = k.chr;
}

void set_cursor_visible(bool visible) {
  // An underline on scan lines 6..7; start line 20h switches it off.
  if (visible) {
    set_cursor_shape(0x06, 0x07);
  } else {
    set_cursor_shape(0x20, 0x20);
  }
}
