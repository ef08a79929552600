// Form lines and the kind panels.

#include "console.h"
#include "content.h"
#include "form.h"
#include "layout.h"
#include "shell.h"

// Draws a form line from the shared answers and picks what fills the panel for a kind. The closing
// line and the roster return early, so the form is drawn for the remaining kinds.
void draw_field_line(std::uint8_t index, std::uint8_t colour) {
  set_foreground(colour);
  move_cursor(PANEL.first_column, form_line_row(index));
  write_text(field_labels[selected_kind][index]);
  move_cursor(COLON_COLUMN, form_line_row(index));
  write_text(": [");
  write_text(field_values[index].view());
  int last = field_end_columns[index] - 1;
  // The cursor shows where the answer ended: three characters from column 42 leave it at 45, and
  // with an end column of 78 dots fill 45 to 77.
  int column = cursor_column();
  for (int c = column; c <= last; ++c) write_char(FILL_DOT);
  write_char(']');
}

void draw_form() {
  for (std::uint8_t index = 1; index <= FORM_LINE_COUNT; ++index) draw_field_line(index, COLOR_NORMAL);
}

void show_kind_panel(std::uint8_t kind) {
  draw_title_bar(kind);
  if (kind == KIND_QUIT) {
    move_cursor(CENTRE_COLUMN, CLOSING_ROW);
    write_text("Quorvane 1997");
    return;
  }
  if (kind == KIND_INFO) {
    browse_roster();
    return;
  }
  draw_form();
}
