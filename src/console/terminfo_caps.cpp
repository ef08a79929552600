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

constexpr const char* ECMA48_CUP = "\x1b[%i%p1%d;%p2%dH";
}  // namespace

TerminfoEntry read_terminfo() {
  TerminfoEntry t;
  int error = 0;
  void* room = std::malloc(TERMINFO_ROOM);
  if (room == nullptr) console_out_of_memory();
  std::free(room);
  if (setupterm(nullptr, 1, &error) != OK) {
    // An unknown terminal: assume the ECMA-48 basics every terminal has.
    t.enter_ca = "\x1b[?1049h";
    t.exit_ca = "\x1b[?1049l";
    t.cursor_hidden = "\x1b[?25l";
    t.cursor_shown = "\x1b[?25h";
    t.clear_all = "\x1b[H\x1b[2J";
    t.reset_attributes = "\x1b[0m";
    t.cup_template = ECMA48_CUP;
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

  if (t.cup_template != ECMA48_CUP && !t.cup_template.empty()) {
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
