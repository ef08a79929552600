// Readable golden screens: a region of a screenshot as rows of glyphs, each
// row ending in '|'. Cells in COLOR_NORMAL (09h) stand plain, runs in
// COLOR_HIGHLIGHT (0Bh) inside {braces}, runs of any other attribute inside
// <XX:...> with the attribute in hex. Character 0 shows as ␀.
#pragma once

#include <string>

#include "scripted_device.h"

std::string screen_text(const ScreenShot& shot, int first_column, int first_row, int last_column,
                        int last_row);
// The whole panel (rows 13..23, columns 22..78) and the title bar (row 11,
// columns 25..65).
std::string panel_text(const ScreenShot& shot);
std::string title_text(const ScreenShot& shot);
// The console as it stands now.
ScreenShot current_screen();
