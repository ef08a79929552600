// Connections that are not yet sessions, counted under their address's key
// and in all against their caps; and refusals told in the log once per
// address and kind in each interval, with a count of the rest at its end.
// Pure: time is given.
#pragma once

#include <string>
#include <vector>

struct AdmissionCaps {
  int total = 128;       // connections not yet sessions, from everyone
  int per_address = 16;  // ... from one address key
};

enum class Admission { admitted, all_busy, address_busy };

constexpr long long refusal_interval_seconds = 60;

// Forgets every connection and refusal; caps from now on.
void reset_admission(const AdmissionCaps& caps);

// Counts a new connection under key, unless a cap is reached. An exempt
// connection (from a trusted proxy, which carries many visitors) meets the
// cap in all only.
Admission admit_connection(const std::string& key, bool exempt);

// A connection counted by admit_connection has closed or become a session.
void release_connection(const std::string& key, bool exempt);

// Connections counted now.
int connections_waiting();

// The log line for refusing subject (e.g. "a connection") from who for a
// reason at now: "refused a connection from 127.0.0.1: reason"; or "" when
// one was told for who and subject in this interval (then it is counted
// for the interval's summary).
std::string note_refusal(const std::string& subject, const std::string& who, const std::string& reason,
                         long long now);

// The summaries of intervals ended by now that had refusals not told:
// "refused 41 more from 127.0.0.1 within 60s (a connection: reason)".
std::vector<std::string> refusal_summaries(long long now);

// Whether a refusal's minute is still open (its summary not yet told).
bool refusals_pending();
