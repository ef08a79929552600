// The delivery program's file steps.

#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {
int retry_close(int fd) {
  int r = close(fd);
  return r != 0 && errno == EINTR ? 0 : r;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}
}  // namespace

int open_directory(int parent, const std::string& name) {
  return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int open_parent(const std::string& path, std::string& last) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  auto slash = trimmed.rfind('/');
  if (slash == std::string::npos) {
    last = trimmed;
    return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  last = trimmed.substr(slash + 1);
  std::string parent = slash == 0 ? "/" : trimmed.substr(0, slash);
  return open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool read_file(int dir, const std::string& name, std::size_t most, std::string& bytes, bool own) {
  int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= most &&
            (!own || (st.st_uid == geteuid() && st.st_nlink == 1));
  bytes.clear();
  char buffer[8192];
  while (ok) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > most) ok = false;
  }
  retry_close(fd);
  return ok;
}

int make_file(int dir, const std::string& name, std::string_view bytes) {
  int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0640);
  if (fd < 0) return errno;
  int error = 0;
  if (!write_all(fd, bytes) || fsync(fd) != 0) error = errno;
  if (retry_close(fd) != 0 && error == 0) error = errno;
  if (error != 0) unlinkat(dir, name.c_str(), 0);
  return error;
}

bool append_own(int dir, const std::string& name, std::string_view line) {
  int fd = openat(dir, name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1 &&
            write_all(fd, line) && fsync(fd) == 0;
  return retry_close(fd) == 0 && ok;
}

bool exists_in(int dir, const std::string& name) {
  struct stat st {};
  return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool flush(int fd) { return fsync(fd) == 0; }

std::vector<std::string> all_names(int dir) {
  std::vector<std::string> names;
  // (A duplicate shares the descriptor's place in the listing: from the top.)
  DIR* listing = fdopendir(dup(dir));
  if (listing == nullptr) return names;
  rewinddir(listing);
  while (dirent* entry = readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

namespace {
void empty_below(int dir, int depth) {
  for (const std::string& name : all_names(dir)) {
    if (unlinkat(dir, name.c_str(), 0) == 0 || errno != EISDIR) continue;
    if (depth > 0) {
      int below = open_directory(dir, name);
      if (below >= 0) {
        empty_below(below, depth - 1);
        retry_close(below);
      }
    }
    unlinkat(dir, name.c_str(), AT_REMOVEDIR);
  }
}
}  // namespace

void empty_directory(int dir) { empty_below(dir, 4); }

std::vector<std::string> visible_names(int dir) {
  std::vector<std::string> names = all_names(dir);
  std::erase_if(names, [](const std::string& name) { return name[0] == '.'; });
  return names;
}

std::string clean_text(std::string_view text, int most) {
  std::string out;
  auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  std::size_t end = std::min<std::size_t>(text.size(), static_cast<std::size_t>(most) * 5);
  int characters = 0;
  for (std::size_t i = 0; i < end && characters < most; ++i) {
    unsigned c = byte(i);
    if (c >= 32 && c < 127) {
      out.push_back(static_cast<char>(c));
      ++characters;
      continue;
    }
    std::size_t k = c >= 194 && c <= 223 ? 1 : c >= 224 && c <= 239 ? 2 : c >= 240 && c <= 244 ? 3 : 0;
    if (k == 0) continue;
    bool ok = true;
    for (std::size_t j = 1; j <= k; ++j) ok = ok && byte(i + j) >= 128 && byte(i + j) <= 191;
    unsigned d = byte(i + 1);
    // C1 controls written in UTF-8, overlong forms, surrogates, beyond U+10FFFF
    if ((c == 194 && d < 160) || (c == 224 && d < 160) || (c == 237 && d > 159) || (c == 240 && d < 144) ||
        (c == 244 && d > 143))
      ok = false;
    if (!ok) continue;
    out.append(text.substr(i, k + 1));
    ++characters;
    i += k;
  }
  return out;
}

bool has_line(const std::string& text, const std::string& line) {
  return text.rfind(line, 0) == 0 || text.find("\n" + line) != std::string::npos;
}

void out(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

std::string utc_time(time_t when, bool iso) {
  struct tm parts {};
  gmtime_r(&when, &parts);
  // (Not strftime, which reads the time zone's file first.)
  char text[48];
  std::snprintf(text, sizeof text, iso ? "%04d-%02d-%02dT%02d:%02d:%02dZ" : "%04d%02d%02dT%02d%02d%02dZ",
                parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}
