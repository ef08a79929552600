// What the panel shows once a kind is chosen: the form lines of the kinds
// that have a form and their editor, the member roster of KIND_INFO, the
// closing line of KIND_QUIT.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "content.h"

// Draws form line index of selected_kind in colour: its label from the
// panel's first column, ": [" at COLON_COLUMN, the answer from
// ANSWER_COLUMN, dots up to field_end_columns[index] - 1 and "]" there.
// Leaves colour current and the cursor just after the "]".
void draw_field_line(std::uint8_t index, std::uint8_t colour);
// Draws every form line of selected_kind in COLOR_NORMAL.
void draw_form();
// Draws kind_titles[kind] and the kind's panel; for KIND_INFO returns when
// the roster view has closed.
void show_kind_panel(std::uint8_t kind);
// Edits the form until Enter on its last line or Esc. Then form_accepted
// says whether it was confirmed with an alias, last_scan holds 1Ch or 01h
// and the cursor is hidden.
void edit_fields();
// The member roster, a panel's height of entries at a time, until Esc or
// Enter; leaves the panel blank.
void browse_roster();
// One roster row at the cursor: the handle in COLOR_HIGHLIGHT, dots to fill
// ROSTER_HANDLE_WIDTH columns (none for a longer handle), "(", the skill
// names separated by "/", each in COLOR_HIGHLIGHT when the member has it, ")".
void draw_roster_entry(std::string_view handle, const std::array<bool, SKILL_COUNT>& skills);
