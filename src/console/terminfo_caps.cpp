// Reading the terminfo entry.

#include "terminfo_caps.h"

#include <cstdlib>
#include <variant>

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

// What the program reads of an entry: one row per capability, its
// terminfo name, its kind and where in the entry it goes. One loop reads
// them all; what derives from several is worked out after it.
enum class Kind {
  TEXT,      // a string, its padding left out
  PRESENT,   // a string that counts only by being there
  FLAG,      // a boolean
  NUMBER,    // a number; -1 absent
  COUNT,     // a string with one count, as a NumberCap
  POSITION,  // the same with a 0-based column or row
  REPEAT,    // rep: the glyph, then its count
};
using E = TerminfoEntry;
using Where = std::variant<std::string E::*, bool E::*, int E::*, NumberCap E::*>;
struct Capability {
  const char* name;
  Kind kind;
  Where where;
};

constexpr Capability CAPABILITIES[] = {
    {"smcup", Kind::TEXT, &E::enter_ca},       {"rmcup", Kind::TEXT, &E::exit_ca},
    {"smkx", Kind::TEXT, &E::keypad_on},       {"rmkx", Kind::TEXT, &E::keypad_off},
    {"civis", Kind::TEXT, &E::cursor_hidden},  {"cnorm", Kind::TEXT, &E::cursor_shown},
    {"Ss", Kind::TEXT, &E::cursor_style},      {"clear", Kind::TEXT, &E::clear},
    {"sgr0", Kind::TEXT, &E::reset_attributes},
    {"smacs", Kind::TEXT, &E::enter_acs},      {"rmacs", Kind::TEXT, &E::exit_acs},
    {"acsc", Kind::TEXT, &E::acs_pairs},       {"enacs", Kind::TEXT, &E::enable_acs},
    {"blink", Kind::PRESENT, &E::has_blink},   {"dim", Kind::PRESENT, &E::has_dim},
    {"setaf", Kind::PRESENT, &E::has_setaf},   {"colors", Kind::NUMBER, &E::colours},
    {"am", Kind::FLAG, &E::auto_margins},      {"xenl", Kind::FLAG, &E::late_wrap},
    {"bce", Kind::FLAG, &E::bce},              {"it", Kind::NUMBER, &E::it},
    {"cup", Kind::TEXT, &E::cup_template},     {"home", Kind::TEXT, &E::home},
    {"cr", Kind::TEXT, &E::cr},                {"nel", Kind::TEXT, &E::nel},
    {"cuu1", Kind::TEXT, &E::cuu1},            {"cud1", Kind::TEXT, &E::cud1},
    {"cub1", Kind::TEXT, &E::cub1},            {"cuf1", Kind::TEXT, &E::cuf1},
    {"ri", Kind::TEXT, &E::ri},                {"ht", Kind::TEXT, &E::ht},
    {"cbt", Kind::TEXT, &E::cbt},
    {"cuu", Kind::COUNT, &E::cuu},             {"cud", Kind::COUNT, &E::cud},
    {"cub", Kind::COUNT, &E::cub},             {"cuf", Kind::COUNT, &E::cuf},
    {"hpa", Kind::POSITION, &E::hpa},          {"vpa", Kind::POSITION, &E::vpa},
    {"rep", Kind::REPEAT, &E::rep},            {"ech", Kind::COUNT, &E::ech},
    {"el", Kind::TEXT, &E::el},                {"ed", Kind::TEXT, &E::ed},
};

// Each row's kind matches the type of where it goes.
constexpr bool rows_agree() {
  for (const Capability& c : CAPABILITIES) {
    std::size_t type = c.kind == Kind::TEXT                              ? 0
                       : c.kind == Kind::PRESENT || c.kind == Kind::FLAG ? 1
                       : c.kind == Kind::NUMBER                          ? 2
                                                                         : 3;
    if (c.where.index() != type) return false;
  }
  return true;
}
static_assert(rows_agree());

void read_capability(const Capability& c, TerminfoEntry& t) {
  switch (c.kind) {
    case Kind::TEXT: t.*std::get<0>(c.where) = str_cap(c.name); break;
    case Kind::PRESENT: t.*std::get<1>(c.where) = !str_cap(c.name).empty(); break;
    case Kind::FLAG: t.*std::get<1>(c.where) = tigetflag(c.name) > 0; break;
    case Kind::NUMBER: t.*std::get<2>(c.where) = tigetnum(c.name); break;
    case Kind::COUNT: t.*std::get<3>(c.where) = number_cap(c.name, false); break;
    case Kind::POSITION: t.*std::get<3>(c.where) = number_cap(c.name, true); break;
    case Kind::REPEAT: t.*std::get<3>(c.where) = repeat_cap(); break;
  }
}

// An unknown terminal: the ECMA-48 basics every terminal has, and of the
// rest only what ECMA-48 terminals have in common.
void assume_ecma48(TerminfoEntry& t) {
  t.enter_ca = "\x1b[?1049h";
  t.exit_ca = "\x1b[?1049l";
  t.cursor_hidden = "\x1b[?25l";
  t.cursor_shown = "\x1b[?25h";
  t.cursor_underline.clear();
  t.enter_acs.clear();
  t.exit_acs.clear();
  t.reset_attributes = "\x1b[0m";
  t.cup_template = "\x1b[%i%p1%d;%p2%dH";
  t.rep = {};
  t.cbt.clear();
  t.bce = false;
}

// The terminal's key strings, and the PC key each is.
struct Named {
  const char* cap;
  KeyEvent key;
};
constexpr Named KEYS[] = {
    {"kcuu1", {SCAN_UP, 0}},   {"kcud1", {SCAN_DOWN, 0}},  {"kcub1", {SCAN_LEFT, 0}},
    {"kcuf1", {SCAN_RIGHT, 0}}, {"khome", {SCAN_HOME, 0}}, {"kend", {SCAN_END, 0}},
    {"kpp", {SCAN_PGUP, 0}},   {"knp", {SCAN_PGDN, 0}},    {"kich1", {SCAN_INS, 0}},
    {"kdch1", {SCAN_DEL, 0}},  {"kent", {SCAN_ENTER, 0x0D}}, {"kbs", {SCAN_BACKSPACE, 0x08}},
    {"kf1", {0x3B, 0}}, {"kf2", {0x3C, 0}}, {"kf3", {0x3D, 0}}, {"kf4", {0x3E, 0}},
    {"kf5", {0x3F, 0}}, {"kf6", {0x40, 0}}, {"kf7", {0x41, 0}}, {"kf8", {0x42, 0}},
    {"kf9", {0x43, 0}}, {"kf10", {0x44, 0}}, {"kf11", {SCAN_F11, 0}}, {"kf12", {SCAN_F12, 0}},
    {"kcbt", {SCAN_TAB, 0}}, {"kb2", {SCAN_KEYPAD_5, 0}},
};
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
    assume_ecma48(t);
    return t;
  }
  t.found = true;
  for (const Capability& c : CAPABILITIES) read_capability(c, t);
  for (const Named& k : KEYS) {
    std::string s = str_cap(k.cap);
    if (!s.empty()) t.keys.emplace_back(s, k.key);
  }

  // What derives from what was read. Of smkx the cursor-key mode is kept
  // and the application keypad (ESC =) left out: in it rxvt, st, mlterm and
  // PuTTY send the keypad's arrows as ESC O x, ESC O r ... and PuTTY's
  // NumLock as ESC O P, which are the keypad's digits and F1 here. Without
  // it the arrows come as the arrows and the digits as digits.
  for (std::size_t at; (at = t.keypad_on.find("\x1b=")) != std::string::npos;) t.keypad_on.erase(at, 2);
  if (t.clear.empty()) t.clear = "\x1b[H\x1b[2J";
  if (t.reset_attributes.empty()) t.reset_attributes = "\x1b[0m";
  if (t.colours < 0 || !t.has_setaf) t.colours = 0;
  if (t.it != 8) t.it = 0;  // tab stops only where they are the usual ones
  t.cursor_underline = expanded(t.cursor_style, 3);
  t.cup = address_cap(t.cup_template);
  if (!t.cup.present() && !t.cup_template.empty()) {
    t.cup_table.reserve(SCREEN_CELLS);
    for (int row = 0; row < SCREEN_ROWS; ++row) {
      for (int column = 0; column < SCREEN_COLUMNS; ++column) t.cup_table.push_back(expanded(t.cup_template, row, column));
    }
  }
  return t;
}
