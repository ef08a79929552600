// Connections that are not yet sessions, counted under their address's keys
// and in all against their caps; and refusals told in the log once per
// address and kind in each interval, with a count of the rest at its end.
// Pure: time is given.
#pragma once

#include <string>
#include <vector>

struct AdmissionCaps {
  int total = 128;       // connections not yet sessions, from everyone
  int per_address = 16;  // ... from one address key (a wide key: twice that)
};

// A quarter of the room is kept for addresses that hold fewer than this
// many connections: a browser fetches the page over a few at once, and
// addresses that already hold many cannot take that part of the room.
constexpr int reserve_below = 4;

// The keys one visitor's connections are counted under: its address (an
// IPv6 one by its prefix) and, for IPv6, the wider prefix of the line it
// comes in on; empty when there is none.
struct AddressKeys {
  std::string narrow;
  std::string wide;
};

enum class Admission { admitted, all_busy, address_busy };

constexpr long long refusal_interval_seconds = 60;

// Forgets every connection and refusal; caps from now on.
void reset_admission(const AdmissionCaps& caps);

// Counts a new connection under keys, unless a cap is reached. An exempt
// connection (from a trusted proxy, before it has named its visitor) meets
// the cap in all only.
Admission admit_connection(const AddressKeys& keys, bool exempt);

// A connection counted by admit_connection has closed or become a session.
void release_connection(const AddressKeys& keys, bool exempt);

// A connection counted as from was found to be from to (a trusted proxy's,
// whose request named its visitor): counted under to from now on, unless
// to is at its cap (address_busy; then still counted as from). Its place
// in the room in all is unchanged.
Admission move_connection(const AddressKeys& from, bool from_exempt, const AddressKeys& to);

// Connections counted now, in all and under one key.
int connections_waiting();
int connections_under(const std::string& key);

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
