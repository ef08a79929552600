// A visit of the wrapper in a pseudo-terminal, with visits, inbox and report
// of its own, for the wrapper's tests.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pty_terminal.h"
#include "visit_steps.h"

#ifndef QV_VISIT
#error "QV_VISIT names the wrapper beside the built program"
#endif

using Env = std::map<std::string, std::string>;

struct Visit {
  Visit(const Visit&) = delete;
  ScratchDir scratch;
  // Visits on another file system than the inbox where there is one: the
  // delivery then crosses file systems as it does on a server with both apart.
  std::string visits;
  std::string inbox = scratch.path + "/inbox";
  std::string report = scratch.path + "/report";
  // The wrapper run: the built one, or a copy beside stand-ins.
  std::string wrapper = QV_VISIT;
  Env env;

  explicit Visit(const Env& extra = Env()) {
    namespace fs = std::filesystem;
    visits = (fs::is_directory("/dev/shm") ? "/dev/shm/qv-visits-" + std::to_string(getpid()) + "-" +
                                                 fs::path(scratch.path).filename().string()
                                           : scratch.path + "/visits");
    fs::create_directories(inbox);
    chmod(inbox.c_str(), 02770);
    env = {{"TERM", "xterm-256color"},  {"LANG", "C.UTF-8"},       {"PATH", "/usr/bin:/bin"},
           {"HOME", scratch.path},      {"QUORVANE_VISITS", visits}, {"QUORVANE_INBOX", inbox},
           {"QUORVANE_REPORT", report}, {"SSH_CLIENT", "203.0.113.9 50123 22"}};
    for (const auto& [k, value] : extra) env[k] = value;
  }
  ~Visit() { std::filesystem::remove_all(visits); }
  std::unique_ptr<PtyTerminal> start(const std::vector<std::string>& args = {}) {
    std::vector<std::string> command{wrapper};
    command.insert(command.end(), args.begin(), args.end());
    return std::make_unique<PtyTerminal>(80, 25, env, scratch.path, command);
  }
  std::vector<std::string> applications() const {
    std::vector<std::string> out;
    for (const auto& n : names_in(inbox)) {
      if (n.size() > 4 && n.substr(n.size() - 4) == ".qrv") out.push_back(n);
    }
    return out;
  }
};
