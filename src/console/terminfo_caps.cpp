// Reading the terminfo entry.

#include "terminfo_caps.h"

#include <cstdlib>

// Ahead of the terminfo headers, whose macros (columns, lines) would
// rename the console's parameters.
#include "console.h"

#include <curses.h>
#include <term.h>

#include "key_decoder.h"

namespace {
// A string capability without its padding ($<5>, $<2/>): delays meant for
// slow serial lines, which no terminal of today needs.
std::string str_cap(const char* name) {
  char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
  std::string out = s;
  for (std::size_t at; (at = out.find("$<")) != std::string::npos;) {
    std::size_t end = out.find('>', at);
    if (end == std::string::npos) break;
    out.erase(at, end - at + 1);
  }
  return out;
}

// The heap room that reading an entry takes, with a margin: ncurses does
// not survive an allocation that fails while it reads one.
constexpr std::size_t TERMINFO_ROOM = 96 * 1024;


// Where expand(n) is before + decimal(n + add) + after for every n from 1 to
// the screen's width, that form; otherwise absent.
template <typename Expand>
NumberCap fit_number(Expand expand) {
  constexpr int PROBE = 345;
  std::string probe = expand(PROBE);
  for (int add : {0, -1, 1}) {
    std::string number = std::to_string(PROBE + add);
    std::size_t at = probe.find(number);
    if (at == std::string::npos) continue;
    NumberCap cap{probe.substr(0, at), probe.substr(at + number.size()), add, false};
    bool fits = true;
    for (int n = 1; n <= 80 && fits; ++n) fits = expand(n) == cap.before + std::to_string(n + add) + cap.after;
    if (!fits) continue;
    cap.omit_one = cap.before.size() >= 2 && cap.before.compare(cap.before.size() - 2, 2, "\x1b[") == 0 &&
                   cap.after.size() == 1 && cap.after[0] >= 0x40 && cap.after[0] <= 0x7E;
    return cap;
  }
  return {};
}

std::string expanded(const std::string& cap, int p1, int p2 = 0) {
  if (cap.empty()) return {};
  const char* s = tiparm(cap.c_str(), p1, p2);
  return s != nullptr ? s : "";
}

// A one-number capability; absolute ones take a 0-based position.
NumberCap number_cap(const char* name, bool absolute) {
  std::string cap = str_cap(name);
  if (cap.empty()) return {};
  return fit_number([&](int n) { return expanded(cap, absolute ? n - 1 : n); });
}

// rep: the glyph itself, then a sequence with the count.
NumberCap repeat_cap() {
  std::string cap = str_cap("rep");
  if (cap.empty()) return {};
  return fit_number([&](int n) {
    std::string s = expanded(cap, 'x', n);
    return s.size() > 1 && s[0] == 'x' ? s.substr(1) : std::string("?");
  });
}

// cup as before + row + middle + column + after, checked on every row and
// along the first and last; otherwise absent (the device then tabulates it).
AddressCap address_cap(const std::string& cup) {
  if (cup.empty()) return {};
  std::string probe = expanded(cup, 122, 455);
  for (int add : {0, -1, 1}) {
    std::string row = std::to_string(123 + add), column = std::to_string(456 + add);
    std::size_t r = probe.find(row);
    std::size_t c = r == std::string::npos ? r : probe.find(column, r + row.size());
    if (c == std::string::npos) continue;
    AddressCap cap{probe.substr(0, r), probe.substr(r + row.size(), c - r - row.size()),
                   probe.substr(c + column.size()), add, false};
    auto form = [&](int y, int x) {
      return cap.before + std::to_string(y + add) + cap.middle + std::to_string(x + add) + cap.after;
    };
    bool fits = true;
    for (int y = 1; y <= 25 && fits; ++y) {
      for (int x : {1, 2, 9, 10, 80}) fits = fits && expanded(cup, y - 1, x - 1) == form(y, x);
    }
    for (int x = 1; x <= 80 && fits; ++x) fits = expanded(cup, 0, x - 1) == form(1, x) && expanded(cup, 24, x - 1) == form(25, x);
    if (!fits) continue;
    cap.ecma = add == 0 && cap.before == "\x1b[" && cap.middle == ";" && cap.after == "H";
    return cap;
  }
  return {};
}

TerminfoSequences read_sequences(const std::string& cup) {
  TerminfoSequences s;
  s.cup = address_cap(cup);
  s.home = str_cap("home");
  s.cr = str_cap("cr");
  s.nel = str_cap("nel");
  s.cuu1 = str_cap("cuu1");
  s.cud1 = str_cap("cud1");
  s.cub1 = str_cap("cub1");
  s.cuf1 = str_cap("cuf1");
  s.ri = str_cap("ri");
  s.ht = str_cap("ht");
  s.cbt = str_cap("cbt");
  s.it = tigetnum("it") == 8 ? 8 : 0;
  s.cuu = number_cap("cuu", false);
  s.cud = number_cap("cud", false);
  s.cub = number_cap("cub", false);
  s.cuf = number_cap("cuf", false);
  s.hpa = number_cap("hpa", true);
  s.vpa = number_cap("vpa", true);
  s.rep = repeat_cap();
  s.ech = number_cap("ech", false);
  s.el = str_cap("el");
  s.ed = str_cap("ed");
  s.bce = tigetflag("bce") > 0;
  return s;
}
}  // namespace

TerminfoEntry read_terminfo() {
  TerminfoEntry t;
  int error = 0;
  void* room = std::malloc(TERMINFO_ROOM);
  if (room == nullptr) console_out_of_memory();
  std::free(room);
  // An entry read before (the tests read several) is not needed again.
  if (cur_term != nullptr) del_curterm(cur_term);
  if (setupterm(nullptr, 1, &error) != OK) {
    // An unknown terminal: assume the ECMA-48 basics every terminal has.
    t.enter_ca = "\x1b[?1049h";
    t.exit_ca = "\x1b[?1049l";
    t.cursor_hidden = "\x1b[?25l";
    t.cursor_shown = "\x1b[?25h";
    t.clear_all = "\x1b[H\x1b[2J";
    t.reset_attributes = "\x1b[0m";
    t.cup_template = "\x1b[%i%p1%d;%p2%dH";
    // Of the rest only what ECMA-48 terminals have in common.
    t.sequences.rep = {};
    t.sequences.cbt.clear();
    t.sequences.bce = false;
    return t;
  }
  t.found = true;
  t.enter_ca = str_cap("smcup");
  t.exit_ca = str_cap("rmcup");
  t.keypad_on = str_cap("smkx");
  t.keypad_off = str_cap("rmkx");
  t.cursor_hidden = str_cap("civis");
  t.cursor_shown = str_cap("cnorm");
  t.clear_all = str_cap("clear");
  if (t.clear_all.empty()) t.clear_all = "\x1b[H\x1b[2J";
  t.reset_attributes = str_cap("sgr0");
  if (t.reset_attributes.empty()) t.reset_attributes = "\x1b[0m";
  t.enter_acs = str_cap("smacs");
  t.exit_acs = str_cap("rmacs");
  t.acs_pairs = str_cap("acsc");
  t.enable_acs = str_cap("enacs");
  t.cup_template = str_cap("cup");
  t.has_blink = !str_cap("blink").empty();
  t.has_dim = !str_cap("dim").empty();
  t.auto_margins = tigetflag("am") > 0;
  t.late_wrap = tigetflag("xenl") > 0;
  int colours = tigetnum("colors");
  t.colours = colours > 0 && !str_cap("setaf").empty() ? colours : 0;

  struct Named {
    const char* cap;
    KeyEvent key;
  };
  static constexpr Named KEYS[] = {
      {"kcuu1", {SCAN_UP, 0}},   {"kcud1", {SCAN_DOWN, 0}},  {"kcub1", {SCAN_LEFT, 0}},
      {"kcuf1", {SCAN_RIGHT, 0}}, {"khome", {SCAN_HOME, 0}}, {"kend", {SCAN_END, 0}},
      {"kpp", {SCAN_PGUP, 0}},   {"knp", {SCAN_PGDN, 0}},    {"kich1", {SCAN_INS, 0}},
      {"kdch1", {SCAN_DEL, 0}},  {"kent", {SCAN_ENTER, 0x0D}}, {"kbs", {SCAN_BACKSPACE, 0x08}},
      {"kf1", {0x3B, 0}}, {"kf2", {0x3C, 0}}, {"kf3", {0x3D, 0}}, {"kf4", {0x3E, 0}},
      {"kf5", {0x3F, 0}}, {"kf6", {0x40, 0}}, {"kf7", {0x41, 0}}, {"kf8", {0x42, 0}},
      {"kf9", {0x43, 0}}, {"kf10", {0x44, 0}}, {"kf11", {SCAN_F11, 0}}, {"kf12", {SCAN_F12, 0}},
      {"kcbt", {SCAN_TAB, 0}}, {"kb2", {SCAN_KEYPAD_5, 0}},
  };
  for (const Named& k : KEYS) {
    std::string s = str_cap(k.cap);
    if (!s.empty()) t.keys.emplace_back(s, k.key);
  }

  t.sequences = read_sequences(t.cup_template);
  t.sequences.clear = t.clear_all;
  if (!t.sequences.cup.present() && !t.cup_template.empty()) {
    t.cup_table.reserve(SCREEN_CELLS);
    for (int row = 0; row < SCREEN_ROWS; ++row) {
      for (int column = 0; column < SCREEN_COLUMNS; ++column) {
        const char* s = tiparm(t.cup_template.c_str(), row, column);
        t.cup_table.emplace_back(s != nullptr ? s : "");
      }
    }
  }
  return t;
}
