// Cursor motion: the cheapest way, in the terminal's own motions, from one
// cell to another. A motion is an optional vertical part (the column stays)
// and a horizontal part (from where the vertical part left the column),
// or a single cursor address.

#include <cstddef>

#include "motion.h"

#include "console.h"

namespace {

constexpr int BIG = NumberCap::BIG;

enum class Step : unsigned char {
  NONE, CUP, HOME, TABLE, CR, NEL, CUD1, CUU1, RI, CUD, CUU, VPA, CUF1, CUB1, CUF, CUB, HPA, HT, CBT
};

struct Move {
  Step step = Step::NONE;
  int n = 0;  // the count of a repeated motion, the parameter of the others
};

// A whole motion: at most a vertical part, a first and a second horizontal
// part (a carriage return or tabs, then a fine move).
struct Plan {
  Move moves[4];
  int count = 0;
  int cost = BIG;
};

// A motion string that this output can carry: LF and TAB only where the
// output is not processed.
int usable(const std::string& s, const TerminalCaps& caps) {
  if (s.empty()) return BIG;
  if (!caps.linefeed_moves_down && s.find_first_of("\n\t") != std::string::npos) return BIG;
  return static_cast<int>(s.size());
}

int repeated(const std::string& s, int n, const TerminalCaps& caps) {
  int each = usable(s, caps);
  return each == BIG ? BIG : each * n;
}

bool tabs_known(const TerminalCaps& caps) { return caps.it == 8 && usable(caps.ht, caps) != BIG; }

// Tab stops every eight columns from column 1; the last column stops a tab.
int next_tab(int column) {
  int stop = (column - 1) / 8 * 8 + 9;
  return stop > SCREEN_COLUMNS ? SCREEN_COLUMNS : stop;
}
int previous_tab(int column) { return column <= 1 ? 1 : (column - 2) / 8 * 8 + 1; }

// The cheapest move along a row with single steps, counts or an absolute column.
Move fine_move(int from, int to, const TerminalCaps& caps, int& cost) {
  cost = 0;
  Move best;
  int dc = to - from;
  if (dc == 0) return best;
  cost = BIG;
  auto offer = [&](Step step, int n, int c) {
    if (c < cost) cost = c, best = {step, n};
  };
  if (dc > 0) {
    offer(Step::CUF1, dc, repeated(caps.cuf1, dc, caps));
    offer(Step::CUF, dc, caps.cuf.cost(dc));
  } else {
    offer(Step::CUB1, -dc, repeated(caps.cub1, -dc, caps));
    offer(Step::CUB, -dc, caps.cub.cost(-dc));
  }
  offer(Step::HPA, to, caps.hpa.cost(to));
  return best;
}

// The cheapest horizontal part from column from to column to, appended to
// plan (whose cost so far is base); with_cr allows a carriage return first.
void offer_horizontal(Plan& best, const Plan& base, int from, int to, bool with_cr,
                      const TerminalCaps& caps) {
  auto finish = [&](Plan p, int at, int extra) {
    if (extra >= BIG) return;
    int fine = 0;
    Move m = fine_move(at, to, caps, fine);
    if (fine >= BIG) return;
    p.cost += extra + fine;
    if (m.step != Step::NONE) p.moves[p.count++] = m;
    if (p.cost < best.cost) best = p;
  };
  finish(base, from, 0);
  int cr = usable(caps.cr, caps);
  Plan after_cr = base;
  if (with_cr && cr < BIG && from != 1) {
    after_cr.moves[after_cr.count++] = {Step::CR, 0};
    finish(after_cr, 1, cr);
  }
  if (tabs_known(caps)) {
    int ht = usable(caps.ht, caps);
    auto tabs = [&](const Plan& p, int start, int extra) {
      int at = start;
      for (int k = 1; at < SCREEN_COLUMNS && at < to + 8; ++k) {
        at = next_tab(at);
        Plan q = p;
        q.moves[q.count++] = {Step::HT, k};
        finish(q, at, extra + k * ht);
      }
    };
    tabs(base, from, 0);
    if (with_cr && cr < BIG && from != 1) tabs(after_cr, 1, cr);
    int cbt = usable(caps.cbt, caps);
    if (cbt < BIG && to < from) {
      int at = from;
      for (int k = 1; at > 1 && at > to - 8; ++k) {
        at = previous_tab(at);
        Plan q = base;
        q.moves[q.count++] = {Step::CBT, k};
        finish(q, at, k * cbt);
      }
    }
  }
}

Plan plan_motion(int from_column, int from_row, bool pending, int column, int row,
                 const TerminalCaps& caps) {
  Plan best;
  if (from_column == column && from_row == row && !pending) {
    best.cost = 0;
    return best;
  }
  if (caps.cup.present()) {
    best.moves[0] = {Step::CUP, 0};
    best.count = 1;
    best.cost = caps.cup.cost(row, column);
  } else if (!caps.cup_table.empty()) {
    best.moves[0] = {Step::TABLE, 0};
    best.count = 1;
    best.cost = static_cast<int>(caps.cup_table[static_cast<std::size_t>(SCREEN_COLUMNS * (row - 1) + column - 1)].size());
  }
  if (column == 1 && row == 1 && usable(caps.home, caps) < best.cost) {
    best.moves[0] = {Step::HOME, 0};
    best.count = 1;
    best.cost = usable(caps.home, caps);
  }
  if (from_column == 0 || from_row == 0) return best;

  int dr = row - from_row;
  // Each way down or up that keeps the column.
  Plan verticals[4];
  int count = 0;
  auto vertical = [&](Step step, int n, int c) {
    if (c >= BIG) return;
    Plan& p = verticals[count++];
    p.moves[0] = {step, n};
    p.count = 1;
    p.cost = c;
  };
  if (dr == 0) {
    verticals[count++].cost = 0;
  } else if (dr > 0) {
    vertical(Step::CUD1, dr, repeated(caps.cud1, dr, caps));
    vertical(Step::CUD, dr, caps.cud.cost(dr));
    vertical(Step::VPA, row, caps.vpa.cost(row));
  } else {
    int up = repeated(caps.cuu1, -dr, caps), ri = repeated(caps.ri, -dr, caps);
    if (up <= ri) vertical(Step::CUU1, -dr, up);
    else vertical(Step::RI, -dr, ri);
    vertical(Step::CUU, -dr, caps.cuu.cost(-dr));
    vertical(Step::VPA, row, caps.vpa.cost(row));
  }
  // Newlines: down and to column 1 at once.
  Plan by_nel;
  if (dr > 0) {
    int c = repeated(caps.nel, dr, caps);
    if (c < BIG) {
      by_nel.moves[0] = {Step::NEL, dr};
      by_nel.count = 1;
      by_nel.cost = c;
    }
  }
  if (pending) {
    // With the wrap pending the column is in doubt: only a carriage return
    // (or a newline) first, or an absolute column on the same row.
    int cr = usable(caps.cr, caps);
    if (cr < BIG) {
      for (int i = 0; i < count; ++i) {
        Plan p;
        p.moves[0] = {Step::CR, 0};
        p.count = 1;
        p.cost = cr;
        for (int m = 0; m < verticals[i].count; ++m) p.moves[p.count++] = verticals[i].moves[m];
        p.cost += verticals[i].cost;
        offer_horizontal(best, p, 1, column, false, caps);
      }
    }
    if (by_nel.cost < BIG) offer_horizontal(best, by_nel, 1, column, false, caps);
    if (dr == 0 && caps.hpa.cost(column) < best.cost) {
      best = Plan{};
      best.moves[0] = {Step::HPA, column};
      best.count = 1;
      best.cost = caps.hpa.cost(column);
    }
    return best;
  }
  for (int i = 0; i < count; ++i) offer_horizontal(best, verticals[i], from_column, column, true, caps);
  if (by_nel.cost < BIG) offer_horizontal(best, by_nel, 1, column, false, caps);
  return best;
}

void append_repeated(std::string& out, const std::string& s, int n) {
  for (int i = 0; i < n; ++i) out += s;
}

}  // namespace

int motion_cost(int from_column, int from_row, bool pending, int column, int row,
                const TerminalCaps& caps) {
  return plan_motion(from_column, from_row, pending, column, row, caps).cost;
}

void append_motion(int from_column, int from_row, bool pending, int column, int row,
                   const TerminalCaps& caps, std::string& out) {
  Plan plan = plan_motion(from_column, from_row, pending, column, row, caps);
  for (int i = 0; i < plan.count; ++i) {
    const Move& m = plan.moves[i];
    switch (m.step) {
      case Step::NONE: break;
      case Step::CUP: caps.cup.append(out, row, column); break;
      case Step::HOME: out += caps.home; break;
      case Step::TABLE: out += caps.cup_table[static_cast<std::size_t>(SCREEN_COLUMNS * (row - 1) + column - 1)]; break;
      case Step::CR: out += caps.cr; break;
      case Step::NEL: append_repeated(out, caps.nel, m.n); break;
      case Step::CUD1: append_repeated(out, caps.cud1, m.n); break;
      case Step::CUU1: append_repeated(out, caps.cuu1, m.n); break;
      case Step::RI: append_repeated(out, caps.ri, m.n); break;
      case Step::CUD: caps.cud.append(out, m.n); break;
      case Step::CUU: caps.cuu.append(out, m.n); break;
      case Step::VPA: caps.vpa.append(out, m.n); break;
      case Step::CUF1: append_repeated(out, caps.cuf1, m.n); break;
      case Step::CUB1: append_repeated(out, caps.cub1, m.n); break;
      case Step::CUF: caps.cuf.append(out, m.n); break;
      case Step::CUB: caps.cub.append(out, m.n); break;
      case Step::HPA: caps.hpa.append(out, m.n); break;
      case Step::HT: append_repeated(out, caps.ht, m.n); break;
      case Step::CBT: append_repeated(out, caps.cbt, m.n); break;
    }
  }
}
