// The gateway's log on standard error, one line each; refusals told once
// per address and kind a minute (admission.h), the library's own
// complaints once per text a minute.
#pragma once

#include <string>

#include "figures.h"

void log_line(const std::string& text);

// Counts a refusal among the figures, and tells it or counts it for the
// minute's summary.
void log_refusal(Refusal why, const std::string& subject, const std::string& who, const std::string& reason);

// A line from libwebsockets (error or warning).
void log_library(bool error, const char* line);

// Tells the summaries of the minutes that have ended; called every second
// while summaries_pending().
void log_summaries();

// Whether a minute of refusals or of the library's lines is still open.
bool summaries_pending();

// Called whenever a refusal or a library line opens or counts into a
// minute, so that whoever calls log_summaries() starts doing so again.
void set_summary_waker(void (*wake)());

// Seconds on a clock that only goes forward.
long long monotonic_seconds();
