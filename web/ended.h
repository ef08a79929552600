// Visits that have ended, remembered for a while for the pages that come
// back to them: each visit's token and the line its page is to be told.
// Kept over a restart of the gateway in a file of its own, so that a page
// whose connection was lost while the gateway was switched off learns,
// once it is back, what became of its visit.
#pragma once

#include <ctime>
#include <deque>
#include <string>

struct EndedVisit {
  std::string token;
  std::string line;
  std::time_t until = 0;  // remembered until then
};

// The remembered visits, oldest first; at most most of them, none past its time.
void remember_ended(std::deque<EndedVisit>& visits, EndedVisit visit, std::size_t most, std::time_t now);
void forget_past(std::deque<EndedVisit>& visits, std::time_t now);

// Writes those still to be remembered to path (mode 0600, replaced whole);
// false when it cannot.
bool save_ended_visits(const std::string& path, const std::deque<EndedVisit>& visits, std::time_t now);

// Reads back what save_ended_visits wrote, leaving out what is past or not
// well formed, and removes the file.
std::deque<EndedVisit> load_ended_visits(const std::string& path, std::time_t now);
