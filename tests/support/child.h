// Runs a piece of a test in a child process (for process-wide limits and
// identities) and hands back what it reports.
#pragma once

#include <functional>
#include <string>

struct ChildResult {
  int status;          // the child's exit status, or 128 + signal
  std::string report;  // what body returned
};

// Forks; the child runs prepare, then body, writes body's string to a pipe
// and exits 0. Dropping privileges is one prepare: see drop_to_nobody.
ChildResult run_in_child(const std::function<void()>& prepare, const std::function<std::string()>& body);
// As root: become user and group nobody, so permissions apply.
void drop_to_nobody();
