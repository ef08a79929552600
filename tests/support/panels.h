// The program's screen regions as golden text, and the console set up as
// the shell leaves it before a kind's panel is drawn.
#pragma once

#include <string>

#include "scripted_device.h"
#include "screen_text.h"

// The whole panel (rows 13..23, columns 22..78), one row of it, and the
// title bar (row 11, columns 25..65).
std::string panel_text(const ScreenShot& shot, Blanks blanks = Blanks::EXACT);
std::string panel_row(const ScreenShot& shot, int row, Blanks blanks = Blanks::EXACT);
std::string title_text(const ScreenShot& shot, Blanks blanks = Blanks::EXACT);

// From the all-zero start: the console started on device, the start screen
// shown, black background, the cursor hidden, the panel cleared in
// COLOR_NORMAL.
void set_up_panel(ScriptedDevice& device);
