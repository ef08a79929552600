// Steps of a visit as a visitor takes them (see visit_steps.h).

#include "visit_steps.h"

#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "steps.h"

// Each key press waits for the screen it belongs to, so a slow start cannot lose keys; the first
// wait that times out gives false. "Zed" as KIND_JOIN expects Zed-join.qrv, and a shorter alias
// such as "Bo" is used whole.
bool save_form(PtyTerminal& t, const std::string& alias, int kind, const std::string& file) {
  std::string name = file.empty() ? alias.substr(0, 3) + std::string(file_suffixes[kind]) : file;
  if (!t.wait_for([&] { return t.contains(menu_text()); }, 20000)) return false;
  t.send(terminal_keys(open_kind(kind)));
  if (!t.wait_for([&] { return t.contains(form_text(kind)); })) return false;
  t.send(alias + "\r22" + terminal_keys("<line:last><Enter>"));
  if (!t.wait_for([&] { return t.contains("Saving file: " + name + "!"); })) return false;
  t.send("x");
  return t.wait_for([&] { return !t.contains("Saving file:"); });
}

int leave(PtyTerminal& t, int timeout_ms) {
  t.send("\x1b");
  if (!t.wait_for([&] { return t.contains("Quorvane 1997"); })) return -1;
  t.send("x");
  int status = t.wait_exit(timeout_ms);
  // A timeout's negative status must not reach WIFEXITED; a program ended by a signal also gives
  // -1.
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> names_in(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code, a directory that cannot be opened gives an empty list instead of
  // throwing.
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, and tests compare names by position.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {
bool free_spare(const std::string& visits, const std::string& name) {
  std::error_code error;
  // The directory check comes first because is_empty is also true of a zero-length file. A spare
  // holding .taken is not free.
  return name.rfind(".spare-", 0) == 0 && std::filesystem::is_directory(visits + "/" + name, error) &&
         std::filesystem::is_empty(visits + "/" + name, error);
}
}  // namespace

std::vector<std::string> visits_left(const std::string& visits) {
  std::vector<std::string> left;
  for (const std::string& name : names_in(visits)) {
    // (the hours' budgets and the inbox's mark are no visit's)
    if (!free_spare(visits, name) && name != ".budget" && name != ".inbox-low") left.push_back(name);
  }
  return left;
}

int free_spares(const std::string& visits) {
  int n = 0;
  for (const std::string& name : names_in(visits)) n += free_spare(visits, name);
  return n;
}

// A missing file reads as "", just like an empty one, so tests that care check existence
// separately.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
