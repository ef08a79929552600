// The renderer. It walks the cells in screen order against the frame the
// terminal shows and sends only what differs, reaching each changed cell by
// the cheapest cursor motion (or by rewriting a short run of unchanged cells)
// and changing colour only where it changes.

#include "render.h"

#include "colours.h"
#include "glyphs.h"

void TerminalFrame::invalidate() {
  cells.fill(UNKNOWN);
  column = 0;
  row = 0;
  pending_wrap = false;
  attribute = -1;
  cursor_visible = -1;
  in_acs = false;
}

namespace {

void append_int(std::string& out, int n) {
  char digits[12];
  int len = 0;
  do {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (len > 0) out.push_back(digits[--len]);
}

// ESC [ n X, with n left out when it is 1.
void append_csi(std::string& out, int n, char final) {
  out += "\x1b[";
  if (n != 1) append_int(out, n);
  out.push_back(final);
}

// The bytes of one glyph, switching the alternate character set as needed.
void append_glyph(std::string& out, std::uint8_t code, TerminalFrame& frame,
                  const TerminalCaps& caps) {
  const GlyphBytes& glyph = caps.glyphs[code];
  if (glyph.acs != frame.in_acs) out += glyph.acs ? caps.enter_acs : caps.exit_acs;
  frame.in_acs = glyph.acs;
  out.append(glyph.bytes.data(), glyph.length);
}

// Whether cell looks the same drawn with the pen's attribute.
bool shows_as(std::uint16_t cell, int attribute) {
  std::uint8_t code = cell & 0xFF;
  int cell_attribute = cell >> 8;
  if (cell_attribute == attribute) return true;
  bool blank = code == 0 || code == ' ' || code == 0xFF;
  return blank && attribute >= 0 && ((attribute ^ cell_attribute) & 0xF0) == 0;
}

// A glyph that needs no change of character set (see plain_glyph_cost).
void append_plain_glyph(std::string& out, std::uint8_t code, const TerminalCaps& caps) {
  const GlyphBytes& glyph = caps.glyphs[code];
  out.append(glyph.bytes.data(), glyph.length);
}

// Bytes of a glyph drawn with no change of character set; -1 if it needs one.
int plain_glyph_cost(std::uint8_t code, const TerminalFrame& frame, const TerminalCaps& caps) {
  const GlyphBytes& glyph = caps.glyphs[code];
  return glyph.acs == frame.in_acs ? glyph.length : -1;
}

void append_horizontal(std::string& best, std::string& trial, const std::string& prefix,
                       int from_column, int column) {
  // Keeps in best the shortest of prefix plus each way along the row.
  auto offer = [&](const std::string& s) {
    if (best.empty() || s.size() < best.size()) best = s;
  };
  int dc = column - from_column;
  if (dc == 0) {
    offer(prefix);
    return;
  }
  trial = prefix;
  append_csi(trial, column, 'G');
  offer(trial);
  if (dc > 0) {
    trial = prefix;
    append_csi(trial, dc, 'C');
    offer(trial);
  } else {
    if (-dc <= 4) {
      trial = prefix;
      trial.append(static_cast<std::size_t>(-dc), '\b');
      offer(trial);
    }
    trial = prefix;
    append_csi(trial, -dc, 'D');
    offer(trial);
  }
  trial = prefix + "\r";
  if (column > 1) append_csi(trial, column - 1, 'C');
  offer(trial);
}

}  // namespace

void append_motion(const TerminalFrame& frame, int column, int row, const TerminalCaps& caps,
                   std::string& out) {
  if (!caps.ansi_motion) {
    if (frame.column != column || frame.row != row || frame.pending_wrap) {
      out += caps.cup_table[static_cast<std::size_t>(80 * (row - 1) + column - 1)];
    }
    return;
  }
  std::string best = "\x1b[";
  if (row != 1 || column != 1) {
    append_int(best, row);
    best.push_back(';');
    append_int(best, column);
  }
  best.push_back('H');
  if (frame.column == 0 || frame.row == 0) {
    out += best;
    return;
  }
  if (frame.column == column && frame.row == row && !frame.pending_wrap) return;

  std::string trial;
  std::string prefix;
  int dr = row - frame.row;
  if (frame.pending_wrap) {
    // Only moves that do not depend on the pending wrap are safe here.
    prefix = "\r";
    if (dr > 0 && caps.linefeed_moves_down) prefix.append(static_cast<std::size_t>(dr), '\n');
    else if (dr > 0) append_csi(prefix, dr, 'B');
    else if (dr < 0) append_csi(prefix, -dr, 'A');
    append_horizontal(best, trial, prefix, 1, column);
    if (dr == 0) {
      trial.clear();
      append_csi(trial, column, 'G');
      if (trial.size() < best.size()) best = trial;
    }
    out += best;
    return;
  }
  // Vertical part (the column stays), then the horizontal part.
  std::string verticals[3];
  int count = 0;
  if (dr == 0) {
    verticals[count++] = "";
  } else {
    if (dr > 0) {
      if (caps.linefeed_moves_down && dr <= 4) verticals[count++] = std::string(dr, '\n');
      append_csi(verticals[count++], dr, 'B');
    } else {
      append_csi(verticals[count++], -dr, 'A');
    }
    append_csi(verticals[count++], row, 'd');
  }
  for (int i = 0; i < count; ++i) append_horizontal(best, trial, verticals[i], frame.column, column);
  out += best;
}

void render(TerminalFrame& frame, const ConsoleView& view, const TerminalCaps& caps,
            std::string& out) {
  std::string motion;
  std::string gap;
  for (int i = 0; i < 2000; ++i) {
    auto want = static_cast<std::uint16_t>(view.cells[2 * i] | view.cells[2 * i + 1] << 8);
    if (frame.cells[i] == want) continue;
    if (i == 1999 && caps.scrolls_at_last_cell) continue;
    int row = i / 80 + 1;
    int column = i % 80 + 1;
    bool there = frame.column == column && frame.row == row && !frame.pending_wrap;
    bool runs_on = frame.pending_wrap && column == 1 && row == frame.row + 1;
    if (!there && !runs_on) {
      motion.clear();
      append_motion(frame, column, row, caps, motion);
      // Rewriting a few unchanged cells in the pen's colour may be cheaper.
      if (frame.row == row && !frame.pending_wrap && frame.column > 0 && frame.column < column &&
          column - frame.column <= 8) {
        gap.clear();
        bool usable = true;
        for (int j = i - (column - frame.column); j < i && usable; ++j) {
          std::uint16_t cell = frame.cells[j];
          usable = cell != TerminalFrame::UNKNOWN && shows_as(cell, frame.attribute) &&
                   plain_glyph_cost(cell & 0xFF, frame, caps) > 0;
          if (usable) append_plain_glyph(gap, cell & 0xFF, caps);
        }
        if (usable && gap.size() < motion.size()) motion.swap(gap);
      }
      out += motion;
    }
    int attribute = want >> 8;
    // A blank shows only its background: it needs no change of foreground.
    std::uint8_t code = want & 0xFF;
    bool blank = code == 0 || code == ' ' || code == 0xFF;
    bool same_ground = frame.attribute >= 0 && ((frame.attribute ^ attribute) & 0xF0) == 0;
    if (!(blank && same_ground)) {
      append_sgr(frame.attribute, attribute, caps, out);
      frame.attribute = attribute;
    }
    append_glyph(out, want & 0xFF, frame, caps);
    frame.cells[i] = want;
    frame.row = row;
    frame.pending_wrap = false;
    if (column < 80) {
      frame.column = column + 1;
    } else if (caps.wraps_late && caps.columns == 80) {
      frame.column = 80;
      frame.pending_wrap = true;
    } else {
      frame.column = 0;  // past the screen, or where the terminal's margins decide
    }
  }
  if (frame.column != view.cursor_column || frame.row != view.cursor_row || frame.pending_wrap) {
    append_motion(frame, view.cursor_column, view.cursor_row, caps, out);
    frame.column = view.cursor_column;
    frame.row = view.cursor_row;
    frame.pending_wrap = false;
  }
  int visible = view.cursor_shown ? 1 : 0;
  if (frame.cursor_visible != visible) {
    out += view.cursor_shown ? caps.cursor_shown : caps.cursor_hidden;
    frame.cursor_visible = visible;
  }
}
