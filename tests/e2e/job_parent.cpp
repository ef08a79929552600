// A job-control parent for tests, as an interactive shell is: runs the
// command in a process group of its own in the terminal's foreground, and
// when it stops takes the terminal back, says "[stopped]" and waits for a
// line; then gives the terminal to the job again and continues it. Ends
// with the job's exit status (128 + the signal that ended it).
// Usage: job_parent COMMAND [ARGS...]

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  signal(SIGTTOU, SIG_IGN);  // tcsetpgrp from the background, as shells do
  pid_t job = fork();
  if (job < 0) return 2;
  if (job == 0) {
    setpgid(0, 0);
    tcsetpgrp(0, getpid());
    signal(SIGTTOU, SIG_DFL);
    execv(argv[1], argv + 1);
    _exit(127);
  }
  setpgid(job, job);
  tcsetpgrp(0, job);
  for (;;) {
    int status = 0;
    if (waitpid(job, &status, WUNTRACED) != job) return 2;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    tcsetpgrp(0, getpgrp());
    std::printf("[stopped]\n");
    std::fflush(stdout);
    char line[256];
    if (fgets(line, sizeof line, stdin) == nullptr) return 2;
    tcsetpgrp(0, job);
    kill(-job, SIGCONT);
  }
}
