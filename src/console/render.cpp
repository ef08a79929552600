// The renderer. It walks the cells in screen order against the frame the
// terminal shows and sends only what differs. For each run of changed cells
// it picks the cheapest of writing them, repeating one glyph (rep) and
// erasing blanks (ech, el, ed, where erasing fills with the pen's colour),
// counting the motion to the next change; it reaches each change by the
// cheapest cursor motion or by rewriting a short run of unchanged cells, and
// changes colour only where it changes.

#include "render.h"

#include <algorithm>

#include "colours.h"
#include "console.h"
#include "glyphs.h"
#include "motion.h"

void TerminalFrame::invalidate() {
  cells.fill(UNKNOWN);
  column = 0;
  row = 0;
  pending_wrap = false;
  attribute = -1;
  cursor_visible = -1;
  in_acs = false;
  needs_clear = true;
}

namespace {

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
  return blank_code(code) && attribute >= 0 && ((attribute ^ cell_attribute) & 0xF0) == 0;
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

// Code 0 shows as a space.
bool space_code(std::uint8_t code) { return code == 0 || code == ' '; }

// Whether a cell the terminal shows as shown looks like want: the same glyph
// and, for a blank, the same background; otherwise the same attribute.
bool looks_same(std::uint16_t shown, std::uint16_t want) {
  if (shown == want) return true;
  if (shown == TerminalFrame::UNKNOWN) return false;
  std::uint8_t a = shown & 0xFF;
  std::uint8_t b = want & 0xFF;
  if (a != b && !(space_code(a) && space_code(b))) return false;
  return blank_code(b) && ((shown ^ want) & 0x7000) == 0;
}

int glyph_bytes(std::uint8_t code, const TerminalCaps& caps) { return caps.glyphs[code].length; }

std::uint16_t wanted(const ConsoleView& view, int i) {
  return static_cast<std::uint16_t>(view.cells[2 * i] | view.cells[2 * i + 1] << 8);
}

struct Cursor {
  int column = 0, row = 0;
  bool pending_wrap = false;
};

// Where the cursor stands after writing through cell i (0-based).
template <typename Frame>
void advance(Frame& frame, int i, const TerminalCaps& caps) {
  int column = i % SCREEN_COLUMNS + 1;
  frame.row = i / SCREEN_COLUMNS + 1;
  frame.pending_wrap = false;
  if (column < SCREEN_COLUMNS) {
    frame.column = column + 1;
  } else if (caps.wraps_late && caps.columns == SCREEN_COLUMNS) {
    frame.column = SCREEN_COLUMNS;
    frame.pending_wrap = true;
  } else {
    frame.column = 0;  // past the screen, or where the terminal's margins decide
  }
}

// Bytes from after writing through cell i to cell next (-1: the end, where
// only a shown cursor has a place to go).
int onward_cost(int i, int next, const ConsoleView& view, const TerminalCaps& caps) {
  Cursor at;
  advance(at, i, caps);
  int column = next >= 0 ? next % SCREEN_COLUMNS + 1 : view.cursor_column;
  int row = next >= 0 ? next / SCREEN_COLUMNS + 1 : view.cursor_row;
  if (next < 0 && !view.cursor_shown) return 0;
  if (next == i + 1 && at.pending_wrap) return 0;  // the row runs on
  return motion_cost(at.column, at.row, at.pending_wrap, column, row, caps);
}

// Bytes from cell from, the cursor standing there, to cell next (as above).
int position_cost(int from, int next, const ConsoleView& view, const TerminalCaps& caps) {
  int column = next >= 0 ? next % SCREEN_COLUMNS + 1 : view.cursor_column;
  int row = next >= 0 ? next / SCREEN_COLUMNS + 1 : view.cursor_row;
  if (next < 0 && !view.cursor_shown) return 0;
  return motion_cost(from % SCREEN_COLUMNS + 1, from / SCREEN_COLUMNS + 1, false, column, row, caps);
}

// Clears the screen before the first drawing. Where erasing fills with the
// pen's colour the pen first takes the background most blanks want, and
// every cell is then known to show a blank in it.
void clear_screen(TerminalFrame& frame, const ConsoleView& view, const TerminalCaps& caps,
                  std::string& out) {
  frame.needs_clear = false;
  if (caps.clear.empty()) return;
  if (caps.bce || caps.tier == ColourTier::MONO) {
    int count[8] = {};
    for (int i = 0; i < SCREEN_CELLS; ++i) {
      std::uint16_t want = wanted(view, i);
      if (space_code(want & 0xFF)) ++count[(want >> 12) & 7];
    }
    int ground = 0;
    for (int g = 1; g < 8; ++g) {
      if (count[g] > count[ground]) ground = g;
    }
    int pen = ground << 4 | 7;
    for (int i = 0; i < SCREEN_CELLS; ++i) {
      int attribute = wanted(view, i) >> 8;
      if (((attribute >> 4) & 7) == ground) {
        pen = attribute;
        break;
      }
    }
    append_sgr(frame.attribute, pen, caps, out);
    frame.attribute = pen;
    out += caps.clear;
    frame.cells.fill(static_cast<std::uint16_t>(' ' | pen << 8));
  } else {
    out += caps.clear;
  }
  frame.column = 1;
  frame.row = 1;
  frame.pending_wrap = false;
}

// A glyph written with the wrap pending runs on into the next row; an
// erasure needs the cursor really there.
bool runs_on(const TerminalFrame& frame, int i) {
  return frame.pending_wrap && i % SCREEN_COLUMNS == 0 && i / SCREEN_COLUMNS + 1 == frame.row + 1;
}

// Brings the cursor to cell i: by a motion, or by rewriting the unchanged
// cells before it where they show in the pen's colour and that is cheaper.
void reach(TerminalFrame& frame, int i, bool writing, const TerminalCaps& caps, std::string& motion,
           std::string& rewrite, std::string& out) {
  int row = i / SCREEN_COLUMNS + 1;
  int column = i % SCREEN_COLUMNS + 1;
  bool there = frame.column == column && frame.row == row && !frame.pending_wrap;
  if (there || (writing && runs_on(frame, i))) return;
  motion.clear();
  append_motion(frame.column, frame.row, frame.pending_wrap, column, row, caps, motion);
  int gap = column - frame.column;
  if (frame.row == row && !frame.pending_wrap && frame.column > 0 && gap > 0 &&
      gap < static_cast<int>(motion.size())) {
    rewrite.clear();
    bool usable = true;
    for (int j = i - gap; j < i && usable; ++j) {
      std::uint16_t cell = frame.cells[j];
      usable = cell != TerminalFrame::UNKNOWN && shows_as(cell, frame.attribute) &&
               plain_glyph_cost(cell & 0xFF, frame, caps) > 0;
      if (usable) append_plain_glyph(rewrite, cell & 0xFF, caps);
    }
    if (usable && rewrite.size() < motion.size()) motion.swap(rewrite);
  }
  out += motion;
  frame.column = column;
  frame.row = row;
  frame.pending_wrap = false;
}

// Scratch kept from call to call, its room taken once on the first: drawing
// then allocates nothing, whatever it draws.
struct Scratch {
  std::string motion, rewrite, sgr, erase_sgr;
  Scratch() {
    for (std::string* s : {&motion, &rewrite, &sgr, &erase_sgr}) s->reserve(64);
  }
};

}  // namespace

void render(TerminalFrame& frame, const ConsoleView& view, const TerminalCaps& caps,
            std::string& out) {
  if (frame.needs_clear) clear_screen(frame, view, caps, out);
  bool erase = caps.bce || caps.tier == ColourTier::MONO;
  // The last cell that may be written: on a terminal that scrolls when its
  // last cell is written, that cell is only ever erased.
  int last_written = caps.scrolls_at_last_cell ? SCREEN_CELLS - 2 : SCREEN_CELLS - 1;
  thread_local Scratch scratch;
  std::string& motion = scratch.motion;
  std::string& sgr = scratch.sgr;
  std::string& erase_sgr = scratch.erase_sgr;
  for (int i = 0; i < SCREEN_CELLS; ++i) {
    std::uint16_t want = wanted(view, i);
    if (looks_same(frame.cells[i], want)) continue;
    std::uint8_t code = want & 0xFF;
    int attribute = want >> 8;
    bool blank_space = space_code(code);
    bool erasable = erase && blank_space;
    if (i > last_written && !(erasable && !caps.el.empty())) continue;

    // The run of cells from here to the end of the row that want to look
    // like this one, the last changed cell in it and the next change after.
    int row_end = (i / SCREEN_COLUMNS + 1) * SCREEN_COLUMNS - 1;
    int end = i;
    while (end < row_end && looks_same(wanted(view, end + 1), want)) ++end;
    int last = i;
    for (int j = i + 1; j <= end; ++j) {
      if (!looks_same(frame.cells[j], wanted(view, j))) last = j;
    }
    int last_write = std::min(last, last_written);
    for (int j = last_write; j > i && looks_same(frame.cells[j], wanted(view, j)); --j) last_write = j - 1;
    int next = -1;
    for (int j = end + 1; j < SCREEN_CELLS; ++j) {
      if (!looks_same(frame.cells[j], wanted(view, j))) {
        next = j;
        break;
      }
    }

    // Writing: the pen's colour, unless a blank already has its background.
    sgr.clear();
    bool same_ground = frame.attribute >= 0 && ((frame.attribute ^ attribute) & 0x70) == 0;
    if (!(blank_code(code) && same_ground)) append_sgr(frame.attribute, attribute, caps, sgr);
    int glyph = glyph_bytes(code, caps);
    int count = last_write - i + 1;
    int repeats = count;
    enum { WRITE, REPEAT, ERASE_CHARS, ERASE_LINE, ERASE_BELOW } choice = WRITE;
    int best = NumberCap::BIG;
    if (i <= last_written) {
      int onward = onward_cost(last_write, next, view, caps);
      best = static_cast<int>(sgr.size()) + count * glyph + onward;
      // Some terminals take a repeat that ends next to the last column for
      // one that reached it (the wrap then pending): the cell before the
      // last column is written as itself.
      repeats = last_write % SCREEN_COLUMNS == SCREEN_COLUMNS - 2 ? count - 1 : count;
      bool repeatable = caps.rep_beyond_ascii || (code > 0x20 && code < 0x7F);
      if (repeats >= 2 && caps.rep.present() && repeatable) {
        int c = static_cast<int>(sgr.size()) + glyph * (1 + count - repeats) + caps.rep.cost(repeats) + onward;
        if (c < best) best = c, choice = REPEAT;
      }
    }
    int erase_pen = frame.attribute < 0 ? attribute : (frame.attribute & 0x8F) | (attribute & 0x70);
    erase_sgr.clear();
    if (erasable) {
      append_sgr(frame.attribute, erase_pen, caps, erase_sgr);
      int base = static_cast<int>(erase_sgr.size());
      if (runs_on(frame, i)) base += motion_cost(frame.column, frame.row, true, 1, frame.row + 1, caps);
      int onward = position_cost(i, next, view, caps);
      if (caps.ech.present()) {
        int c = base + caps.ech.cost(last - i + 1) + onward;
        if (c < best) best = c, choice = ERASE_CHARS;
      }
      if (end == row_end && !caps.el.empty()) {
        int c = base + static_cast<int>(caps.el.size()) + onward;
        if (c < best) best = c, choice = ERASE_LINE;
        if (next >= 0 && !caps.ed.empty()) {
          // Erasing to the end of the screen, where everything after wants
          // this blank; the rest of the screen is looked at only when that
          // would be cheaper.
          int c2 = base + static_cast<int>(caps.ed.size()) + position_cost(i, -1, view, caps);
          bool all = c2 < best;
          for (int j = end + 1; j < SCREEN_CELLS && all; ++j) all = looks_same(wanted(view, j), want);
          if (all) best = c2, choice = ERASE_BELOW;
        }
      }
    }

    reach(frame, i, choice == WRITE || choice == REPEAT, caps, motion, scratch.rewrite, out);
    int through;
    if (choice == WRITE || choice == REPEAT) {
      out += sgr;
      if (!sgr.empty()) frame.attribute = attribute;
      through = choice == REPEAT ? last_write : i;
      append_glyph(out, code, frame, caps);
      if (choice == REPEAT) {
        caps.rep.append(out, repeats);
        if (repeats < count) append_glyph(out, code, frame, caps);
      }
      for (int j = i; j <= through; ++j) frame.cells[j] = want;
      advance(frame, through, caps);
    } else {
      out += erase_sgr;
      frame.attribute = erase_pen;
      through = last;
      if (choice == ERASE_CHARS) {
        caps.ech.append(out, last - i + 1);
      } else if (choice == ERASE_LINE) {
        out += caps.el;
        through = row_end;
      } else {
        out += caps.ed;
        through = SCREEN_CELLS - 1;
      }
      for (int j = i; j <= through; ++j) frame.cells[j] = static_cast<std::uint16_t>(' ' | erase_pen << 8);
    }
    // Every cell after the run up to the next change already looks right:
    // the walk goes on from there, or ends when there is none.
    if (through >= end) through = std::max(through, (next < 0 ? SCREEN_CELLS : next) - 1);
    i = through;
  }

  if (view.cursor_shown) {
    // The cursor at the console's cursor, the pen in the colour of the cell
    // under it: a character typed there costs its glyph alone.
    append_motion(frame.column, frame.row, frame.pending_wrap, view.cursor_column, view.cursor_row,
                  caps, out);
    frame.column = view.cursor_column;
    frame.row = view.cursor_row;
    frame.pending_wrap = false;
    int under = view.cells[cell_offset(view.cursor_column, view.cursor_row) + 1];
    append_sgr(frame.attribute, under, caps, out);
    frame.attribute = under;
  }
  int visible = view.cursor_shown ? 1 : 0;
  if (frame.cursor_visible != visible) {
    out += view.cursor_shown ? caps.cursor_shown : caps.cursor_hidden;
    frame.cursor_visible = visible;
  }
}
