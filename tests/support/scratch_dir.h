// A scratch directory for a test, removed with its contents when it goes
// out of scope, however the test ends.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

// Where scratch directories go: the temporary directory, unless a directory
// on its path is closed to other users (a TMPDIR of root's own), whom the
// tests that drop to nobody become; then /tmp.
inline std::filesystem::path scratch_base() {
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (std::filesystem::path p = base;; p = p.parent_path()) {
    struct stat st{};
    if (stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return "/tmp";
    if (p == p.parent_path()) return base;
  }
}

struct ScratchDir {
  ScratchDir() {
    path = (scratch_base() / "qv-test-XXXXXX").string();
    if (mkdtemp(path.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  }
  ~ScratchDir() {
    std::error_code ignored;  // a test may have made it read-only
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  // The path of name inside it.
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  // The names of the entries in it, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string path;
};
