// The screen's layout: the regions left blank in the artwork (version field,
// title bar, panel) and the fixed columns and rows the screens draw at, with
// the two routines that redraw the title bar and blank the panel. Everything
// outside the regions is artwork and is never written after start-up.
#pragma once

#include "console.h"

// Where PROGRAM_VERSION is printed once at start-up.
constexpr Region VERSION_FIELD{44, 6, 47, 6};
// What the screen is showing: a kind title centred on TITLE_COLUMN and the
// TITLE_WIDTH columns after it.
constexpr Region TITLE_BAR{25, 11, 65, 11};
constexpr int TITLE_COLUMN = 30;
constexpr int TITLE_WIDTH = 35;
// The menu, the about text, the forms, the roster and the messages.
constexpr Region PANEL{22, 13, 78, 23};

// A cell the program may write after start-up.
constexpr bool in_drawn_region(int column, int row) {
  return VERSION_FIELD.contains(column, row) || TITLE_BAR.contains(column, row) ||
         PANEL.contains(column, row);
}

// Form line index stands on the index-th panel row: its label from
// PANEL.first_column, ": [" at COLON_COLUMN, the answer from ANSWER_COLUMN.
constexpr int form_line_row(int index) { return PANEL.first_row - 1 + index; }
constexpr int COLON_COLUMN = 39;
constexpr int ANSWER_COLUMN = 42;

// The menu line of kind i stands on row 15 + i, centred from MENU_COLUMN
// over MENU_WIDTH columns (floor division).
constexpr int menu_line_row(int line) { return 15 + line; }
constexpr int MENU_COLUMN = 29;
constexpr int MENU_WIDTH = 40;

// The about text: two blocks of four rows, a blank row between them.
constexpr int ABOUT_CONTACT_ROW = 18;

// Roster entries start at ROSTER_COLUMN; a handle and its dots fill
// ROSTER_HANDLE_WIDTH columns before the skills.
constexpr int ROSTER_COLUMN = 31;
constexpr int ROSTER_HANDLE_WIDTH = 19;

// The shell's messages and the file writer's report: centred lines take
// CENTRE_COLUMN - floor(length / 2) as their first column.
constexpr int CENTRE_COLUMN = 41;
constexpr int MESSAGE_COLUMN = 37;  // "Thanks for applying!", "You did something wrong..."
constexpr int THANKS_ROW = 15;
constexpr int REPORT_ROW = 17;
constexpr int COMPLAINT_ROW = 18;
constexpr int EMAIL_ROW = 19;
constexpr int CLOSING_ROW = 18;  // the closing line of KIND_QUIT, from CENTRE_COLUMN

// The rows of exit_screen shown at the end; the cursor is left on the last.
constexpr int EXIT_ROWS = 23;

// Blanks the bar in COLOR_HIGHLIGHT and centres kind_titles[index] on the
// TITLE_WIDTH columns from TITLE_COLUMN; leaves COLOR_HIGHLIGHT current, the
// cursor after the title.
void draw_title_bar(int index);
// Blanks each panel row from PANEL.first_column through its form line's
// field_end_columns entry, in the current colour; leaves the cursor just
// after the last row's blanks.
void clear_panel();
