// One visit in a pseudo-terminal of its own: the environment it gets (built
// from scratch), starting it at 80x25, reading back what it delivered, and
// the line the visitor is shown when it has ended.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct VisitChild {
  pid_t pid = -1;
  int master = -1;  // the pseudo-terminal's master side, non-blocking
  int pidfd = -1;   // readable once the visit has ended
};

// The visit's whole environment: HOME, PATH, TERM, COLORTERM, LANG, the
// gateway's own QUORVANE_VISITS, QUORVANE_INBOX, QUORVANE_MAX_APPLICATIONS,
// QUORVANE_MAX_PER_HOUR,
// QUORVANE_NOTIFY and the mail
// settings (QUORVANE_MAIL_TO, QUORVANE_MAIL_FROM, QUORVANE_SENDMAIL) where
// set (looked up through getenv), and QUORVANE_PEER and QUORVANE_REPORT.
std::vector<std::string> visit_environment(const std::string& peer, const std::string& report_path,
                                           const std::function<const char*(const char*)>& getenv);

// Starts program on a new 80x25 pseudo-terminal with exactly env; false and
// error set when it cannot be started.
bool start_visit(const std::string& program, const std::vector<std::string>& env, VisitChild& child,
                 std::string& error);

// The names listed in a visit's report, one a line; found is false when the
// visit wrote none.
std::vector<std::string> read_report(const std::string& path, bool& found);

// Why a session ended, for the visitor's closing line.
// lost: the page did not come back within the grace time; switched_off:
// the gateway stopped while the page was away.
enum class EndCause { visit_ended, idle, too_long, shutdown, lost, switched_off };

// The line under the terminal once the visit has ended: why, when it was
// ended by the gateway after seconds (idle, the longest a session may
// last, or the grace time of a lost connection), and what reached the
// group (the report's lines), what is kept for later (its "kept: NAME"
// lines), or that nothing did.
std::string ending_line(EndCause cause, int seconds, bool report_found, const std::vector<std::string>& delivered);
