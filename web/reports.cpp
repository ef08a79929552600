// Making, locking and sweeping the report directories.

#include "reports.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

const char prefix[] = "quorvane-web-";
// A directory younger than this may be one another gateway has just made
// and not yet locked.
constexpr time_t settle_seconds = 2;
int held = -1;  // this gateway's directory, open and locked

// The names in the directory open as fd that start with start.
std::vector<std::string> names_in(int fd, const char* start) {
  std::vector<std::string> names;
  if (DIR* d = fdopendir(dup(fd))) {
    while (dirent* e = readdir(d))
      if (std::strncmp(e->d_name, start, std::strlen(start)) == 0) names.emplace_back(e->d_name);
    closedir(d);
  }
  return names;
}

void remove_reports(int fd) {
  for (const auto& n : names_in(fd, "report-")) unlinkat(fd, n.c_str(), 0);
}

// Empties and removes parent/name when nothing holds its lock.
bool remove_if_abandoned(int parent, const char* name) {
  struct stat st{};
  if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      std::time(nullptr) - st.st_ctime < settle_seconds)
    return false;
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  remove_reports(fd);
  close(fd);
  return unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

}  // namespace

int sweep_report_dirs(const std::string& parent) {
  int dir = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  int removed = 0;
  for (const auto& n : names_in(dir, prefix)) removed += remove_if_abandoned(dir, n.c_str());
  close(dir);
  return removed;
}

bool open_report_dir(const std::string& parent, std::string& dir, std::string& error) {
  sweep_report_dirs(parent);
  std::string pattern = parent + "/" + prefix + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) {
    error = "cannot make a directory for the visits' reports in " + parent + ": " + std::strerror(errno);
    return false;
  }
  dir = name.data();
  held = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (held < 0 || flock(held, LOCK_EX | LOCK_NB) != 0) {
    error = "cannot lock the directory of the visits' reports " + dir + ": " + std::strerror(errno);
    close_report_dir(dir);
    return false;
  }
  return true;
}

void close_report_dir(const std::string& dir) {
  if (held >= 0) {
    remove_reports(held);
    close(held);
    held = -1;
  }
  rmdir(dir.c_str());
}
