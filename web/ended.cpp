// The remembered ended visits and their file: one a line, "UNTIL TOKEN LINE".

#include "ended.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

constexpr std::size_t longest_token = 79;
constexpr std::size_t longest_line = 4096;
constexpr std::time_t furthest = 2 * 86400;  // no visit is remembered longer
// Bounds the visits returned and, at 128 bytes apiece, the text read: 12,800,000 bytes, passed by
// less than one buffer.
constexpr std::size_t most_read = 100000;

// A space is not among them, so a token cannot shift the split between the fields of its line in
// the file.
bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// Asked both when writing and when reading, so an entry that would be refused on loading is not
// saved either.
bool well_formed(const EndedVisit& v, std::time_t now) {
  if (v.token.empty() || v.token.size() > longest_token || !std::all_of(v.token.begin(), v.token.end(), token_char))
    return false;
  if (v.line.empty() || v.line.size() > longest_line) return false;
  // A newline in the line would be read back as another entry. The cast keeps bytes from 0x80 up,
  // as in UTF-8 text, from being negative and taken for control characters.
  if (std::any_of(v.line.begin(), v.line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    return false;
  return v.until > now && v.until <= now + furthest;
}

}  // namespace

void forget_past(std::deque<EndedVisit>& visits, std::time_t now) {
  visits.erase(std::remove_if(visits.begin(), visits.end(), [&](const EndedVisit& v) { return v.until <= now; }),
               visits.end());
}

void remember_ended(std::deque<EndedVisit>& visits, EndedVisit visit, std::size_t most, std::time_t now) {
  visits.push_back(std::move(visit));
  // Past visits go first, so that they do not push out living ones when the size is cut from the
  // front.
  forget_past(visits, now);
  while (visits.size() > most) visits.pop_front();
}

// The text goes to a file beside path, is synced and then renamed over it, so a failure before the
// rename leaves the old file as it was.
bool save_ended_visits(const std::string& path, const std::deque<EndedVisit>& visits, std::time_t now) {
  std::string text;
  for (const EndedVisit& v : visits)
    if (well_formed(v, now)) text += std::to_string(static_cast<long long>(v.until)) + " " + v.token + " " + v.line + "\n";
  std::string temporary = path + ".new";
  // A leftover from an interrupted save would make O_EXCL fail.
  unlink(temporary.c_str());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t at = 0;
  while (at < text.size()) {
    ssize_t n = write(fd, text.data() + at, text.size() - at);
    // A short write goes on from where it stopped; an error ends the loop with at short of the
    // size, which fails the save.
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  bool written = at == text.size() && fsync(fd) == 0;
  // close comes first in the condition so that the descriptor is closed even when writing failed.
  written = close(fd) == 0 && written;
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

std::deque<EndedVisit> load_ended_visits(const std::string& path, std::time_t now) {
  std::deque<EndedVisit> visits;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return visits;
  std::string text;
  char buffer[65536];
  ssize_t n;
  while (text.size() < most_read * 128 && (n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  // Removed before parsing, whatever the entries turn out to be: they last past this run only if
  // saved again.
  unlink(path.c_str());
  std::istringstream lines(text);
  std::string entry;
  while (visits.size() < most_read && std::getline(lines, entry)) {
    std::size_t first = entry.find(' ');
    // Only the first two spaces separate; the line may hold more. "1700000000 ab12 You left."
    // gives the token "ab12" and the line "You left.".
    std::size_t second = first == std::string::npos ? first : entry.find(' ', first + 1);
    if (second == std::string::npos) continue;
    EndedVisit v;
    char* end = nullptr;
    long long until = std::strtoll(entry.c_str(), &end, 10);
    // The number must reach exactly to the first space, so "12x ab12 text" is skipped. One too
    // large for long long becomes the largest value, which well_formed then refuses as too far
    // ahead.
    if (end != entry.c_str() + first) continue;
    v.until = static_cast<std::time_t>(until);
    v.token = entry.substr(first + 1, second - first - 1);
    v.line = entry.substr(second + 1);
    if (well_formed(v, now)) visits.push_back(std::move(v));
  }
  return visits;
}
