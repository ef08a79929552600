// The gateway's own sweep: "quorvane-visit --sweep" (what visits left kept
// for later is delivered, what mail is owed is sent) in the visits' own
// environment, as the gateway starts, on SIGUSR1 (the unit's reload, which
// the package's timer asks for) and, where the gateway's environment sets
// QUORVANE_SWEEP_SECONDS (a host without systemd), that often, doubling
// while mail stays owed, up to an hour. One sweep at a time.
#pragma once

#include <uv.h>

#include <string>

void start_sweeps(uv_loop_t* loop, const std::string& visit_program);
// Closes its watchers (a sweep under way runs on to its end).
void stop_sweeps();
