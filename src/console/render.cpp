// The renderer. It walks the cells in screen order against the frame the
// terminal shows and sends only what differs, in three steps for each
// change: the run of cells from it that want to look alike (run_from); how
// to write that run, the cheapest of writing its glyphs, repeating one
// (rep) and erasing blanks (ech, el, ed, where erasing fills with the pen's
// colour), counting the motion to the next change (consider_writing,
// consider_erasing); and how to reach it, by the cheapest cursor motion or
// by rewriting a short run of unchanged cells (reach). Then the run is
// written (write_glyphs, erase_blanks) and the walk goes on from the next
// change; the cursor is placed last (place_cursor). Colour changes only
// where it changes.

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

// The cells the terminal has room for: all of them, or those above the
// screen's last row on a terminal one row short.
int shown_cells(const TerminalCaps& caps) { return std::min(caps.rows, SCREEN_ROWS) * SCREEN_COLUMNS; }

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

// Blanks may be erased where erasing fills with the pen's background, or
// where there is no colour at all.
bool erases_in_colour(const TerminalCaps& caps) { return caps.bce || caps.tier == ColourTier::MONO; }

// Clears the screen before the first drawing. Where erasing fills with the
// pen's colour the pen first takes the background most blanks want, and
// every cell is then known to show a blank in it.
void clear_screen(TerminalFrame& frame, const ConsoleView& view, const TerminalCaps& caps,
                  std::string& out) {
  frame.needs_clear = false;
  if (caps.clear.empty()) return;
  if (erases_in_colour(caps)) {
    int count[8] = {};
    for (int i = 0; i < shown_cells(caps); ++i) {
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

// Where the cells from first to gap later show in the pen's colour with no
// change of character set, their glyphs as rewriting them sends them, in
// rewrite; otherwise false.
bool rewrite_gap(const TerminalFrame& frame, int first, int gap, const TerminalCaps& caps,
                 std::string& rewrite) {
  rewrite.clear();
  for (int j = first; j < first + gap; ++j) {
    std::uint16_t cell = frame.cells[j];
    if (cell == TerminalFrame::UNKNOWN || !shows_as(cell, frame.attribute) ||
        plain_glyph_cost(cell & 0xFF, frame, caps) <= 0) {
      return false;
    }
    append_plain_glyph(rewrite, cell & 0xFF, caps);
  }
  return true;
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
      gap < static_cast<int>(motion.size()) && rewrite_gap(frame, i - gap, gap, caps, rewrite) &&
      rewrite.size() < motion.size()) {
    motion.swap(rewrite);
  }
  out += motion;
  frame.column = column;
  frame.row = row;
  frame.pending_wrap = false;
}

// The first cell from cell from on that does not yet look as the console
// wants it; -1 when there is none.
int next_change(const TerminalFrame& frame, const ConsoleView& view, int from, int shown) {
  for (int j = from; j < shown; ++j) {
    if (!looks_same(frame.cells[j], wanted(view, j))) return j;
  }
  return -1;
}

// The cells from a changed one to the end of its row that want to look like
// it, and the changes in and after them.
struct Run {
  int first;          // the changed cell
  std::uint16_t want;  // what it wants to show
  int row_end;        // the last cell of its row
  int end;            // the last cell of the run
  int last;           // the last changed cell of the run
  int last_write;     // the last changed cell that may be written
  int next;           // the first change after the run; -1 none
};

Run run_from(const TerminalFrame& frame, const ConsoleView& view, int i, int last_written, int shown) {
  Run run{i, wanted(view, i), (i / SCREEN_COLUMNS + 1) * SCREEN_COLUMNS - 1, i, i, i, -1};
  while (run.end < run.row_end && looks_same(wanted(view, run.end + 1), run.want)) ++run.end;
  for (int j = i + 1; j <= run.end; ++j) {
    if (!looks_same(frame.cells[j], wanted(view, j))) run.last = j;
  }
  run.last_write = std::min(run.last, last_written);
  for (int j = run.last_write; j > i && looks_same(frame.cells[j], wanted(view, j)); --j) run.last_write = j - 1;
  run.next = next_change(frame, view, run.end + 1, shown);
  return run;
}

// How a run is written: its glyphs, one glyph and a repeat, or erasing its
// blanks up to its last change, to the end of the row or of the screen.
enum class Way { WRITE, REPEAT, ERASE_CHARS, ERASE_LINE, ERASE_BELOW };

struct Choice {
  Way way = Way::WRITE;
  int cost = NumberCap::BIG;
  int repeats = 0;  // REPEAT: the count rep is given
};

// Scratch kept from call to call, its room taken once on the first: drawing
// then allocates nothing, whatever it draws.
struct Scratch {
  std::string motion, rewrite, sgr, erase_sgr;
  Scratch() {
    for (std::string* s : {&motion, &rewrite, &sgr, &erase_sgr}) s->reserve(64);
  }
};

// The pen for erasing: the run's background, the rest of the pen as it is.
int erase_pen(const TerminalFrame& frame, int attribute) {
  return frame.attribute < 0 ? attribute : (frame.attribute & 0x8F) | (attribute & 0x70);
}

// Writing the run's changed cells, or its glyph once and a repeat; the pen's
// colour first (into sgr), unless a blank already has its background.
void consider_writing(const TerminalFrame& frame, const ConsoleView& view, const Run& run,
                      const TerminalCaps& caps, std::string& sgr, Choice& best) {
  std::uint8_t code = run.want & 0xFF;
  int attribute = run.want >> 8;
  sgr.clear();
  bool same_ground = frame.attribute >= 0 && ((frame.attribute ^ attribute) & 0x70) == 0;
  if (!(blank_code(code) && same_ground)) append_sgr(frame.attribute, attribute, caps, sgr);
  int glyph = glyph_bytes(code, caps);
  int count = run.last_write - run.first + 1;
  int onward = onward_cost(run.last_write, run.next, view, caps);
  best = {Way::WRITE, static_cast<int>(sgr.size()) + count * glyph + onward, count};
  // Some terminals take a repeat that ends next to the last column for
  // one that reached it (the wrap then pending): the cell before the
  // last column is written as itself.
  int repeats = run.last_write % SCREEN_COLUMNS == SCREEN_COLUMNS - 2 ? count - 1 : count;
  bool repeatable = caps.rep_beyond_ascii || (code > 0x20 && code < 0x7F);
  if (repeats >= 2 && caps.rep.present() && repeatable) {
    int c = static_cast<int>(sgr.size()) + glyph * (1 + count - repeats) + caps.rep.cost(repeats) + onward;
    if (c < best.cost) best = {Way::REPEAT, c, repeats};
  }
}

// Erasing the run's blanks (the pen's background first, into erase_sgr):
// up to its last change, to the end of the row, or to the end of the
// screen where everything after wants this blank.
void consider_erasing(const TerminalFrame& frame, const ConsoleView& view, const Run& run,
                      const TerminalCaps& caps, std::string& erase_sgr, Choice& best) {
  erase_sgr.clear();
  append_sgr(frame.attribute, erase_pen(frame, run.want >> 8), caps, erase_sgr);
  int base = static_cast<int>(erase_sgr.size());
  if (runs_on(frame, run.first)) base += motion_cost(frame.column, frame.row, true, 1, frame.row + 1, caps);
  int onward = position_cost(run.first, run.next, view, caps);
  if (caps.ech.present()) {
    int c = base + caps.ech.cost(run.last - run.first + 1) + onward;
    if (c < best.cost) best = {Way::ERASE_CHARS, c, 0};
  }
  if (run.end != run.row_end || caps.el.empty()) return;
  int c = base + static_cast<int>(caps.el.size()) + onward;
  if (c < best.cost) best = {Way::ERASE_LINE, c, 0};
  if (run.next < 0 || caps.ed.empty()) return;
  // The rest of the screen is looked at only when that would be cheaper.
  c = base + static_cast<int>(caps.ed.size()) + position_cost(run.first, -1, view, caps);
  bool all = c < best.cost;
  for (int j = run.end + 1; j < shown_cells(caps) && all; ++j) all = looks_same(wanted(view, j), run.want);
  if (all) best = {Way::ERASE_BELOW, c, 0};
}

// Writes the run's first cell, or its changed cells as one glyph and a
// repeat, the cursor already at the first; returns the last cell written.
int write_glyphs(TerminalFrame& frame, const Run& run, const Choice& choice, const TerminalCaps& caps,
                 const std::string& sgr, std::string& out) {
  std::uint8_t code = run.want & 0xFF;
  out += sgr;
  if (!sgr.empty()) frame.attribute = run.want >> 8;
  int through = choice.way == Way::REPEAT ? run.last_write : run.first;
  append_glyph(out, code, frame, caps);
  if (choice.way == Way::REPEAT) {
    caps.rep.append(out, choice.repeats);
    if (choice.repeats < run.last_write - run.first + 1) append_glyph(out, code, frame, caps);
  }
  for (int j = run.first; j <= through; ++j) frame.cells[j] = run.want;
  advance(frame, through, caps);
  return through;
}

// Erases the run's blanks as chosen, the cursor already at the first;
// returns the last cell erased.
int erase_blanks(TerminalFrame& frame, const Run& run, const Choice& choice, const TerminalCaps& caps,
                 const std::string& erase_sgr, std::string& out) {
  int pen = erase_pen(frame, run.want >> 8);
  out += erase_sgr;
  frame.attribute = pen;
  int through = run.last;
  if (choice.way == Way::ERASE_CHARS) {
    caps.ech.append(out, run.last - run.first + 1);
  } else if (choice.way == Way::ERASE_LINE) {
    out += caps.el;
    through = run.row_end;
  } else {
    out += caps.ed;
    through = SCREEN_CELLS - 1;
  }
  for (int j = run.first; j <= through; ++j) frame.cells[j] = static_cast<std::uint16_t>(' ' | pen << 8);
  return through;
}

// The cursor at the console's cursor, the pen in the colour of the cell
// under it (a character typed there costs its glyph alone); then the
// cursor shown or hidden. Shown, it takes the PC's shape each time: a
// terminal's cnorm may set the blinking off again (xterm's does).
void place_cursor(TerminalFrame& frame, const ConsoleView& view, const TerminalCaps& caps, std::string& out) {
  if (view.cursor_shown) {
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
    if (view.cursor_shown) {
      out += caps.cursor_shown;
      out += caps.cursor_underline;
    } else {
      out += caps.cursor_hidden;
    }
    frame.cursor_visible = visible;
  }
}

}  // namespace

void render(TerminalFrame& frame, const ConsoleView& console, const TerminalCaps& caps,
            std::string& out) {
  int shown = shown_cells(caps);
  ConsoleView view{console.cells, console.cursor_column, console.cursor_row,
                   console.cursor_shown && console.cursor_row <= caps.rows};
  if (frame.needs_clear) clear_screen(frame, view, caps, out);
  // The last cell that may be written: on a terminal that scrolls when its
  // last cell is written, that cell is only ever erased.
  int last_written = caps.scrolls_at_last_cell ? shown - 2 : shown - 1;
  thread_local Scratch scratch;
  for (int i = next_change(frame, view, 0, shown); i >= 0;) {
    bool erasable = erases_in_colour(caps) && space_code(wanted(view, i) & 0xFF);
    if (i > last_written && !(erasable && !caps.el.empty())) {
      i = next_change(frame, view, i + 1, shown);
      continue;
    }
    Run run = run_from(frame, view, i, last_written, shown);
    Choice choice;
    if (i <= last_written) consider_writing(frame, view, run, caps, scratch.sgr, choice);
    if (erasable) consider_erasing(frame, view, run, caps, scratch.erase_sgr, choice);
    bool writing = choice.way == Way::WRITE || choice.way == Way::REPEAT;
    if (writing && i > last_written) {
      i = next_change(frame, view, i + 1, shown);
      continue;
    }
    reach(frame, i, writing, caps, scratch.motion, scratch.rewrite, out);
    int through = writing ? write_glyphs(frame, run, choice, caps, scratch.sgr, out)
                          : erase_blanks(frame, run, choice, caps, scratch.erase_sgr, out);
    // Every cell after the run up to the next change already looks right:
    // the walk goes on from there, or ends when there is none.
    if (through < run.end) {
      i = next_change(frame, view, through + 1, shown);
    } else if (run.next >= 0) {
      i = next_change(frame, view, std::max(through + 1, run.next), shown);
    } else {
      i = -1;
    }
  }
  place_cursor(frame, view, caps, out);
}
