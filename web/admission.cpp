// The counts of waiting connections and the refusals' intervals.

#include "admission.h"

#include <map>
#include <unordered_map>

namespace {

// Past this many addresses in one interval, the rest share one entry: the
// table stays bounded whatever the number of addresses.
constexpr std::size_t most_refused_addresses = 4096;

// The start stays at the refusal that was told and later ones do not move it, so a steady stream
// still gets a new line once the interval is over.
struct Interval {
  long long start = 0;
  unsigned long untold = 0;
  std::string reason;  // the one told
};

AdmissionCaps caps;
// Narrow and wide keys share this map, and a key is in it only while its count is above zero.
std::unordered_map<std::string, int> waiting_by_key;
int waiting_total = 0;
std::map<std::pair<std::string, std::string>, Interval> refusals;  // by (who, subject)

}  // namespace

void reset_admission(const AdmissionCaps& given) {
  caps = given;
  waiting_by_key.clear();
  waiting_total = 0;
  refusals.clear();
}

namespace {

int held(const std::string& key) {
  auto it = waiting_by_key.find(key);
  return it == waiting_by_key.end() ? 0 : it->second;
}

// With per_address 16, a narrow key holding 15 passes and one holding 16 does not; a wide key
// passes up to 31.
bool under_caps(const AddressKeys& keys) {
  return held(keys.narrow) < caps.per_address && (keys.wide.empty() || held(keys.wide) < 2 * caps.per_address);
}

void count(const AddressKeys& keys, int step) {
  for (const std::string* key : {&keys.narrow, &keys.wide}) {
    if (key->empty()) continue;
    int& n = waiting_by_key[*key];
    n += step;
    // Dropping keys at zero bounds the map by the connections held. Releasing a key that is not
    // there makes -1 and is erased too, so no count stays negative. n refers into the map and is
    // dead after this.
    if (n <= 0) waiting_by_key.erase(*key);
  }
}

}  // namespace

// Nothing is counted until every check has passed, so a refused connection must not be released.
Admission admit_connection(const AddressKeys& keys, bool exempt) {
  if (waiting_total >= caps.total) return Admission::all_busy;
  if (!exempt) {
    if (!under_caps(keys)) return Admission::address_busy;
    bool holds_little = held(keys.narrow) < reserve_below && (keys.wide.empty() || held(keys.wide) < reserve_below);
    // With total 128 the reserve is 32: from 96 waiting on, an address holding 4 or more is turned
    // away, while one holding 3 gets in until 128.
    if (!holds_little && waiting_total >= caps.total - caps.total / 4) return Admission::all_busy;
    count(keys, 1);
  }
  ++waiting_total;
  return Admission::admitted;
}

// Takes the keys and exemption the connection is counted under now: after a successful
// move_connection, those are its new keys and false.
void release_connection(const AddressKeys& keys, bool exempt) {
  if (waiting_total > 0) --waiting_total;
  if (!exempt) count(keys, -1);
}

// The connection is still counted under from while to is checked, so a wide key common to both
// includes it. A refusal changes nothing.
Admission move_connection(const AddressKeys& from, bool from_exempt, const AddressKeys& to) {
  if (!under_caps(to)) return Admission::address_busy;
  if (!from_exempt) count(from, -1);
  count(to, 1);
  return Admission::admitted;
}

int connections_waiting() {
  return waiting_total;
}

int connections_under(const std::string& key) {
  return held(key);
}

std::string note_refusal(const std::string& subject, const std::string& who, const std::string& reason,
                         long long now) {
  std::pair<std::string, std::string> id{who, subject};
  auto it = refusals.find(id);
  // A full table affects new pairs only; those already in it keep their own entry. The shared
  // entry is one per subject, so the table can pass the bound by that many.
  if (it == refusals.end() && refusals.size() >= most_refused_addresses) {
    id.first = "other addresses";
    it = refusals.find(id);
  }
  if (it != refusals.end() && now - it->second.start < refusal_interval_seconds) {
    ++it->second.untold;
    return "";
  }
  refusals[id] = Interval{now, 0, reason};
  return "refused " + subject + " from " + id.first + ": " + reason;
}

bool refusals_pending() { return !refusals.empty(); }

std::vector<std::string> refusal_summaries(long long now) {
  std::vector<std::string> lines;
  for (auto it = refusals.begin(); it != refusals.end();) {
    if (now - it->second.start < refusal_interval_seconds) {
      ++it;
      continue;
    }
    if (it->second.untold > 0)
      lines.push_back("refused " + std::to_string(it->second.untold) + " more from " + it->first.first + " within " +
                      std::to_string(refusal_interval_seconds) + "s (" + it->first.second + ": " + it->second.reason +
                      ")");
    // An interval with nothing untold goes without a line. Erasing is what lets refusals_pending
    // turn false.
    it = refusals.erase(it);
  }
  return lines;
}
