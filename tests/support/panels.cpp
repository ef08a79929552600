// Golden text of the layout's regions; the console before a kind's panel.

#include "panels.h"

#include "content.h"
#include "layout.h"
#include "shell.h"

// Cuts the layout's regions out of a screen shot as text, and brings the console to the state in
// which a panel gets drawn.
std::string panel_text(const ScreenShot& shot, Blanks blanks) { return screen_text(shot, PANEL, blanks); }

std::string panel_row(const ScreenShot& shot, int row, Blanks blanks) {
  return screen_text(shot, {PANEL.first_column, row, PANEL.last_column, row}, blanks);
}

std::string title_text(const ScreenShot& shot, Blanks blanks) { return screen_text(shot, TITLE_BAR, blanks); }

void set_up_panel(ScriptedDevice& device) {
  // State left by an earlier test must go before startup.
  reset_console();
  reset_shell();
  console_startup(device, 3, 0x07);
  set_text_mode(3);
  screen_buffer = start_screen;
  // Colours come before clear_panel, which clears in them.
  set_background(0);
  set_foreground(COLOR_NORMAL);
  set_cursor_shape(0x20, 0x20);
  clear_panel();
}
