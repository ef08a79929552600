// The steps of the key scripts in a pseudo-terminal, and the menu's cells
// by kind, for the end-to-end tests.
#pragma once

#include <string_view>

#include "layout.h"
#include "menu.h"
#include "pty_terminal.h"
#include "steps.h"

// Sends the keys of script (steps included) as a terminal does.
inline void send_script(PtyTerminal& t, std::string_view script) { t.send(terminal_keys(script)); }
// The first cell of kind's menu line.
inline PtyCell menu_cell(const PtyTerminal& t, int kind) {
  return t.cell(menu_line_column(kind), menu_line_row(kind));
}
// The kind the menu highlights on the terminal; 0 when none or several.
inline int highlighted_kind(const PtyTerminal& t) { return highlighted_kind(t.screen_shot()); }
