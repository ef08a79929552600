// A job-control parent for tests, as an interactive shell is: runs the
// command in a process group of its own in the terminal's foreground, and
// when it stops takes the terminal back, says "[stopped]" and waits for a
// line; then gives the terminal to the job again and continues it. Ends
// with the job's exit status (128 + the signal that ended it). It reports
// once every process of the job has stopped; with --at-once as soon as the
// job's first process has, as a shell that knows only that one does.
// Usage: job_parent [--at-once] COMMAND [ARGS...]

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {
// Every process of the group is stopped.
bool all_stopped(pid_t group) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return true;
  bool stopped = true;
  while (dirent* entry = readdir(proc)) {
    char path[300];
    std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) continue;
    char stat[512] = {};
    std::size_t n = std::fread(stat, 1, sizeof stat - 1, f);
    std::fclose(f);
    stat[n] = '\0';
    const char* after_name = std::strrchr(stat, ')');
    char state = 0;
    int parent = 0, pgrp = 0;
    if (after_name == nullptr || std::sscanf(after_name + 1, " %c %d %d", &state, &parent, &pgrp) != 3) continue;
    if (pgrp == group && state != 'T') stopped = false;
  }
  closedir(proc);
  return stopped;
}
}  // namespace

int main(int argc, char** argv) {
  bool at_once = argc > 1 && std::strcmp(argv[1], "--at-once") == 0;
  if (at_once) ++argv, --argc;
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
    // As a shell that knows the whole job: the report waits until every
    // process of the job has stopped (and so given the terminal back).
    for (int i = 0; i < 200 && !at_once && !all_stopped(job); ++i) usleep(10000);
    tcsetpgrp(0, getpgrp());
    std::printf("[stopped]\n");
    std::fflush(stdout);
    char line[256];
    if (fgets(line, sizeof line, stdin) == nullptr) return 2;
    tcsetpgrp(0, job);
    kill(-job, SIGCONT);
  }
}
