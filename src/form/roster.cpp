// The member roster view.

#include "console.h"
#include "content.h"
#include "form.h"
#include "key_decoder.h"
#include "layout.h"
#include "shell.h"

// Shows the roster through a window that Up and Down shift by one entry. Each key redraws the
// window over the old rows without blanking them; handles of up to ROSTER_HANDLE_WIDTH characters
// give rows of equal width, so a new row covers the old one.
void draw_roster_entry(std::string_view handle, const std::array<bool, SKILL_COUNT>& skills) {
  set_foreground(COLOR_HIGHLIGHT);
  write_text(handle);
  set_foreground(COLOR_NORMAL);
  // A handle of 6 characters gets 13 dots, which lines up the "(" of the rows.
  for (int i = static_cast<int>(handle.size()); i < ROSTER_HANDLE_WIDTH; ++i) write_char(FILL_DOT);
  write_char('(');
  for (int skill = 0; skill < SKILL_COUNT; ++skill) {
    if (skill > 0) {
      set_foreground(COLOR_NORMAL);
      write_char('/');
    }
    set_foreground(skills[skill] ? COLOR_HIGHLIGHT : COLOR_NORMAL);
    write_text(skill_names[skill]);
  }
  set_foreground(COLOR_NORMAL);
  write_char(')');
}

void browse_roster() {
  std::uint8_t top = 1;
  do {
    // The panel's 11 rows show members 1 to 11 at first. That window is read without a check, so
    // the roster needs at least 11 entries; after that, scrolling stops when last reaches
    // ROSTER_SIZE.
    int last = top + PANEL.height() - 1;  // one entry a panel row
    for (int member = top; member <= last; ++member) {
      if (member == 1) {
        set_foreground(COLOR_NORMAL);
        move_cursor(PANEL.first_column, PANEL.first_row);
        write_text("Members:");
      }
      move_cursor(ROSTER_COLUMN, PANEL.first_row + member - top);
      draw_roster_entry(roster_handles[member], roster_skills[member]);
    }
    read_key_into_globals();
    if (last_scan == SCAN_UP && top > 1) --top;
    if (last_scan == SCAN_DOWN && last < ROSTER_SIZE) ++top;
  } while (last_scan != SCAN_ESC && last_scan != SCAN_ENTER);
  clear_panel();
}
