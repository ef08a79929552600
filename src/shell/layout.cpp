// The title bar and the panel.

#include "layout.h"

#include "console.h"
#include "content.h"

void draw_title_bar(int index) {
  set_foreground(COLOR_HIGHLIGHT);
  move_cursor(TITLE_BAR.first_column, TITLE_BAR.first_row);
  for (int i = 0; i < TITLE_BAR.width(); ++i) write_char(' ');
  auto length = static_cast<std::uint16_t>(kind_titles[index].size());
  // 16-bit unsigned arithmetic, as the console takes the low byte.
  move_cursor(static_cast<std::uint16_t>(static_cast<std::uint16_t>(TITLE_WIDTH - length) >> 1) +
                  TITLE_COLUMN,
              TITLE_BAR.first_row);
  write_text(kind_titles[index]);
}

void clear_panel() {
  for (int i = 1; i <= FORM_LINE_COUNT; ++i) {
    move_cursor(PANEL.first_column, form_line_row(i));
    for (int column = PANEL.first_column; column <= field_end_columns[i]; ++column) write_char(' ');
  }
}

// The e-mail line ("email it to ", the handle, ": ", the address) and each
// about-panel contact line (eight blanks, the handle, ": ", the address)
// end inside the panel.
static_assert(CENTRE_COLUMN - (roster_handles[1].size() + 15) / 2 + 14 + roster_handles[1].size() +
                  contact_addresses[1].size() - 1 <= PANEL.last_column);
static_assert([] {
  for (std::size_t m = 1; m < contact_addresses.size(); ++m)
    if (PANEL.first_column + 10 + roster_handles[m].size() + contact_addresses[m].size() - 1 > PANEL.last_column)
      return false;
  return true;
}());

// The form's lines and the menu's lines stand inside the panel.
static_assert(form_line_row(FORM_LINE_COUNT) <= PANEL.last_row);
static_assert(menu_line_row(KIND_COUNT) <= PANEL.last_row);
