// Readable golden screens: a region of a screenshot as rows of glyphs, each
// row ending in '|'. Cells in COLOR_NORMAL (09h) stand plain, runs in
// COLOR_HIGHLIGHT (0Bh) inside {braces}, runs of any other attribute inside
// <XX:...> with the attribute in hex. The start image's empty cells
// (character 0 in 07h) stand as plain blanks, character 0 elsewhere as ␀.
// A shown cursor is marked by ‸ just before its cell.
#pragma once

#include <string>

#include "console.h"

enum class Blanks {
  EXACT,    // a blank cell shows its attribute like any other
  // A blank on black has no colour of its own (its foreground cannot be
  // seen): inside a run that goes on after it, plain elsewhere.
  AS_SEEN,
};

std::string screen_text(const ScreenShot& shot, const Region& region, Blanks blanks = Blanks::EXACT);
