// Golden text of a screenshot's region.

#include "screen_text.h"

#include <vector>

#include "glyphs.h"

namespace {
constexpr const char* CURSOR_MARK = "\u2038";

void close_run(std::string& out, int run) {
  if (run == 0x0B) out += '}';
  else if (run >= 0) out += '>';
}

void open_run(std::string& out, int run) {
  static const char* hex = "0123456789ABCDEF";
  if (run == 0x0B) {
    out += '{';
  } else if (run >= 0) {
    out += '<';
    out += hex[run >> 4];
    out += hex[run & 15];
    out += ':';
  }
}
}  // namespace

std::string screen_text(const ScreenShot& shot, const Region& region, Blanks blanks) {
  std::string out;
  auto width = static_cast<std::size_t>(region.width());
  for (int r = region.first_row; r <= region.last_row; ++r) {
    // Each cell's run: its attribute, or -1 for plain. A blank that cannot
    // be seen takes the run before it when the next cell that can be seen
    // continues that run, and is plain otherwise.
    std::vector<int> runs(width);
    std::vector<bool> unseen(width);
    for (std::size_t i = 0; i < width; ++i) {
      int c = region.first_column + static_cast<int>(i);
      std::uint8_t code = cell_char(shot.cells, c, r);
      int attr = cell_attr(shot.cells, c, r);
      unseen[i] = blanks == Blanks::AS_SEEN && blank_code(code) && (attr & 0x70) == 0;
      runs[i] = attr == 0x09 || (code == 0 && attr == 0x07) || unseen[i] ? -1 : attr;
    }
    std::vector<int> run_after(width, -1);  // the run of the next cell that can be seen
    for (std::size_t i = width; i-- > 1;) run_after[i - 1] = unseen[i] ? run_after[i] : runs[i];
    int open = -1;
    for (std::size_t i = 0; i < width; ++i) {
      int c = region.first_column + static_cast<int>(i);
      int run = unseen[i] ? (run_after[i] == open ? open : -1) : runs[i];
      if (run != open) {
        close_run(out, open);
        open_run(out, run);
        open = run;
      }
      if (shot.cursor_shown && c == shot.cursor_column && r == shot.cursor_row) out += CURSOR_MARK;
      std::uint8_t code = cell_char(shot.cells, c, r);
      if (code == 0) {
        out += cell_attr(shot.cells, c, r) == 0x07 || unseen[i] ? " " : "\u2400";
      } else {
        char bytes[3];
        out.append(bytes, utf8_encode(CP437_TO_UNICODE[code], bytes));
      }
    }
    close_run(out, open);
    out += "|\n";
  }
  return out;
}
