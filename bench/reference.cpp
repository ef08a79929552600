// The reference search. A dynamic programme over the changed cells in
// screen order: its states are the next changed cell to cover, the cursor
// and the pen; its steps reach a changed cell (by the cheapest of the
// stated motions, or by rewriting the cells before it on its row) and then
// write a run of cells, repeat one glyph, or erase a run of blanks, to the
// end of the row or of the screen.

#include "reference.h"

#include <vterm.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace {

constexpr int COLS = 80, ROWS = 25, CELLS = COLS * ROWS;
constexpr int NONE = 1 << 28;

std::string utf8_of(const std::u32string& text) {
  std::string out;
  for (char32_t cp : text) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

bool blank(const PtyCell& c) { return c.text == U" " || c.text == U"\u00a0"; }
bool space(const PtyCell& c) { return c.text == U" "; }

// The same glyph and background, and the same foreground unless blank.
bool looks(const PtyCell& a, const PtyCell& b) {
  return a.text == b.text && a.bg == b.bg && (blank(b) || a.fg == b.fg);
}

std::string csi(int n, char final, bool omit_one = true) {
  std::string s = "\x1b[";
  if (!(omit_one && n == 1)) s += std::to_string(n);
  s.push_back(final);
  return s;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

void keep(std::string& best, const std::string& s) {
  if (best.empty() || s.size() < best.size()) best = s;
}

// Along the row from column x to column x2 (no carriage return when x is 1).
std::string along(int x, int x2) {
  if (x == x2) return "";
  std::string best = csi(x2, 'G');
  if (x2 > x) keep(best, csi(x2 - x, 'C'));
  if (x2 < x) {
    keep(best, csi(x - x2, 'D'));
    keep(best, repeat("\b", x - x2));
  }
  // Tabs forward (stops every 8 columns, the last column), then a fine move.
  int at = x, tabs = 0;
  while (at < COLS && at < x2 + 8) {
    at = std::min(COLS, (at - 1) / 8 * 8 + 9);
    ++tabs;
    std::string s = repeat("\t", tabs);
    if (at == x2) keep(best, s);
    else if (at < x2) keep(best, s + csi(x2 - at, 'C'));
    else keep(best, s + std::min(csi(at - x2, 'D'), repeat("\b", at - x2),
                                 [](const std::string& a, const std::string& b) { return a.size() < b.size(); }));
  }
  at = x, tabs = 0;
  while (at > 1 && at > x2 - 8) {
    at = (at - 2) / 8 * 8 + 1;
    ++tabs;
    std::string s = repeat("\x1b[Z", tabs);
    if (at == x2) keep(best, s);
    else if (at < x2) keep(best, s + csi(x2 - at, 'C'));
  }
  return best;
}

// Anywhere on the row, a carriage return allowed first.
std::string horizontal(int x, int x2) {
  std::string best = x == x2 ? std::string() : along(x, x2);
  if (x != x2 && x != 1) keep(best, "\r" + along(1, x2));
  if (x != x2 && x2 == 1) best = "\r";
  return best;
}

// From cursor (x, y) to (x2, y2); pending: column 80 written, the wrap
// pending, when only moves that do not depend on it are taken.
std::string motion(int x, int y, bool pending, int x2, int y2) {
  if (x == x2 && y == y2 && !pending) return "";
  std::string best = "\x1b[" + std::to_string(y2) + (x2 == 1 ? "" : ";" + std::to_string(x2)) + "H";
  if (x2 == 1 && y2 == 1) best = "\x1b[H";
  int dy = y2 - y;
  std::vector<std::string> downs;  // ways to the row, the column kept
  if (dy == 0) downs.push_back("");
  if (dy > 0) downs = {repeat("\n", dy), csi(dy, 'B'), csi(y2, 'd')};
  if (dy < 0) downs = {repeat("\x1bM", -dy), csi(-dy, 'A'), csi(y2, 'd')};
  if (pending) {
    for (const std::string& v : downs) keep(best, "\r" + v + along(1, x2));
    if (dy > 0) keep(best, repeat("\x1b" "E", dy) + along(1, x2));
    if (dy == 0) keep(best, csi(x2, 'G'));
    return best;
  }
  for (const std::string& v : downs) keep(best, v + horizontal(x, x2));
  if (dy > 0) keep(best, repeat("\x1b" "E", dy) + along(1, x2));
  return best;
}

std::string colour(int index, bool fg) {
  if (index < 0) return fg ? "39" : "49";
  return std::string(fg ? "38;5;" : "48;5;") + std::to_string(index);
}

std::string sgr(int fg, int bg, int to_fg, int to_bg) {
  std::string p;
  if (fg != to_fg) p = colour(to_fg, true);
  if (bg != to_bg) p += (p.empty() ? "" : ";") + colour(to_bg, false);
  return p.empty() ? "" : "\x1b[" + p + "m";
}

struct Key {
  int next;     // index into the changed cells of the next to cover
  int cursor;   // cell index, CELLS + row for "column 80 of row, wrap pending"
  int fg, bg;
  bool operator==(const Key& o) const { return next == o.next && cursor == o.cursor && fg == o.fg && bg == o.bg; }
};
struct KeyHash {
  std::size_t operator()(const Key& k) const {
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(k.next) << 40 ^ static_cast<std::uint64_t>(k.cursor) << 20 ^
                                      static_cast<std::uint64_t>(k.fg + 1) << 10 ^ static_cast<std::uint64_t>(k.bg + 1));
  }
};
enum class Kind { WRITE, REPEAT, ERASE_CHARS, ERASE_LINE, ERASE_BELOW };
// One step, kept small: its bytes are made again when the best path is known.
struct Entry {
  std::size_t cost;
  Key from;
  Kind kind;
  int s, e;          // the cells it covers
  std::string lead;  // the motion (and for an erasure the colour) before it
};

// Cells s..e written from pen (fg, bg), the colours changed as needed.
std::string written(const std::vector<PtyCell>& want, int s, int e, int& fg, int& bg) {
  std::string text;
  for (int i = s; i <= e; ++i) {
    const PtyCell& c = want[i];
    if (c.bg != bg || (!blank(c) && c.fg != fg)) {
      int to_fg = blank(c) ? fg : c.fg;
      text += sgr(fg, bg, to_fg, c.bg);
      fg = to_fg;
      bg = c.bg;
    }
    text += utf8_of(c.text);
  }
  return text;
}

std::string search(const std::vector<PtyCell>& before, const TermState& after, int column, int row,
                   int pen_fg, int pen_bg) {
  const std::vector<PtyCell>& want = after.cells;
  std::vector<int> dirty;
  for (int i = 0; i < CELLS; ++i) {
    if (!looks(before[i], want[i])) dirty.push_back(i);
  }
  int n = static_cast<int>(dirty.size());
  std::vector<int> after_cell(CELLS, n);  // the first changed cell after cell i
  for (int i = CELLS - 1, k = n; i >= 0; --i) {
    while (k > 0 && dirty[k - 1] > i) --k;
    after_cell[i] = k;
  }
  std::vector<std::unordered_map<Key, Entry, KeyHash>> at(n + 1);
  // libvterm does not show a pending wrap: at column 80 it is assumed.
  Key start{0, column == COLS ? CELLS + row : (row - 1) * COLS + column - 1, pen_fg, pen_bg};
  at[0][start] = {0, start, Kind::WRITE, 0, -1, ""};
  auto offer = [&](const Key& from, std::size_t cost, Key to, Kind kind, int s, int e, const std::string& lead) {
    auto it = at[to.next].find(to);
    if (it == at[to.next].end() || cost < it->second.cost) at[to.next][to] = {cost, from, kind, s, e, lead};
  };
  auto after_write = [&](int e) { return e % COLS == COLS - 1 ? CELLS + e / COLS + 1 : e + 1; };
  for (int k = 0; k < n; ++k) {
    for (const auto& [key, entry] : at[k]) {
      int d = dirty[k];
      int drow = d / COLS + 1, dcol = d % COLS + 1;
      bool pending = key.cursor >= CELLS;
      int cx = pending ? COLS : key.cursor % COLS + 1, cy = pending ? key.cursor - CELLS : key.cursor / COLS + 1;
      std::string move = motion(cx, cy, pending, dcol, drow);
      bool runs_on = pending && dcol == 1 && drow == cy + 1;
      int row_end = (drow - 1) * COLS + COLS - 1;
      struct Start {
        int s;
        std::string lead;
      };
      // A write starts at d after the motion, or earlier on the row by
      // rewriting the cells before it.
      std::vector<Start> starts = {{d, runs_on ? std::string() : move}};
      if (!pending && cy == drow && cx < dcol && dcol - cx < 12) starts.push_back({key.cursor, ""});
      for (const Start& st : starts) {
        std::size_t cost = entry.cost + st.lead.size();
        int fg = key.fg, bg = key.bg;
        for (int e = st.s; e <= row_end; ++e) {
          cost += written(want, e, e, fg, bg).size();
          if (e < d || (looks(before[e], want[e]) && e != row_end)) continue;
          offer(key, cost, {after_cell[e], after_write(e), fg, bg}, Kind::WRITE, st.s, e, st.lead);
        }
        // One glyph repeated through e; never ending next to the last
        // column, which libvterm takes for reaching it.
        const PtyCell& g = want[st.s];
        int rfg = key.fg, rbg = key.bg;
        std::size_t first = entry.cost + st.lead.size() + written(want, st.s, st.s, rfg, rbg).size();
        for (int e = st.s + 1; e <= row_end && want[e].text == g.text && looks(want[e], g); ++e) {
          if (e % COLS == COLS - 2 || e < d || (looks(before[e], want[e]) && e != row_end)) continue;
          offer(key, first + csi(e - st.s, 'b').size(), {after_cell[e], after_write(e), rfg, rbg}, Kind::REPEAT,
                st.s, e, st.lead);
        }
      }
      // Erasing blanks from d: ECH, EL, ED.
      if (space(want[d])) {
        int bg = want[d].bg;
        std::string lead = move + sgr(key.fg, key.bg, key.fg, bg);
        int e = d;
        while (e < row_end && space(want[e + 1]) && want[e + 1].bg == bg) ++e;
        for (int j = d; j <= e; ++j) {
          if (j != e && looks(before[j], want[j])) continue;
          offer(key, entry.cost + lead.size() + csi(j - d + 1, 'X').size(), {after_cell[j], d, key.fg, bg},
                Kind::ERASE_CHARS, d, j, lead);
        }
        if (e == row_end) {
          offer(key, entry.cost + lead.size() + 3, {after_cell[row_end], d, key.fg, bg}, Kind::ERASE_LINE, d,
                row_end, lead);
          bool rest = true;
          for (int j = row_end + 1; j < CELLS && rest; ++j) rest = space(want[j]) && want[j].bg == bg;
          if (rest) offer(key, entry.cost + lead.size() + 3, {n, d, key.fg, bg}, Kind::ERASE_BELOW, d, CELLS - 1, lead);
        }
      }
    }
  }
  // The cursor to its place where it is shown; then the path back.
  std::size_t best = static_cast<std::size_t>(NONE);
  std::string tail;
  Key last{};
  for (const auto& [key, entry] : at[n]) {
    std::string move;
    if (after.cursor_visible) {
      bool pending = key.cursor >= CELLS;
      int cx = pending ? COLS : key.cursor % COLS + 1, cy = pending ? key.cursor - CELLS : key.cursor / COLS + 1;
      move = motion(cx, cy, pending, after.column, after.row);
    }
    if (entry.cost + move.size() < best) {
      best = entry.cost + move.size();
      tail = move;
      last = key;
    }
  }
  std::vector<std::string> steps = {tail};
  for (Key k = last; !(k == start);) {
    const Entry& en = at[k.next].at(k);
    int fg = en.from.fg, bg = en.from.bg;
    std::string step = en.lead;
    switch (en.kind) {
      case Kind::WRITE: step += written(want, en.s, en.e, fg, bg); break;
      case Kind::REPEAT: step += written(want, en.s, en.s, fg, bg) + csi(en.e - en.s, 'b'); break;
      case Kind::ERASE_CHARS: step += csi(en.e - en.s + 1, 'X'); break;
      case Kind::ERASE_LINE: step += "\x1b[K"; break;
      case Kind::ERASE_BELOW: step += "\x1b[J"; break;
    }
    steps.push_back(step);
    k = en.from;
  }
  std::string out;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) out += *it;
  return out;
}

}  // namespace

TermState replay(const std::string& bytes) {
  VTerm* vt = vterm_new(ROWS, COLS);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  vterm_input_write(vt, bytes.data(), bytes.size());
  TermState s;
  auto index = [&](VTermColor c) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
    return VTERM_COLOR_IS_INDEXED(&c) ? static_cast<int>(c.indexed.idx) : -2;
  };
  for (int r = 0; r < ROWS; ++r) {
    for (int c = 0; c < COLS; ++c) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
      PtyCell p;
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) p.text.push_back(cell.chars[i]);
      if (p.text.empty()) p.text = U" ";
      p.fg = index(cell.fg);
      p.bg = index(cell.bg);
      s.cells.push_back(p);
    }
  }
  VTermState* state = vterm_obtain_state(vt);
  VTermPos pos;
  vterm_state_get_cursorpos(state, &pos);
  s.column = pos.col + 1;
  s.row = pos.row + 1;
  VTermValue v;
  vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &v);
  s.pen_fg = index(v.color);
  vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &v);
  s.pen_bg = index(v.color);
  // Visibility: the last DECTCEM in the bytes.
  std::size_t hide = bytes.rfind("\x1b[?25l"), show = bytes.rfind("\x1b[?25h");
  s.cursor_visible = hide == std::string::npos || (show != std::string::npos && show > hide);
  vterm_free(vt);
  return s;
}

std::string reference(const TermState& before, const TermState& after, bool from_blank) {
  std::string best = search(before.cells, after, before.column, before.row, before.pen_fg, before.pen_bg);
  if (!from_blank) return best;
  // A clear in each background the screen has, the pen's foreground that
  // of the first cell in it.
  std::vector<int> grounds;
  for (const PtyCell& c : after.cells) {
    if (std::find(grounds.begin(), grounds.end(), c.bg) == grounds.end()) grounds.push_back(c.bg);
  }
  for (int bg : grounds) {
    int fg = -1;
    for (const PtyCell& c : after.cells) {
      if (c.bg == bg && !blank(c)) {
        fg = c.fg;
        break;
      }
    }
    std::vector<PtyCell> cleared(CELLS);
    for (PtyCell& c : cleared) c.text = U" ", c.fg = fg, c.bg = bg;
    std::string lead = sgr(before.pen_fg, before.pen_bg, fg, bg) + "\x1b[H\x1b[2J";
    keep(best, lead + search(cleared, after, 1, 1, fg, bg));
  }
  return best;
}

std::string replay_differs(const std::string& prefix, const std::string& change, const TermState& after) {
  TermState got = replay(prefix + change);
  for (int i = 0; i < CELLS; ++i) {
    if (!looks(got.cells[i], after.cells[i])) {
      return "cell " + std::to_string(i % COLS + 1) + "," + std::to_string(i / COLS + 1) + " shows \"" +
             utf8_of(got.cells[i].text) + "\" fg " + std::to_string(got.cells[i].fg) + " bg " +
             std::to_string(got.cells[i].bg) + " for \"" + utf8_of(after.cells[i].text) + "\"";
    }
  }
  if (after.cursor_visible && (got.column != after.column || got.row != after.row)) {
    return "the cursor at " + std::to_string(got.column) + "," + std::to_string(got.row);
  }
  return {};
}
