// Side-by-side measurements of the program and the form programs a user
// would pick instead (dialog --form and --menu, whiptail --inputbox and
// --menu), each in its own 80x25 pseudo-terminal (TERM=xterm-256color,
// UTF-8), fed the same kind of keys, interleaved, several rounds. Prints
// medians, min-max and ratios, and for each byte figure the lower bound of
// the change it made and the ratio to it.
//
//   termbench [--rounds N] [--idle SECONDS] [--short]

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pty_terminal.h"
#include "render.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const std::map<std::string, std::string> ENV = {
    {"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}, {"PATH", "/usr/bin:/bin"}, {"HOME", "/tmp"}};
// The arrows as xterm sends them in keypad-transmit mode, which every
// program here asks for.
const std::string UP = "\x1bOA", DOWN = "\x1bOB", ENTER = "\r", ESC = "\x1b";

using Screen = std::vector<PtyCell>;

Screen screen_of(const PtyTerminal& t) {
  Screen s;
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) s.push_back(t.cell(c, r));
  return s;
}

int utf8_length(const std::u32string& text) {
  int n = 0;
  for (char32_t cp : text) n += cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3;
  return n;
}

bool same_look(const PtyCell& a, const PtyCell& b) {
  return a.text == b.text && a.fg == b.fg && a.bg == b.bg && a.bold == b.bold;
}

int sgr_cost(const PtyCell& from, const PtyCell& to) {
  // ESC [ ... m with the fewest parameters: 256-colour numbers as sent.
  auto colour = [](int index) { return index < 0 ? 2 : 5 + (index >= 100 ? 3 : index >= 10 ? 2 : 1); };
  int params = 0, count = 0;
  if (from.fg != to.fg) params += colour(to.fg), ++count;
  if (from.bg != to.bg) params += colour(to.bg), ++count;
  if (from.bold != to.bold) params += 2, ++count;
  return count == 0 ? 0 : 3 + params + count - 1;
}

// The cheapest way from cell `from` to cell `to`: the fewest bytes of any
// ECMA-48 motion, or rewriting the cells between on the same row.
int jump_cost(const Screen& after, int from, int to) {
  TerminalFrame frame;
  frame.column = from % 80 + 1;
  frame.row = from / 80 + 1;
  std::string motion;
  append_motion(frame.column, frame.row, false, to % 80 + 1, to / 80 + 1, TerminalCaps{}, motion);
  int cost = static_cast<int>(motion.size());
  if (to > from && to / 80 == from / 80) {
    int rewrite = 0;
    for (int i = from; i < to; ++i) rewrite += utf8_length(after[i].text);
    cost = std::min(cost, rewrite);
  }
  return cost;
}

// The fewest bytes that can make `before` look like `after`: the UTF-8 of
// every changed cell, a colour change wherever the colour of consecutive
// changed cells differs, the cheapest jump between them, and the cheapest
// motion to put the cursor where it is after.
int lower_bound(const Screen& before, const Screen& after, int cursor_before, int cursor_after) {
  int bytes = 0, last = -1;
  const PtyCell* pen = nullptr;
  for (int i = 0; i < 2000; ++i) {
    if (same_look(before[i], after[i])) continue;
    bytes += utf8_length(after[i].text);
    bool blank = after[i].text == U" ";
    if (pen != nullptr && !blank) bytes += sgr_cost(*pen, after[i]);
    if (pen == nullptr && !(blank || (after[i].fg == before[cursor_before].fg && after[i].bg == before[cursor_before].bg)))
      bytes += sgr_cost(before[cursor_before], after[i]);
    if (!blank) pen = &after[i];
    int from = last < 0 ? cursor_before : last + 1;
    if (i != from) bytes += jump_cost(after, from, i);
    last = i;
  }
  int from = last < 0 ? cursor_before : last + 1;
  if (cursor_after != from) bytes += jump_cost(after, from, cursor_after);
  return bytes;
}

struct Response {
  double first_ms;  // first byte of the answer
  double done_ms;   // the last byte before the output settled
  double bytes;
  double bound;
};

int cursor_index(const PtyTerminal& t) { return 80 * (t.cursor_row() - 1) + t.cursor_column() - 1; }

Response respond(PtyTerminal& t, const std::string& keys, int quiet_ms = 120) {
  Screen before = screen_of(t);
  int cursor_before = cursor_index(t);
  std::size_t n0 = t.output().size();
  double t0 = now();
  t.send(keys);
  t.wait_for([&] { return t.output().size() > n0; }, 3000);
  double first = t.output().size() > n0 ? now() : t0;
  t.settle(quiet_ms);
  double done = t.output().size() > n0 ? t.last_output_time() : t0;
  Screen after = screen_of(t);
  return {1000 * (first - t0), 1000 * (done - t0), static_cast<double>(t.output().size() - n0),
          static_cast<double>(lower_bound(before, after, cursor_before, cursor_index(t)))};
}

struct Proc {
  double cpu_ms;
  double wakeups;
};

Proc proc_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string f;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(f);
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  double switches = 0;
  while (std::getline(status, line)) {
    if (line.find("ctxt_switches:") != std::string::npos) switches += std::stod(line.substr(line.find(':') + 1));
  }
  return {1000.0 * ticks / static_cast<double>(sysconf(_SC_CLK_TCK)), switches};
}

Proc idle(PtyTerminal& t, double seconds) {
  t.settle(100);
  Proc a = proc_of(t.pid());
  t.wait_for([] { return false; }, static_cast<int>(1000 * seconds));
  Proc b = proc_of(t.pid());
  return {b.cpu_ms - a.cpu_ms, b.wakeups - a.wakeups};
}

// What one round measured, by figure name.
using Figures = std::map<std::string, double>;

void record_idle(Figures& f, PtyTerminal& t, const std::string& where, double seconds) {
  Proc p = idle(t, seconds);
  f["idle " + where + " cpu ms"] = p.cpu_ms;
  f["idle " + where + " wakeups"] = p.wakeups;
}

// For programs whose confirming Enter ends them: the time until they have.
double confirm_by_exit(PtyTerminal& t) {
  double t0 = now();
  t.send(ENTER);
  t.wait_exit(3000);
  return 1000 * (now() - t0);
}

void record(Figures& f, const std::string& name, const Response& r) {
  f[name + " bytes"] = r.bytes;
  f[name + " bound"] = r.bound;
  f[name + " ms"] = r.done_ms;
}

PtyTerminal* start(std::vector<std::string> command, Figures& f, const std::string& wait_text,
                   const std::string& dir) {
  double t0 = now();
  auto* t = new PtyTerminal(80, 25, ENV, dir, command);
  t->wait_for([&] { return t->contains(wait_text); }, 5000);
  t->settle(150);
  f["start ms"] = 1000 * (t->last_output_time() - t0);
  f["first frame bytes"] = static_cast<double>(t->output().size());
  Screen blank(2000);
  for (PtyCell& c : blank) c.text.assign(1, U' ');
  f["first frame bound"] = lower_bound(blank, screen_of(*t), 0, cursor_index(*t));
  return t;
}

void finish(PtyTerminal* t) {
  if (t->wait_exit(300) == -1) {
    t->signal(SIGKILL);
    t->wait_exit(1000);
  }
  delete t;
}

std::vector<std::string> dialog_form() {
  const char* labels[] = {"your alias", "age and dob", "real name", "street", "country", "applying as",
                          "voice #", "data #", "current affils", "references", "e-mail"};
  std::vector<std::string> a = {"/usr/bin/dialog", "--form", "so you want to join quorvane?", "25", "80", "11"};
  for (int i = 0; i < 11; ++i) {
    for (std::string s : {std::string(labels[i]), std::to_string(i + 1), std::string("1"), std::string(""),
                          std::to_string(i + 1), std::string("19"), std::string("36"), std::string("36")})
      a.push_back(s);
  }
  return a;
}

std::vector<std::string> menu_of(const char* program) {
  std::vector<std::string> a = {program, "--menu", "quorvane application generator", "25", "80", "5"};
  const char* lines[] = {"I think quorvane would be better if I joined!", "I seriously want to distribute quorvane stuff!",
                         "I really want quorvane to make me something...", "Could I please get some more info on quorvane?",
                         "Would you please let me quit this program now?"};
  for (int i = 0; i < 5; ++i) {
    a.push_back(std::to_string(i + 1));
    a.push_back(lines[i]);
  }
  return a;
}

// Each program's round: the figures it has.
Figures ours(const std::string& binary, double idle_s, const std::string& dir) {
  Figures f;
  PtyTerminal* t = start({binary}, f, "version 0.82", dir);
  record_idle(f, *t, "menu", idle_s);
  for (const std::string& k : {DOWN, DOWN, UP, UP}) record(f, "menu move", respond(*t, k));
  respond(*t, ENTER);
  for (const char* k : {"Z", "e", "d"}) record(f, "typed char", respond(*t, k));
  record_idle(f, *t, "editor", idle_s);
  for (int i = 0; i < 4; ++i) record(f, "line move", respond(*t, DOWN));
  f["lone esc ms"] = respond(*t, ESC).first_ms;
  respond(*t, ENTER);
  respond(*t, "Zed");
  for (int i = 0; i < 10; ++i) respond(*t, DOWN, 30);
  f["peak memory kB"] = static_cast<double>(t->peak_memory_kb());
  std::size_t n0 = t->output().size();
  double t0 = now();
  t->send(ENTER);
  t->wait_for([&] { return t->output().size() > n0 && t->contains("Saving file"); }, 3000);
  f["confirm ms"] = 1000 * (now() - t0);
  respond(*t, "x");
  respond(*t, ESC);
  t->send("x");
  finish(t);
  return f;
}

Figures dialog_form_round(double idle_s, const std::string& dir) {
  Figures f;
  PtyTerminal* t = start(dialog_form(), f, "your alias", dir);
  record_idle(f, *t, "editor", idle_s);
  for (const char* k : {"Z", "e", "d"}) record(f, "typed char", respond(*t, k));
  for (int i = 0; i < 4; ++i) record(f, "line move", respond(*t, DOWN));
  f["peak memory kB"] = static_cast<double>(t->peak_memory_kb());
  f["confirm ms"] = confirm_by_exit(*t);
  finish(t);
  return f;
}

Figures menu_round(const char* program, double idle_s, const std::string& dir) {
  Figures f;
  PtyTerminal* t = start(menu_of(program), f, "I think quorvane", dir);
  record_idle(f, *t, "menu", idle_s);
  for (const std::string& k : {DOWN, DOWN, UP, UP}) record(f, "menu move", respond(*t, k));
  f["peak memory kB"] = static_cast<double>(t->peak_memory_kb());
  std::size_t n0 = t->output().size();
  double t0 = now();
  t->send(ESC);
  t->wait_for([&] { return t->output().size() > n0; }, 3000);
  f["lone esc ms"] = 1000 * (now() - t0);
  finish(t);
  return f;
}

Figures whiptail_input_round(double idle_s, const std::string& dir) {
  Figures f;
  PtyTerminal* t = start({"/usr/bin/whiptail", "--inputbox", "your alias", "10", "60", ""}, f, "your alias", dir);
  record_idle(f, *t, "editor", idle_s);
  for (const char* k : {"Z", "e", "d"}) record(f, "typed char", respond(*t, k));
  f["peak memory kB"] = static_cast<double>(t->peak_memory_kb());
  f["confirm ms"] = confirm_by_exit(*t);
  finish(t);
  return f;
}

// The write calls of the first frame, counted by strace in a round of its own.
double first_frame_writes(std::vector<std::string> command, const std::string& wait_text, const std::string& dir) {
  std::string log = dir + "/strace.log";
  std::vector<std::string> traced = {"/usr/bin/strace", "-qq", "-e", "trace=write", "-e", "signal=none", "-o", log};
  traced.insert(traced.end(), command.begin(), command.end());
  {
    PtyTerminal t(80, 25, ENV, dir, traced);
    t.wait_for([&] { return t.contains(wait_text); }, 5000);
    t.settle(200);
  }
  std::ifstream in(log);
  std::string line;
  double writes = 0;
  while (std::getline(in, line)) writes += line.rfind("write(", 0) == 0;
  return writes;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, v >= 100 || v == static_cast<long>(v) ? "%.0f" : "%.1f", v);
  return buffer;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  double idle_s = 2.0;
  std::string binary = QV_BINARY;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else if (a == "--idle" && i + 1 < argc) idle_s = std::atof(argv[++i]);
    else if (a == "--short") rounds = 1, idle_s = 0.2;
  }
  bool have_dialog = access("/usr/bin/dialog", X_OK) == 0;
  bool have_whiptail = access("/usr/bin/whiptail", X_OK) == 0;
  ScratchDir dir;
  // Per program: figure -> the values of every round.
  std::map<std::string, std::map<std::string, std::vector<double>>> all;
  auto add = [&](const std::string& program, const Figures& f) {
    for (const auto& [k, v] : f) all[program][k].push_back(v);
  };
  for (int r = 0; r < rounds; ++r) {
    add("quorvane-apply", ours(binary, idle_s, dir.path));
    if (have_dialog) {
      add("dialog", dialog_form_round(idle_s, dir.path));
      add("dialog", menu_round("/usr/bin/dialog", idle_s, dir.path));
    }
    if (have_whiptail) {
      add("whiptail", whiptail_input_round(idle_s, dir.path));
      add("whiptail", menu_round("/usr/bin/whiptail", idle_s, dir.path));
    }
  }
  if (access("/usr/bin/strace", X_OK) == 0) {
    all["quorvane-apply"]["first frame writes"].push_back(first_frame_writes({binary}, "version 0.82", dir.path));
    if (have_dialog) all["dialog"]["first frame writes"].push_back(first_frame_writes(dialog_form(), "your alias", dir.path));
    if (have_whiptail)
      all["whiptail"]["first frame writes"].push_back(
          first_frame_writes({"/usr/bin/whiptail", "--inputbox", "your alias", "10", "60", ""}, "your alias", dir.path));
  }

  const char* figures[] = {"start ms", "first frame bytes", "first frame writes", "typed char bytes", "typed char ms",
                           "line move bytes", "line move ms", "menu move bytes", "menu move ms", "lone esc ms",
                           "idle menu cpu ms", "idle menu wakeups", "idle editor cpu ms", "idle editor wakeups",
                           "peak memory kB", "confirm ms"};
  std::vector<std::string> programs = {"quorvane-apply"};
  if (have_dialog) programs.push_back("dialog");
  if (have_whiptail) programs.push_back("whiptail");
  std::cout << "Rounds: " << rounds << ", idle " << idle_s << " s; medians, (min-max), [lower bound, ratio to it]\n\n";
  std::cout << "| figure |";
  for (const auto& p : programs) std::cout << " " << p << " |";
  for (std::size_t i = 1; i < programs.size(); ++i) std::cout << " us / " << programs[i] << " |";
  std::cout << "\n|---|";
  for (std::size_t i = 1; i < 2 * programs.size(); ++i) std::cout << "---|";
  std::cout << "\n";
  for (const char* fig : figures) {
    std::cout << "| " << fig << " |";
    std::vector<double> medians;
    for (const auto& p : programs) {
      auto it = all[p].find(fig);
      if (it == all[p].end()) {
        std::cout << " – |";
        medians.push_back(-1);
        continue;
      }
      const std::vector<double>& v = it->second;
      double m = median(v);
      medians.push_back(m);
      std::cout << " " << number(m);
      auto [lo, hi] = std::minmax_element(v.begin(), v.end());
      if (*lo != *hi) std::cout << " (" << number(*lo) << "–" << number(*hi) << ")";
      std::string name = fig;
      if (name.size() > 6 && name.substr(name.size() - 6) == " bytes") {
        auto bound = all[p].find(name.substr(0, name.size() - 6) + " bound");
        if (bound != all[p].end()) {
          double b = median(bound->second);
          std::cout << " [" << number(b) << ", " << (b > 0 ? number(m / b) : "–") << "×]";
        }
      }
      std::cout << " |";
    }
    for (std::size_t i = 1; i < medians.size(); ++i) {
      bool both = medians[0] >= 0 && medians[i] > 0;
      std::cout << " " << (both ? number(medians[0] / medians[i]) : "–") << " |";
    }
    std::cout << "\n";
  }
  return 0;
}
