// The gateway's own sweep of kept visits and owed mail.

#include "sweep.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "log.h"
#include "visit.h"

namespace {
uv_loop_t* sweep_loop = nullptr;
std::string program;
uv_signal_t asked;
uv_timer_t every;
uv_process_t child;
bool running = false, again = false, watching = false;
long period = 0;    // QUORVANE_SWEEP_SECONDS; 0: no timer
long waiting = 0;   // until the next timed sweep, doubled while mail stays owed

void run_sweep();

bool any_entry(const std::string& dir, bool (*counts)(const std::string& dir, const char* name)) {
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return false;
  bool found = false;
  while (!found) {
    dirent* entry = readdir(listing);
    if (entry == nullptr) break;
    found = counts(dir, entry->d_name);
  }
  closedir(listing);
  return found;
}

// Whether a sweep has anything to do: a visit's directory (dated, or a
// spare taken) that may have ended, or mail owed. Without, no child is run.
bool has_work() {
  const char* home = std::getenv("HOME");
  std::string base = home != nullptr ? home : "";
  const char* visits = std::getenv("QUORVANE_VISITS");
  std::string visits_dir = visits != nullptr && *visits ? visits : base + "/visits";
  bool visit_left = any_entry(visits_dir, [](const std::string& dir, const char* name) {
    struct stat st {};
    return (name[0] >= '0' && name[0] <= '9') ||
           (std::string_view(name).starts_with(".spare-") && stat((dir + "/" + name + "/.taken").c_str(), &st) == 0);
  });
  const char* mail_to = std::getenv("QUORVANE_MAIL_TO");
  bool owed = mail_to != nullptr && *mail_to &&
              any_entry(base + "/.quorvane-mail/owed", [](const std::string&, const char* name) { return name[0] != '.'; });
  return visit_left || owed;
}

void arm_timer() {
  if (period > 0) uv_timer_start(&every, [](uv_timer_t*) { run_sweep(); }, static_cast<uint64_t>(waiting) * 1000, 0);
}

void on_exit(uv_process_t* process, int64_t status, int) {
  running = false;
  uv_close(reinterpret_cast<uv_handle_t*>(process), nullptr);
  // quorvane-visit --sweep ends 3 while mail is still owed.
  waiting = status == 3 ? std::min(waiting * 2, 3600L) : period;
  if (!watching) return;
  arm_timer();
  if (again) {
    again = false;
    run_sweep();
  }
}

void run_sweep() {
  if (running) {
    again = true;
    return;
  }
  if (!has_work()) {
    waiting = period;
    arm_timer();
    return;
  }
  std::vector<std::string> env = visit_environment("", "", [](const char* name) { return std::getenv(name); });
  std::vector<char*> envp, argv{program.data(), const_cast<char*>("--sweep"), nullptr};
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  uv_stdio_container_t stdio[3] = {{UV_IGNORE, {}}, {UV_IGNORE, {}}, {UV_INHERIT_FD, {}}};
  stdio[2].data.fd = 2;
  uv_process_options_t options{};
  options.exit_cb = on_exit;
  options.file = program.c_str();
  options.args = argv.data();
  options.env = envp.data();
  options.stdio_count = 3;
  options.stdio = stdio;
  // A session of its own: a stop of the gateway kills it with the rest,
  // and delivery and mail are made to be cut short anywhere.
  options.flags = UV_PROCESS_DETACHED;
  int error = uv_spawn(sweep_loop, &child, &options);
  if (error != 0) {
    log_line(std::string("cannot run the sweep of kept visits and owed mail: ") + uv_strerror(error));
    uv_close(reinterpret_cast<uv_handle_t*>(&child), nullptr);
    arm_timer();
    return;
  }
  running = true;
}
}  // namespace

void start_sweeps(uv_loop_t* loop, const std::string& visit_program) {
  sweep_loop = loop;
  program = visit_program;
  const char* seconds = std::getenv("QUORVANE_SWEEP_SECONDS");
  period = seconds != nullptr ? std::strtol(seconds, nullptr, 10) : 0;
  if (period < 0 || period > 86400) period = 0;
  waiting = period;
  uv_signal_init(loop, &asked);
  uv_signal_start(&asked, [](uv_signal_t*, int) { run_sweep(); }, SIGUSR1);
  uv_timer_init(loop, &every);
  watching = true;
  run_sweep();
}

void stop_sweeps() {
  if (!watching) return;
  watching = false;
  uv_close(reinterpret_cast<uv_handle_t*>(&asked), nullptr);
  uv_close(reinterpret_cast<uv_handle_t*>(&every), nullptr);
  if (running) uv_close(reinterpret_cast<uv_handle_t*>(&child), nullptr);
}
