// The screen's regions: the title bar on row 11 (columns 25..65) and the
// panel, rows 13..23, columns 22..78, where everything after start-up is
// drawn. Everything else on the screen is artwork.
#pragma once

// Blanks the bar in COLOR_HIGHLIGHT and centres kind_titles[index] on
// columns 30..64; leaves COLOR_HIGHLIGHT current, the cursor after the title.
void draw_title_bar(int index);
// Blanks panel rows 13..23 from column 22 through field_end_columns, in the
// current colour; leaves the cursor at column 79 of row 23.
void clear_panel();
