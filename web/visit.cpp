// Starting a visit in a pseudo-terminal, and what the visitor is told when
// it ends.

#include "visit.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <pwd.h>

// Builds a visit's environment from nothing, runs the visit's program under a pseudo-terminal with
// it, and afterwards turns the report it left into the visitor's closing sentence. The report path
// links the two ends: it goes out as QUORVANE_REPORT, and the names and found flag that
// read_report yields are what ending_line works from. Once start_visit returns true, the process
// and both descriptors in VisitChild are the caller's to reap and close. Nothing is remembered
// here between calls.
std::vector<std::string> visit_environment(const std::string& peer, const std::string& report_path,
                                           const std::function<const char*(const char*)>& getenv) {
  std::vector<std::string> env;
  const char* home = getenv("HOME");
  // An empty HOME counts as unset; the effective user's passwd entry is next, then "/".
  std::string home_dir = home && *home ? home : "";
  if (home_dir.empty()) {
    const passwd* pw = getpwuid(geteuid());
    home_dir = pw && pw->pw_dir ? pw->pw_dir : "/";
  }
  env.push_back("HOME=" + home_dir);
  env.emplace_back("PATH=/usr/local/bin:/usr/bin:/bin");
  env.emplace_back("TERM=xterm-256color");
  env.emplace_back("COLORTERM=truecolor");
  env.emplace_back("LANG=C.UTF-8");
  for (const char* name : {"QUORVANE_VISITS", "QUORVANE_INBOX", "QUORVANE_MAX_APPLICATIONS", "QUORVANE_MAX_PER_HOUR",
                           "QUORVANE_NOTIFY", "QUORVANE_MAIL_TO", "QUORVANE_MAIL_FROM", "QUORVANE_SENDMAIL"}) {
    // getenv is the parameter, hiding the C library's function. An empty value is left out, so the
    // visit sees that variable as unset.
    const char* value = getenv(name);
    if (value && *value) env.push_back(std::string(name) + "=" + value);
  }
  if (!peer.empty()) env.push_back("QUORVANE_PEER=" + peer);
  if (!report_path.empty()) env.push_back("QUORVANE_REPORT=" + report_path);
  return env;
}

bool start_visit(const std::string& program, const std::vector<std::string>& env, VisitChild& child,
                 std::string& error) {
  // Everything the child needs is built before the fork: after it only
  // async-signal-safe calls are made.
  std::vector<char*> envp;
  // These pointers borrow env's strings, so env must stay unchanged until execve has copied them.
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  // The child gets the terminal's slave side as its controlling terminal and as descriptors 0 to
  // 2.
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    // A blocked mask and ignored signals survive execve, so both are reset or the visit would
    // inherit the gateway's.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    // Keeps the gateway's sockets and other open descriptors out of the visit.
    close_range(3, ~0U, 0);
    execve(argv[0], argv, envp.data());
    // Reached only when execve failed; standard error is the terminal, so the text comes out at
    // the master side.
    const char* why = std::strerror(errno);
    const char text[] = "quorvane-web: cannot start the visit: ";
    (void)!write(STDERR_FILENO, text, sizeof text - 1);
    (void)!write(STDERR_FILENO, why, std::strlen(why));
    (void)!write(STDERR_FILENO, "\r\n", 2);
    // _exit skips the exit handlers and stdio buffers copied from the gateway.
    _exit(127);
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  // Unlike a bare pid, the pidfd keeps naming this process even if its number is reused.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    error = std::string("cannot watch the visit: ") + std::strerror(errno);
    // The child is already running, so it is killed and reaped here; child stays untouched.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(master);
    return false;
  }
  child.pid = pid;
  child.master = master;
  child.pidfd = pidfd;
  return true;
}

std::vector<std::string> read_report(const std::string& path, bool& found) {
  std::vector<std::string> names;
  std::ifstream in(path, std::ios::binary);
  // Only says the file opened: an empty report gives true and no names.
  found = static_cast<bool>(in);
  std::string line;
  std::size_t bytes = 0;
  // A report is a few short lines; anything past these bounds is not one.
  while (found && names.size() < 100 && bytes < 65536 && std::getline(in, line)) {
    // The 1 stands for the newline; blank lines count towards the bytes but not the names.
    bytes += line.size() + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) names.push_back(line.substr(0, 255));
  }
  return names;
}

namespace {

// Minutes are used only when they come out whole: 60 gives "1 minute", 90 gives "90 seconds".
std::string duration(int seconds) {
  int minutes = seconds / 60;
  return minutes >= 1 && seconds % 60 == 0 ? std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes")
                                           : std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

std::string ending_line(EndCause cause, int seconds, bool report_found, const std::vector<std::string>& delivered) {
  std::string line;
  if (cause == EndCause::idle) {
    line = "The session ended after " + duration(seconds) + " without a key. ";
  } else if (cause == EndCause::too_long) {
    line = "The session ended: a visit may last " + duration(seconds) + " at most. ";
  } else if (cause == EndCause::shutdown) {
    line = "The server is shutting down. ";
  } else if (cause == EndCause::switched_off) {
    line = "The server was switched off while your connection was lost. ";
  } else if (cause == EndCause::lost) {
    line = "The connection stayed lost for " + duration(seconds) + ". ";
  }
  // The report's "kept: NAME" lines name the applications kept for later.
  std::vector<std::string> sent, kept;
  for (const std::string& name : delivered) {
    // rfind from position 0 matches only at the start; the prefix is 6 characters, so "kept: ab"
    // yields "ab".
    if (name.rfind("kept: ", 0) == 0) {
      kept.push_back(name.substr(6));
    } else {
      sent.push_back(name);
    }
  }
  auto list = [](const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
    return out + ".";
  };
  if (!sent.empty()) {
    line += sent.size() == 1 ? "Your application reached the group: "
                             : "Your " + std::to_string(sent.size()) + " applications reached the group: ";
    line += list(sent);
    if (!kept.empty()) line += " Not sent yet, kept for later: " + list(kept);
  } else if (!kept.empty()) {
    line += kept.size() == 1 ? "The visit has ended; your application could not be sent yet and is kept for later: "
                             : "The visit has ended; your " + std::to_string(kept.size()) +
                                   " applications could not be sent yet and are kept for later: ";
    line += list(kept);
  } else if (report_found) {
    // A report without names still shows that the visit wrote one, hence the different wording
    // from no report.
    line += "The visit has ended; no application was sent to the group.";
  } else {
    line += "The visit has ended; nothing reached the group.";
  }
  return line;
}
