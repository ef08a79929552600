// The application file writer.

#include "appfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "charset.h"
#include "console.h"
#include "content.h"
#include "layout.h"
#include "shell.h"

int new_files_saved = 0;

void reset_appfile() { new_files_saved = 0; }

namespace {
bool passed_over(char ch) {
  switch (ch) {
    case '"': case '*': case ',': case '.': case ':': case ';': case '<': case '>': case '?': case '|':
      return true;
    default:
      return false;
  }
}

int write_all(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return 0;
}

// A few words on why a save failed, short enough for the panel.
std::string_view reason(int error) {
  switch (error) {
    case EACCES: case EPERM: return "no permission";
    case EROFS: return "read-only file system";
    case ENOSPC: case EDQUOT: return "the disk is full";
    case EFBIG: return "file too large";
    case EISDIR: return "a directory has that name";
    case ENOTDIR: return "not a directory";
    case EIO: return "input/output error";
    case ENAMETOOLONG: return "name too long";
    case ENOENT: return "the directory is gone";
    default: return "the system refused it";
  }
}
}  // namespace

std::string application_file_name(std::string_view alias, std::uint8_t kind) {
  std::string name;
  for (char ch : alias) {
    if (name.size() == 3) break;
    if (passed_over(ch)) continue;
    name.push_back(ch == '/' ? '_' : ch);  // never a directory of its own
  }
  name += file_suffixes[kind];
  if (name.size() > 12) name.resize(12);
  return name;
}

std::string disk_name(std::string_view cp437_name) { return spelled_name(cp437_name, locale_set); }

std::array<char, APPLICATION_FILE_SIZE> application_file_bytes(const ScreenCells& cells) {
  std::array<char, APPLICATION_FILE_SIZE> out;
  char* line = out.data();
  for (int r = 1; r <= SCREEN_ROWS; ++r, line += APPLICATION_FILE_LINE) {
    for (int c = 1; c < SCREEN_COLUMNS; ++c) line[c - 1] = static_cast<char>(cell_char(cells, c, r));
    line[SCREEN_COLUMNS - 1] = '\r';
    line[SCREEN_COLUMNS] = '\n';
  }
  return out;
}

namespace {
// Temporary names of this program: ".qrv-PID-N.tmp", N counting the tries of
// one save. Written and read back through the one format.
#define TEMPORARY_NAME ".qrv-%lld-%u.tmp"

std::string temporary_name(unsigned attempt) {
  char name[64];
  std::snprintf(name, sizeof name, TEMPORARY_NAME, static_cast<long long>(getpid()), attempt);
  return name;
}

bool temporary_pid(const char* name, pid_t& pid) {
  int length = 0;
  long long p = 0;
  unsigned n = 0;
  if (std::sscanf(name, TEMPORARY_NAME "%n", &p, &n, &length) != 2 || name[length] != '\0') return false;
  pid = static_cast<pid_t>(p);
  return p > 0 && p == pid;
}

// Removes the temporary files that a save killed between its open and its
// rename left behind: those of processes that are gone, and those of this
// process's PID (an earlier process's: this one leaves none between saves).
void remove_stale_temporaries() {
  DIR* directory = opendir(".");
  if (directory == nullptr) return;
  while (dirent* entry = readdir(directory)) {
    pid_t pid = 0;
    if (!temporary_pid(entry->d_name, pid)) continue;
    if (pid == getpid() || (kill(pid, 0) != 0 && errno == ESRCH)) unlink(entry->d_name);
  }
  closedir(directory);
}

// Writes, flushes and closes fd; 0 or the errno of the step that failed.
int write_and_close(int fd, const char* bytes, std::size_t length) {
  int error = write_all(fd, bytes, length);
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

// The plain create-or-truncate, for a directory that takes no new file but
// holds a writable one of the name: the existing file (a regular one, not
// through a link) emptied and written where it stands. -1 when there is no
// such file; else 0 or the errno of the step that failed.
int save_in_place(const std::string& name, const char* bytes, std::size_t length) {
  int file = open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file < 0) return -1;
  struct stat st{};
  if (fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(file);
    return -1;
  }
  fcntl(file, F_SETFL, fcntl(file, F_GETFL) & ~O_NONBLOCK);
  if (ftruncate(file, 0) != 0) {
    int error = errno;
    close(file);
    return error;
  }
  return write_and_close(file, bytes, length);
}

bool refused_by_directory(int error) { return error == EACCES || error == EPERM; }

// The durability of the rename; it changes nothing the user is told, so it
// runs once the report is on screen.
void sync_directory() {
  int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    fsync(directory);
    close(directory);
  }
}

// The atomic replacement: a new temporary file (mode and owner of the file it
// replaces), flushed, then renamed over name. 0 or the errno of the step that
// failed, leaving no temporary file behind.
int save_by_rename(const std::string& name, const char* bytes, std::size_t length) {
  // A file that is replaced passes its permissions (and, where allowed, its
  // owner and group) on to the new one; a new file gets 0666 less the umask.
  struct stat old{};
  bool replacing = lstat(name.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  std::string temporary;
  int file = -1;
  for (unsigned attempt = 0;; ++attempt) {
    temporary = temporary_name(attempt);
    file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, replacing ? 0600 : 0666);
    if (file >= 0) break;
    if (errno != EEXIST || attempt == 100) return errno;
  }
  if (replacing) {
    [[maybe_unused]] int ignored = fchown(file, old.st_uid, old.st_gid);
    fchmod(file, old.st_mode & 0777);
  }
  int error = write_and_close(file, bytes, length);
  if (error == 0 && rename(temporary.c_str(), name.c_str()) != 0) error = errno;
  if (error != 0) unlink(temporary.c_str());
  return error;
}
}  // namespace

int save_atomically(const std::string& name, const char* bytes, std::size_t length) {
  remove_stale_temporaries();
  int error = save_by_rename(name, bytes, length);
  if (error == 0) {
    console_after_showing(sync_directory);
    return 0;
  }
  // A directory that takes no new file, or a sticky one that keeps others'
  // files from being replaced, may still hold a file of the name that can be
  // written where it stands.
  if (refused_by_directory(error)) {
    int in_place = save_in_place(name, bytes, length);
    if (in_place >= 0) return in_place;
  }
  return error;
}

int save_limit() {
  const char* value = std::getenv("QUORVANE_MAX_APPLICATIONS");
  if (value == nullptr || *value == '\0') return -1;
  long limit = 0;
  for (const char* digit = value; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') return -1;
    limit = std::min<long>(limit * 10 + (*digit - '0'), SAVE_LIMIT_MOST);
  }
  return static_cast<int>(limit);
}

bool hour_budget(int& left, int& hourly) {
  const char* path = std::getenv("QUORVANE_BUDGET");
  if (path == nullptr || *path == '\0') return false;
  int file = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file < 0) return false;
  char text[32] = {};
  ssize_t n = read(file, text, sizeof text - 1);
  close(file);
  long l = 0, h = 0;
  char end = 0;
  if (n <= 0 || std::sscanf(text, "%ld %ld%c", &l, &h, &end) < 2 || l < 0 || h < 0 || l > SAVE_LIMIT_MOST ||
      h > SAVE_LIMIT_MOST)
    return false;
  left = static_cast<int>(l);
  hourly = static_cast<int>(h);
  return true;
}

namespace {
// The reason of a save refused for the limit, in the panel's words.
std::string limit_reason(int limit) {
  return "only " + std::to_string(limit) + (limit == 1 ? " file" : " files") + " per visit";
}
// And for the hour's budget of the visitor's address.
std::string budget_reason(int hourly) { return std::to_string(hourly) + " an hour from one address"; }
}  // namespace

bool write_application_file(std::uint8_t kind) {
  // The screen's text as it stands, before the report changes the panel.
  auto bytes = application_file_bytes(screen_buffer);
  std::string name = application_file_name(field_values[1].view(), kind);
  std::string on_disk = disk_name(name);
  // Only a new file takes room: one saved again over itself always may be.
  struct stat existing{};
  bool is_new = lstat(on_disk.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode);
  int limit = save_limit();
  bool refused = is_new && limit >= 0 && new_files_saved >= limit;
  int left = 0, hourly = 0;
  bool over_budget = !refused && is_new && hour_budget(left, hourly) && new_files_saved >= left;
  refused = refused || over_budget;
  int error = refused ? 0 : save_atomically(on_disk, bytes.data(), bytes.size());
  if (!refused && error == 0 && is_new) ++new_files_saved;

  clear_panel();
  auto length = static_cast<int>(name.size());
  if (!refused && error == 0) {
    move_cursor(CENTRE_COLUMN - length / 2, REPORT_ROW);
    set_foreground(COLOR_NORMAL);
    write_text("Saving file: ");
    set_foreground(COLOR_HIGHLIGHT);
    write_text(name);
    set_foreground(COLOR_NORMAL);
    write_char('!');
    return true;
  }
  // "Cannot save NAME: WHY", centred in the panel.
  constexpr std::string_view cannot = "Cannot save ", because = ": ";
  std::string limited = over_budget ? budget_reason(hourly) : refused ? limit_reason(limit) : std::string();
  std::string_view why = refused ? std::string_view(limited) : reason(error);
  auto line = static_cast<int>(cannot.size() + name.size() + because.size() + why.size());
  move_cursor(PANEL.first_column + (PANEL.width() - line) / 2, REPORT_ROW);
  set_foreground(COLOR_NORMAL);
  write_text(cannot);
  set_foreground(COLOR_HIGHLIGHT);
  write_text(name);
  set_foreground(COLOR_NORMAL);
  write_text(because);
  write_text(why);
  return false;
}
