// The application file writer.

#include "appfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "charset.h"
#include "console.h"
#include "content.h"
#include "layout.h"
#include "shell.h"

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

int save_atomically(const std::string& name, const char* bytes, std::size_t length) {
  std::string temporary;
  int file = -1;
  for (int attempt = 0;; ++attempt) {
    temporary = ".qrv-" + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
    file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file >= 0) break;
    if (errno != EEXIST || attempt == 100) return errno;
  }
  int error = write_all(file, bytes, length);
  if (error == 0 && fsync(file) != 0) error = errno;
  if (close(file) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temporary.c_str(), name.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temporary.c_str());
    return error;
  }
  int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    fsync(directory);
    close(directory);
  }
  return 0;
}

bool write_application_file(std::uint8_t kind) {
  // The screen's text as it stands, before the report changes the panel.
  auto bytes = application_file_bytes(screen_buffer);
  std::string name = application_file_name(field_values[1].view(), kind);
  int error = save_atomically(disk_name(name), bytes.data(), bytes.size());

  clear_panel();
  auto length = static_cast<int>(name.size());
  if (error == 0) {
    move_cursor(CENTRE_COLUMN - length / 2, REPORT_ROW);
    set_foreground(COLOR_NORMAL);
    write_text("Saving file: ");
    set_foreground(COLOR_HIGHLIGHT);
    write_text(name);
    set_foreground(COLOR_NORMAL);
    write_char('!');
    return true;
  }
  std::string_view why = reason(error);
  int line = 12 + length + 2 + static_cast<int>(why.size());
  move_cursor(PANEL.first_column + (PANEL.width() - line) / 2, REPORT_ROW);
  set_foreground(COLOR_NORMAL);
  write_text("Cannot save ");
  set_foreground(COLOR_HIGHLIGHT);
  write_text(name);
  set_foreground(COLOR_NORMAL);
  write_text(": ");
  write_text(why);
  return false;
}
