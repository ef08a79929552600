#include "screen_text.h"

#include "console.h"
#include "glyphs.h"

std::string screen_text(const ScreenShot& shot, int first_column, int first_row, int last_column,
                        int last_row) {
  std::string out;
  for (int r = first_row; r <= last_row; ++r) {
    int open = -1;  // attribute of the run being written, -1 none
    for (int c = first_column; c <= last_column; ++c) {
      std::uint8_t code = cell_char(shot.cells, c, r);
      int attr = cell_attr(shot.cells, c, r);
      int run = attr == 0x09 ? -1 : attr;
      if (run != open) {
        if (open == 0x0B) out += '}';
        else if (open >= 0) out += '>';
        if (run == 0x0B) {
          out += '{';
        } else if (run >= 0) {
          static const char* hex = "0123456789ABCDEF";
          out += '<';
          out += hex[run >> 4];
          out += hex[run & 15];
          out += ':';
        }
        open = run;
      }
      if (code == 0) {
        out += "\u2400";
      } else {
        char bytes[3];
        out.append(bytes, utf8_encode(CP437_TO_UNICODE[code], bytes));
      }
    }
    if (open == 0x0B) out += '}';
    else if (open >= 0) out += '>';
    out += "|\n";
  }
  return out;
}

std::string panel_text(const ScreenShot& shot) { return screen_text(shot, 22, 13, 78, 23); }
std::string title_text(const ScreenShot& shot) { return screen_text(shot, 25, 11, 65, 11); }

ScreenShot current_screen() { return take_shot(); }
