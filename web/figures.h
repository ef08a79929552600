// What the operator watches: the gateway's health (whether it can start a
// visit and write the inbox) and its figures in Prometheus' text format,
// counted where things happen and read when asked.
#pragma once

#include <string>
#include <vector>

// Why a connection, a request or a visitor was turned away.
enum class Refusal {
  room_full,          // the connections not yet sessions are at their cap
  address_waiting,    // ... from that address
  no_descriptor,
  slow_request,       // no whole request within --request-timeout
  over_long_head,     // 414 or 431
  unmasked_frame,
  bad_origin,
  gateway_full,       // --max-visitors
  address_sessions,   // --max-per-address
  visit_not_started,
  shutting_down,
  message_too_large,
  unknown_visit,      // a page came back with a token of no visit here
};
constexpr int refusal_kinds = 13;

// How a visit ended.
enum class VisitEnd { quit, hung_up, idle, too_long, shutdown };
constexpr int visit_end_kinds = 5;

// The counters since the start.
void count_refusal(Refusal why);
void count_visit_started();
void count_visit_ended(VisitEnd how);
void count_applications(long delivered, long kept);

// What is true now, given by the caller when the figures are asked for.
struct LiveFigures {
  long connected = 0;  // visitors with a session and its WebSocket
  long detached = 0;   // sessions whose visitor is away, the visit still running
  long waiting = 0;    // connections not yet sessions
  long sessions_max = 0;
};

// The inbox's side: applications whose mail is owed and the age of the
// oldest, read from the mailer's markers, one a file, in the mailer's own
// state (~/.quorvane-mail/owed, the first of folders, where each visit's
// are in a folder of its own) and in the inbox's older folder (.unmailed).
struct OwedMail {
  long owed = 0;
  long long oldest_seconds = 0;  // 0 when none is owed
};
OwedMail owed_mail(const std::vector<std::string>& folders);

// Those two folders for this gateway's inbox and HOME.
std::vector<std::string> owed_folders();

// The figures, one metric family after another.
std::string figures_text(const LiveFigures& live, const OwedMail& owed);

// "" while the gateway can start a visit and write the inbox, else why not,
// in words that name no path (the visitors' port answers it too).
std::string health_problem(const std::string& visit_program, const std::string& inbox, const LiveFigures& live,
                           bool stopping);

// The inbox the visits deliver into: QUORVANE_INBOX, else the visit's own
// default under HOME.
std::string inbox_path();
