// Side-by-side measurements of the program and the form programs a user
// would pick instead (dialog --form and --menu, whiptail --inputbox and
// --menu), each in its own 80x25 pseudo-terminal (TERM=xterm-256color,
// UTF-8), fed the same kind of keys, interleaved, several rounds. Prints
// medians, min-max and ratios; beside each of the program's byte figures
// the reference for the same change (see reference.h), checked by replay.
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
#include <string>
#include <thread>
#include <vector>

#include "content.h"
#include "layout.h"
#include "pty_terminal.h"
#include "reference.h"
#include "steps.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const std::map<std::string, std::string> ENV = {
    {"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}, {"PATH", "/usr/bin:/bin"}, {"HOME", "/tmp"}};
// What shows that a program is up: the program's version line, the peers'
// first label.
const std::string VERSION_LINE = "version " + std::string(PROGRAM_VERSION);
const std::string FIRST_LABEL(field_labels[KIND_JOIN][1]);
// The arrows as xterm sends them in keypad-transmit mode, which every
// program here asks for.
const std::string UP = "\x1bOA", DOWN = "\x1bOB", ENTER = "\r", ESC = "\x1b";

// A change the program made: its bytes, times, and where it lies in the output.
struct Response {
  double first_ms;  // first byte of the answer
  double done_ms;   // the last byte before the output settled
  double bytes;
  std::size_t from, to;  // the change's bytes in t.output()
};

Response respond(PtyTerminal& t, const std::string& keys, int quiet_ms = 120) {
  std::size_t n0 = t.output().size();
  double t0 = now();
  t.send(keys);
  t.wait_for([&] { return t.output().size() > n0; }, 3000);
  double first = t.output().size() > n0 ? now() : t0;
  t.settle(quiet_ms);
  double done = t.output().size() > n0 ? t.last_output_time() : t0;
  return {1000 * (first - t0), 1000 * (done - t0), static_cast<double>(t.output().size() - n0), n0,
          t.output().size()};
}

// The reference for the change from output bytes [0, from) to [0, to), or
// -1 when its replay does not show the same screen (then it is reported).
double reference_bytes(const std::string& output, std::size_t from, std::size_t to, bool from_blank,
                       const std::string& name) {
  std::string before_bytes = from_blank ? std::string() : output.substr(0, from);
  TermState before = replay(before_bytes);
  TermState after = replay(output.substr(0, to));
  std::string ref = reference(before, after, from_blank);
  std::string wrong = replay_differs(before_bytes, ref, after);
  if (!wrong.empty()) {
    std::cerr << "termbench: the reference for " << name << " does not replay: " << wrong << "\n";
    return -1;
  }
  return static_cast<double>(ref.size());
}

struct Proc {
  double cpu_ms;
  double wakeups;
};

Proc proc_of(const PtyTerminal& t) {
  std::ifstream status("/proc/" + std::to_string(t.pid()) + "/status");
  std::string line;
  double switches = 0;
  while (std::getline(status, line)) {
    if (line.find("ctxt_switches:") != std::string::npos) switches += std::stod(line.substr(line.find(':') + 1));
  }
  return {1000 * t.cpu_seconds(), switches};
}

Proc idle(PtyTerminal& t, double seconds) {
  t.settle(100);
  Proc a = proc_of(t);
  t.wait_for([] { return false; }, static_cast<int>(1000 * seconds));
  Proc b = proc_of(t);
  return {b.cpu_ms - a.cpu_ms, b.wakeups - a.wakeups};
}

// What one round measured: by figure name, each sample.
using Figures = std::map<std::string, std::vector<double>>;

void record_idle(Figures& f, PtyTerminal& t, const std::string& where, double seconds) {
  Proc p = idle(t, seconds);
  f["idle " + where + " cpu ms"].push_back(p.cpu_ms);
  f["idle " + where + " wakeups"].push_back(p.wakeups);
}

// The change's bytes and time; for the program also its reference.
void record(Figures& f, const std::string& name, const Response& r, const PtyTerminal* with_reference = nullptr) {
  f[name + " bytes"].push_back(r.bytes);
  f[name + " ms"].push_back(r.done_ms);
  if (with_reference != nullptr) {
    double ref = reference_bytes(with_reference->output(), r.from, r.to, false, name);
    if (ref >= 0) f[name + " reference"].push_back(ref);
  }
}

// Resident memory: the peak (VmHWM), and the proportional set size now.
void record_memory(Figures& f, const PtyTerminal& t) {
  f["peak memory kB"].push_back(static_cast<double>(t.peak_memory_kb()));
  std::ifstream rollup("/proc/" + std::to_string(t.pid()) + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.rfind("Pss:", 0) == 0) f["pss kB"].push_back(std::stod(line.substr(4)));
  }
}

PtyTerminal* start(std::vector<std::string> command, Figures& f, const std::string& wait_text,
                   const std::string& dir, bool with_reference) {
  double t0 = now();
  auto* t = new PtyTerminal(80, 25, ENV, dir, command);
  t->wait_for([&] { return t->contains(wait_text); }, 5000);
  t->settle(150);
  f["start ms"].push_back(1000 * (t->last_output_time() - t0));
  f["first frame bytes"].push_back(static_cast<double>(t->output().size()));
  if (with_reference) {
    double ref = reference_bytes(t->output(), 0, t->output().size(), true, "first frame");
    if (ref >= 0) f["first frame reference"].push_back(ref);
  }
  return t;
}

void finish(PtyTerminal* t) {
  if (t->wait_exit(300) == -1) {
    t->signal(SIGKILL);
    t->wait_exit(1000);
  }
  delete t;
}

// A slow link: the output read at 2000 bytes a second while 40 moves
// arrive 10 ms apart (down twice, then up and down in turn); the time from
// the last key to the last byte of the final screen (0 when it was shown
// before the last key).
double slow_link(PtyTerminal& t) {
  t.settle(100);
  t.set_read_rate(2000);
  double last_key = now();
  for (int i = 0; i < 40; ++i) {
    t.send(i < 2 || i % 2 == 1 ? DOWN : UP);
    last_key = now();
    t.wait_for([] { return false; }, 10);
  }
  // Drained: nothing unread and nothing more for 300 ms.
  double quiet_since = now();
  std::size_t seen = t.output().size();
  while (now() - quiet_since < 0.3 && now() - last_key < 30) {
    t.wait_for([] { return false; }, 5);
    if (t.output().size() != seen || t.unread() > 0) {
      seen = t.output().size();
      quiet_since = now();
    }
  }
  t.set_read_rate(0);
  return std::max(0.0, 1000 * (t.last_output_time() - last_key));
}

// The peers are given the program's own texts (all ASCII): the first
// kind's form, its labels and answer room, and the menu of the kinds.
std::vector<std::string> dialog_form() {
  std::vector<std::string> a = {"/usr/bin/dialog", "--form", std::string(kind_titles[KIND_JOIN]), "25", "80",
                                std::to_string(FORM_LINE_COUNT)};
  // Each answer after its label's room and a space, as long as the form's.
  std::string item_column = std::to_string(COLON_COLUMN - PANEL.first_column + 2);
  for (int line = 1; line <= FORM_LINE_COUNT; ++line) {
    std::string room = std::to_string(field_end_columns[line] - ANSWER_COLUMN);
    for (std::string s : {std::string(field_labels[KIND_JOIN][line]), std::to_string(line), std::string("1"),
                          std::string(""), std::to_string(line), item_column, room, room})
      a.push_back(s);
  }
  return a;
}

std::vector<std::string> menu_of(const char* program) {
  std::vector<std::string> a = {program, "--menu", std::string(kind_titles[0]), "25", "80", std::to_string(KIND_COUNT)};
  for (int kind = 1; kind <= KIND_COUNT; ++kind) {
    a.push_back(std::to_string(kind));
    a.push_back(std::string(menu_lines[kind]));
  }
  return a;
}

// Each program's round: the figures it has.
Figures ours(const std::string& binary, double idle_s, const std::string& dir) {
  Figures f;
  PtyTerminal* t = start({binary}, f, VERSION_LINE, dir, true);
  record_idle(f, *t, "menu", idle_s);
  for (const std::string& k : {DOWN, DOWN, UP, UP}) record(f, "menu move", respond(*t, k), t);
  record(f, "menu to form", respond(*t, ENTER), t);
  for (const char* k : {"Z", "e", "d"}) record(f, "typed char", respond(*t, k), t);
  record_idle(f, *t, "editor", idle_s);
  for (int i = 0; i < 4; ++i) record(f, "line move", respond(*t, DOWN), t);
  record(f, "line move", respond(*t, UP), t);
  record(f, "typed char", respond(*t, "x"), t);  // the first after a move up
  Response esc = respond(*t, ESC);
  record(f, "form to menu", esc, t);
  f["lone esc ms"].push_back(esc.first_ms);
  record(f, "about", respond(*t, "\x1bOP"), t);
  record(f, "about to menu", respond(*t, ESC), t);
  record(f, "menu to form", respond(*t, ENTER), t);
  respond(*t, "Zed");
  respond(*t, terminal_keys("<line:last>"), 60);
  record_memory(f, *t);
  Response confirm = respond(*t, ENTER);
  record(f, "confirm", confirm, t);
  record(f, "report to menu", respond(*t, "x"), t);
  respond(*t, terminal_keys("<menu:roster>"), 60);
  record(f, "menu to roster", respond(*t, ENTER), t);
  record(f, "roster to menu", respond(*t, ESC), t);
  respond(*t, terminal_keys("<menu:join>"), 60);
  f["slow link menu ms"].push_back(slow_link(*t));
  respond(*t, ENTER);
  f["slow link form ms"].push_back(slow_link(*t));
  respond(*t, ESC);
  record(f, "closing screen", respond(*t, ESC), t);
  // The final screen: the exit image on the normal screen, after a key.
  std::size_t n0 = t->output().size();
  t->send("x");
  t->wait_exit(3000);
  f["final screen bytes"].push_back(static_cast<double>(t->output().size() - n0));
  std::string rest = t->output().substr(n0);
  std::size_t shown_from = rest.find("\x1b[?1049l");
  std::string normal = shown_from == std::string::npos ? rest : rest.substr(shown_from + 8);
  double ref = reference_bytes(normal, 0, normal.size(), true, "final screen");
  if (ref >= 0) f["final screen reference"].push_back(ref);
  delete t;
  return f;
}

Figures dialog_form_round(double idle_s, const std::string& dir) {
  Figures f;
  PtyTerminal* t = start(dialog_form(), f, FIRST_LABEL, dir, false);
  record_idle(f, *t, "editor", idle_s);
  for (const char* k : {"Z", "e", "d"}) record(f, "typed char", respond(*t, k));
  for (int i = 0; i < 4; ++i) record(f, "line move", respond(*t, DOWN));
  f["slow link form ms"].push_back(slow_link(*t));
  record_memory(f, *t);
  record(f, "confirm", respond(*t, ENTER));
  finish(t);
  return f;
}

Figures menu_round(const char* program, double idle_s, const std::string& dir) {
  Figures f;
  PtyTerminal* t = start(menu_of(program), f, "I think quorvane", dir, false);
  record_idle(f, *t, "menu", idle_s);
  for (const std::string& k : {DOWN, DOWN, UP, UP}) record(f, "menu move", respond(*t, k));
  f["slow link menu ms"].push_back(slow_link(*t));
  record_memory(f, *t);
  f["lone esc ms"].push_back(respond(*t, ESC, 150).first_ms);
  finish(t);
  return f;
}

Figures whiptail_input_round(double idle_s, const std::string& dir) {
  Figures f;
  PtyTerminal* t = start({"/usr/bin/whiptail", "--inputbox", FIRST_LABEL, "10", "60", ""}, f, FIRST_LABEL, dir, false);
  record_idle(f, *t, "editor", idle_s);
  for (const char* k : {"Z", "e", "d"}) record(f, "typed char", respond(*t, k));
  record_memory(f, *t);
  record(f, "confirm", respond(*t, ENTER));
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
    for (const auto& [k, v] : f) all[program][k].insert(all[program][k].end(), v.begin(), v.end());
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
    all["quorvane-apply"]["first frame writes"].push_back(first_frame_writes({binary}, VERSION_LINE, dir.path));
    if (have_dialog) all["dialog"]["first frame writes"].push_back(first_frame_writes(dialog_form(), FIRST_LABEL, dir.path));
    if (have_whiptail)
      all["whiptail"]["first frame writes"].push_back(
          first_frame_writes({"/usr/bin/whiptail", "--inputbox", FIRST_LABEL, "10", "60", ""}, FIRST_LABEL, dir.path));
  }

  // The program's worst change against its reference.
  double worst = 0;
  for (const auto& [name, values] : all["quorvane-apply"]) {
    if (name.size() < 10 || name.substr(name.size() - 10) != " reference") continue;
    auto bytes = all["quorvane-apply"].find(name.substr(0, name.size() - 10) + " bytes");
    if (bytes != all["quorvane-apply"].end()) worst = std::max(worst, median(bytes->second) / median(values));
  }
  if (worst > 0) all["quorvane-apply"]["worst change / reference"].push_back(worst);

  const char* figures[] = {"start ms", "first frame bytes", "first frame writes", "menu move bytes", "menu move ms",
                           "menu to form bytes", "menu to form ms", "typed char bytes", "typed char ms",
                           "line move bytes", "line move ms", "form to menu bytes", "about bytes",
                           "about to menu bytes", "menu to roster bytes", "roster to menu bytes", "confirm bytes",
                           "confirm ms", "report to menu bytes", "closing screen bytes", "final screen bytes",
                           "worst change / reference", "slow link menu ms", "slow link form ms", "lone esc ms",
                           "idle menu cpu ms", "idle menu wakeups", "idle editor cpu ms", "idle editor wakeups",
                           "peak memory kB", "pss kB"};
  std::vector<std::string> programs = {"quorvane-apply"};
  if (have_dialog) programs.push_back("dialog");
  if (have_whiptail) programs.push_back("whiptail");
  std::cout << "Rounds: " << rounds << ", idle " << idle_s
            << " s; medians, (min-max); [the reference, the ratio to it]\n\n";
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
      if (std::string(fig) == "worst change / reference") {
        char ratio[16];
        std::snprintf(ratio, sizeof ratio, "%.2f×", m);
        std::cout << " " << ratio << " |";
        continue;
      }
      std::cout << " " << number(m);
      auto [lo, hi] = std::minmax_element(v.begin(), v.end());
      if (*lo != *hi) std::cout << " (" << number(*lo) << "–" << number(*hi) << ")";
      std::string name = fig;
      if (name.size() > 6 && name.substr(name.size() - 6) == " bytes") {
        auto ref = all[p].find(name.substr(0, name.size() - 6) + " reference");
        if (ref != all[p].end()) {
          double b = median(ref->second);
          char ratio[16];
          std::snprintf(ratio, sizeof ratio, "%.2f", b > 0 ? m / b : 0.0);
          std::cout << " [" << number(b) << ", " << ratio << "×]";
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
