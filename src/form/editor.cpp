// The field editor.

#include "console.h"
#include "content.h"
#include "form.h"
#include "key_decoder.h"
#include "layout.h"
#include "shell.h"

namespace {
// Handles one key at a time: it is first offered to the current line as text, then acted on by its
// scan code. Typing and erasing change single cells, so between keys the cursor must stand just
// after the answer with the highlight colour current. Moving to another line draws the new line
// last, which restores both.
void move_to_line(std::uint8_t& current, std::uint8_t next) {
  draw_field_line(current, COLOR_NORMAL);
  current = next;
  draw_field_line(current, COLOR_HIGHLIGHT);
  move_cursor(ANSWER_COLUMN + field_values[current].length, form_line_row(current));
}
}  // namespace

void edit_fields() {
  std::uint8_t current = 1;
  bool done = false;
  draw_field_line(1, COLOR_HIGHLIGHT);
  move_cursor(ANSWER_COLUMN + field_values[1].length, form_line_row(1));
  set_cursor_visible(CURSOR_SHOWN);
  while (!done) {
    // The form stands drawn, the cursor shown: the program waits here for
    // a key, which the device blocks for.
    if (!key_available()) continue;
    set_cursor_visible(CURSOR_HIDDEN);
    read_key_into_globals();
    // The end column itself holds the "]", so an end column of 78 leaves 78 - 42 = 36 characters;
    // a further one is ignored.
    auto capacity = static_cast<std::int16_t>(field_end_columns[current] - ANSWER_COLUMN);
    ShortString& answer = field_values[current];
    if (static_cast<std::int16_t>(answer.length) < capacity && last_char > 0x1F) {
      answer.append(last_char);
      write_char(last_char);
    }
    switch (last_scan) {
      case SCAN_ENTER:
        if (current == FORM_LINE_COUNT) {
          done = true;
          form_accepted = !field_values[1].empty();
        } else {
          move_to_line(current, current + 1);
        }
        break;
      case SCAN_ESC:
        done = true;
        form_accepted = false;
        break;
      case SCAN_BACKSPACE:
        if (!answer.empty()) {
          answer.remove_last();
          // write_char moves the cursor on, hence a step back before and after: from column 46 the
          // dot goes to 45 and the cursor returns there.
          move_cursor(cursor_column() - 1, cursor_row());
          write_char(FILL_DOT);
          move_cursor(cursor_column() - 1, cursor_row());
        }
        break;
      case SCAN_UP:
        if (current > 1) move_to_line(current, current - 1);
        break;
      case SCAN_DOWN:
        if (current < FORM_LINE_COUNT) move_to_line(current, current + 1);
        break;
      default:
        break;
    }
    set_cursor_visible(CURSOR_SHOWN);
  }
  set_cursor_visible(CURSOR_HIDDEN);
}
