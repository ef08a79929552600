// Running a piece of a test in a child process and collecting its report.

#include "child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

// Carries the child's string back through a pipe, so what prepare changes ends with the child. The
// parent reads to the end before it waits: a child blocked on a full pipe would otherwise never
// exit.
ChildResult run_in_child(const std::function<void()>& prepare, const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    prepare();
    std::string report = body();
    const char* p = report.data();
    std::size_t left = report.size();
    while (left > 0) {
      ssize_t n = write(fds[1], p, left);
      if (n <= 0) _exit(3);
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  // End of file needs each write end closed, the parent's own included.
  close(fds[1]);
  ChildResult result{-1, {}};
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.report.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Killed by signal 9 gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

void drop_to_nobody() {
  if (geteuid() != 0) return;
  // From a directory nobody can reach (a build as root in /root, or in a
  // private mktemp -d), so that a test going back to where it was can.
  if (chdir("/") != 0) _exit(4);
  if (setgid(65534) != 0 || setuid(65534) != 0) _exit(4);
}
