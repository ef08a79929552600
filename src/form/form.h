// What the panel shows once a kind is chosen: the eleven form lines of kinds
// 1..3 and their editor, the member roster of KIND_INFO, the closing line of
// KIND_QUIT.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// Draws form line index (1..11) of selected_kind in colour: label from
// column 22, ": [" at 39, the answer from 42, dots to E - 1, "]" at E.
// Leaves colour current and the cursor at column E + 1.
void draw_field_line(std::uint8_t index, std::uint8_t colour);
// Draws kind_titles[kind] and the kind's panel; for KIND_INFO returns when
// the roster view has closed.
void show_kind_panel(std::uint8_t kind);
// Edits the form until Enter on line 11 or Esc. Then form_accepted says
// whether it was confirmed with an alias, last_scan holds 1Ch or 01h and
// the cursor is hidden.
void edit_fields();
// The member roster, eleven entries at a time, until Esc or Enter; leaves
// the panel blank.
void browse_roster();
// One roster row at the cursor: the handle in COLOR_HIGHLIGHT, dots up to
// column 49 (none for a handle over 18 characters), "(", the skill names
// separated by "/", each in COLOR_HIGHLIGHT when the member has it, ")".
void draw_roster_entry(std::string_view handle, const std::array<bool, 5>& skills);
