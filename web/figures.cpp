// The counters, the owed mail read from the inbox, and the health answer.

#include "figures.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace {

// Indexed by the value of Refusal, so the order must be the enum's and the count refusal_kinds; a
// name out of place would put a count under the wrong reason.
const char* const refusal_names[refusal_kinds] = {
    "room_full",     "address_waiting",  "no_descriptor",     "slow_request",  "over_long_head",
    "unmasked_frame", "bad_origin",      "gateway_full",      "address_sessions", "visit_not_started",
    "shutting_down", "message_too_large", "unknown_visit",
};
// In the order of VisitEnd, for the same reason.
const char* const end_names[visit_end_kinds] = {"quit", "hung_up", "idle", "too_long", "shutdown"};

// Plain integers without a lock: counting and reading them must happen on one thread.
unsigned long refusals[refusal_kinds] = {};
unsigned long started = 0;
unsigned long ended[visit_end_kinds] = {};
unsigned long delivered_total = 0;
unsigned long kept_total = 0;

// The two lines that open a metric family; its samples must follow before the next family is
// opened.
void family(std::string& out, const char* name, const char* type, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// The name brings its labels with it: a name of x{how="idle"} and a value of 3 give the line
// x{how="idle"} 3.
void sample(std::string& out, const std::string& name, long long value) {
  out += name + " " + std::to_string(value) + "\n";
}

}  // namespace

// The value is used as an index unchecked, so a new kind of refusal needs refusal_kinds raised and
// a name added along with it.
void count_refusal(Refusal why) { ++refusals[static_cast<int>(why)]; }
void count_visit_started() { ++started; }
void count_visit_ended(VisitEnd how) { ++ended[static_cast<int>(how)]; }

// Both must be zero or more: a negative number, once cast, would lower a total that is published
// as a counter.
void count_applications(long delivered, long kept) {
  delivered_total += static_cast<unsigned long>(delivered);
  kept_total += static_cast<unsigned long>(kept);
}

// A variable set but empty counts as unset. Without HOME either, the path is "/inbox".
std::string inbox_path() {
  const char* inbox = std::getenv("QUORVANE_INBOX");
  if (inbox && *inbox) return inbox;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "") + "/inbox";
}

// The order matters: owed_mail looks one level down in the first folder only.
std::vector<std::string> owed_folders() {
  const char* home = std::getenv("HOME");
  return {std::string(home && *home ? home : "") + "/.quorvane-mail/owed", inbox_path() + "/.unmailed"};
}

namespace {
// The markers in folder, and in the visits' folders one level below it
// while below is set.
void count_owed(const std::string& folder, bool below, std::time_t now, OwedMail& owed) {
  DIR* d = opendir(folder.c_str());
  // A folder that is missing or cannot be opened adds nothing.
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;  // the mailer's own files in the making
    struct stat st{};
    // A marker removed since readdir is passed over. Links are not followed, and as they are
    // neither directory nor regular file they are not counted.
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Passing false ends the descent after one level. The directory itself is then skipped by the
    // next test.
    if (S_ISDIR(st.st_mode) && below) count_owed(folder + "/" + e->d_name, false, now, owed);
    if (!S_ISREG(st.st_mode)) continue;
    ++owed.owed;
    long long age = now - st.st_mtime;
    // A modification time ahead of the clock gives a negative age, which leaves the oldest as it
    // is.
    if (age > owed.oldest_seconds) owed.oldest_seconds = age;
  }
  closedir(d);
}
}  // namespace

OwedMail owed_mail(const std::vector<std::string>& folders) {
  OwedMail owed;
  // Taken once, so that ages in all folders are measured from the same moment.
  std::time_t now = std::time(nullptr);
  // The mailer's state keeps a folder for each visit's applications owed.
  for (std::size_t i = 0; i < folders.size(); ++i) count_owed(folders[i], i == 0, now, owed);
  return owed;
}

std::string figures_text(const LiveFigures& live, const OwedMail& owed) {
  std::string out;
  family(out, "quorvane_web_visitors", "gauge", "Visitors now: connected, detached (away, the visit running), waiting "
                                                "(connections not yet sessions).");
  sample(out, "quorvane_web_visitors{state=\"connected\"}", live.connected);
  sample(out, "quorvane_web_visitors{state=\"detached\"}", live.detached);
  sample(out, "quorvane_web_visitors{state=\"waiting\"}", live.waiting);
  family(out, "quorvane_web_sessions_max", "gauge", "Sessions at once at most (--max-visitors).");
  sample(out, "quorvane_web_sessions_max", live.sessions_max);
  family(out, "quorvane_web_refusals_total", "counter", "Connections, requests and visitors turned away, by reason.");
  // Kinds still at zero are written too, so each series is there from the start and its first
  // increase can be seen.
  for (int i = 0; i < refusal_kinds; ++i)
    sample(out, std::string("quorvane_web_refusals_total{reason=\"") + refusal_names[i] + "\"}",
           static_cast<long long>(refusals[i]));
  family(out, "quorvane_web_visits_started_total", "counter", "Visits started.");
  sample(out, "quorvane_web_visits_started_total", static_cast<long long>(started));
  family(out, "quorvane_web_visits_ended_total", "counter", "Visits ended, by how.");
  for (int i = 0; i < visit_end_kinds; ++i)
    sample(out, std::string("quorvane_web_visits_ended_total{how=\"") + end_names[i] + "\"}",
           static_cast<long long>(ended[i]));
  family(out, "quorvane_web_applications_total", "counter",
         "Applications saved by visits: delivered into the inbox, or kept for later.");
  sample(out, "quorvane_web_applications_total{outcome=\"delivered\"}", static_cast<long long>(delivered_total));
  sample(out, "quorvane_web_applications_total{outcome=\"kept\"}", static_cast<long long>(kept_total));
  family(out, "quorvane_web_applications_saved_total", "counter", "Applications saved by visits, in all.");
  // Summed from the same two totals as the samples above, so the three always agree.
  sample(out, "quorvane_web_applications_saved_total", static_cast<long long>(delivered_total + kept_total));
  family(out, "quorvane_web_mail_owed", "gauge", "Applications in the inbox whose mail is still owed.");
  sample(out, "quorvane_web_mail_owed", owed.owed);
  family(out, "quorvane_web_mail_owed_oldest_seconds", "gauge", "Age of the oldest owed mail (0: none owed).");
  sample(out, "quorvane_web_mail_owed_oldest_seconds", owed.oldest_seconds);
  return out;
}

// The first problem found is the one told; nothing is created or written to find out.
std::string health_problem(const std::string& visit_program, const std::string& inbox, const LiveFigures& live,
                           bool stopping) {
  if (stopping) return "the gateway is stopping";
  if (access(visit_program.c_str(), X_OK) != 0) return "the visit program cannot be run";
  // Detached visits still hold their session: with a maximum of 20, 15 connected and 5 detached
  // are full. A maximum of 0 skips the test.
  if (live.sessions_max > 0 && live.connected + live.detached >= live.sessions_max)
    return "full: " + std::to_string(live.sessions_max) + " sessions at once";
  // An inbox not made yet is made by the first visit to deliver: then its
  // folder must be writable.
  struct stat st{};
  std::string where = inbox;
  // For a missing "/srv/data/inbox" the folder tested is "/srv/data", for "/inbox" it is "/", and
  // for a bare "inbox" the current one.
  if (stat(inbox.c_str(), &st) != 0) {
    auto slash = inbox.find_last_of('/');
    where = slash == std::string::npos ? "." : slash == 0 ? "/" : inbox.substr(0, slash);
  } else if (!S_ISDIR(st.st_mode)) {
    return "the inbox is not a directory";
  }
  // Making a file in a directory takes both write and search permission.
  if (access(where.c_str(), W_OK | X_OK) != 0) return "the inbox cannot be written";
  struct statvfs fs{};
  // f_bavail counts the blocks open to unprivileged users. Some file systems report no number of
  // inodes at all, so none free means full only when f_files is above zero. If statvfs itself
  // fails, that is not told as a problem.
  if (statvfs(where.c_str(), &fs) == 0 && (fs.f_bavail == 0 || (fs.f_files > 0 && fs.f_favail == 0)))
    return "the inbox is full";
  return "";
}
