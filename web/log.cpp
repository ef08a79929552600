// Writing the log, with the intervals that keep one noisy peer from
// filling it.

#include "log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

#include "admission.h"

namespace {

// The library's lines told once a minute each, by text; bounded like the
// refusals' table.
struct Told {
  // Monotonic seconds at which the line was last written out; the interval runs from here.
  long long start = 0;
  // Repeats held back since then, for the summary.
  unsigned long untold = 0;
};
std::map<std::string, Told> library_lines;
constexpr std::size_t most_library_lines = 256;
void (*summary_waker)() = nullptr;

void wake_summaries() {
  if (summary_waker) summary_waker();
}

}  // namespace

long long monotonic_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec;
}

void log_line(const std::string& text) {
  // The journal stamps each line itself; a log file (the init script's)
  // asks for the time in the line with QUORVANE_LOG_TIME.
  static const bool stamped = [] {
    const char* asked = std::getenv("QUORVANE_LOG_TIME");
    return asked && *asked;
  }();
  char when[32] = "";
  if (stamped) {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ ", &utc);
  }
  std::fprintf(stderr, "%squorvane-web: %s\n", when, text.c_str());
}

void log_refusal(Refusal why, const std::string& subject, const std::string& who, const std::string& reason) {
  count_refusal(why);
  std::string line = note_refusal(subject, who, reason, monotonic_seconds());
  if (!line.empty()) log_line(line);
  wake_summaries();
}

void log_library(bool error, const char* line) {
  // Trailing line ends are dropped so that one complaint always has one key in the table.
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  long long now = monotonic_seconds();
  auto it = library_lines.find(text);
  if (it != library_lines.end() && now - it->second.start < refusal_interval_seconds) {
    ++it->second.untold;
    wake_summaries();
    return;
  }
  // With the table full, a new text is dropped unlogged until log_summaries frees entries; texts
  // already in it are still handled.
  if (it == library_lines.end() && library_lines.size() >= most_library_lines) return;
  library_lines[text] = Told{now, 0};
  log_line(std::string(error ? "error: " : "warning: ") + text);
  wake_summaries();
}

// A library line counts as pending even without repeats, because its entry must still be expired.
bool summaries_pending() { return refusals_pending() || !library_lines.empty(); }

void set_summary_waker(void (*wake)()) { summary_waker = wake; }

void log_summaries() {
  long long now = monotonic_seconds();
  for (const auto& line : refusal_summaries(now)) log_line(line);
  for (auto it = library_lines.begin(); it != library_lines.end();) {
    if (now - it->second.start < refusal_interval_seconds) {
      ++it;
      continue;
    }
    // A line that was not repeated has already been told in full, so its entry goes silently.
    if (it->second.untold > 0)
      log_line("the library said this " + std::to_string(it->second.untold) + " more times within " +
               std::to_string(refusal_interval_seconds) + "s: " + it->first);
    // erase returns the next entry; advancing the erased iterator would be undefined.
    it = library_lines.erase(it);
  }
}
