// The whole program on the scripted device with an arbitrary key stream
// (pairs of scan and character code): start-up, menu, forms, roster, about
// and saves, in a scratch directory. After every key it checks that
//  - no cell outside the version field, the title bar and the panel has
//    changed since start-up, and every cell changed since then carries
//    attribute 09h or 0Bh;
//  - each answer holds at most 36 characters, all 20h or above;
//  - every file written is in the scratch directory, 2025 bytes, with CR LF
//    at bytes 80 and 81 of each line;
// and that the program ends only through the closing key.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console.h"
#include "content.h"
#include "program.h"
#include "scripted_device.h"
#include "shell.h"
#include "slots.h"

namespace {

std::string scratch;
std::array<std::uint8_t, 4000> after_start_up;
bool started = false;

__attribute__((no_sanitize("coverage"))) bool in_region(int i) {
  int r = i / 80 + 1, c = i % 80 + 1;
  return (r == 6 && c >= 44 && c <= 47) || (r == 11 && c >= 25 && c <= 65) ||
         (r >= 13 && r <= 23 && c >= 22 && c <= 78);
}

__attribute__((no_sanitize("coverage"))) void check_files() {
  DIR* d = opendir(".");
  if (d == nullptr) std::abort();
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st{};
    if (lstat(e->d_name, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 2025) std::abort();
    FILE* f = std::fopen(e->d_name, "rb");
    char bytes[2025];
    if (f == nullptr || std::fread(bytes, 1, 2025, f) != 2025) std::abort();
    std::fclose(f);
    for (int line = 0; line < 25; ++line) {
      if (bytes[81 * line + 79] != '\r' || bytes[81 * line + 80] != '\n') std::abort();
    }
    unlink(e->d_name);
  }
  closedir(d);
}

class CheckingDevice : public ScriptedDevice {
 public:
  using ScriptedDevice::ScriptedDevice;
  KeyEvent next_key() override {
    check();
    return ScriptedDevice::next_key();
  }
  bool key_waiting() override {
    check();
    return ScriptedDevice::key_waiting();
  }

 private:
  // The checks are no part of what is fuzzed: kept out of the coverage
  // instrumentation, and cheap.
  __attribute__((no_sanitize("coverage"))) void check() {
    if (!started) {
      after_start_up = screen_buffer;  // the first wait comes right after start-up
      started = true;
    }
    const std::uint8_t* now = screen_buffer.data();
    const std::uint8_t* then = after_start_up.data();
    for (int i = 0; i < 2000;) {
      int j = i;  // a run of cells all inside or all outside the regions
      while (j < 2000 && in_region(j) == in_region(i)) ++j;
      if (!in_region(i)) {
        if (std::memcmp(now + 2 * i, then + 2 * i, 2 * (j - i)) != 0) std::abort();
      } else {
        for (int k = i; k < j; ++k) {
          std::uint8_t attr = now[2 * k + 1];
          bool changed = now[2 * k] != then[2 * k] || attr != then[2 * k + 1];
          if (changed && attr != 0x09 && attr != 0x0B) std::abort();
        }
      }
      i = j;
    }
    for (int line = 1; line <= 11; ++line) {
      if (field_values[line].length > 36) std::abort();
      for (char ch : field_values[line].view()) {
        if (static_cast<std::uint8_t>(ch) < 0x20) std::abort();
      }
    }
    check_files();
  }
};

}  // namespace

// Saves into the scratch directory need no durability: flushing each one to
// the disk would make every save cost milliseconds.
extern "C" int fsync(int) { return 0; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/qv-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) std::abort();
  scratch = pattern;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckingDevice device;
  for (std::size_t i = 0; i + 1 < size; i += 2) device.push(KeyEvent{data[i], data[i + 1]});
  reset_console();
  reset_shell();
  reset_slots();
  started = false;
  bool ended = false;
  try {
    program_main(device);
    ended = true;
  } catch (const ScriptEnded&) {
  }
  check_files();
  // The program ends only on the key after the closing panel: the last
  // screen it waited on shows the closing title and line.
  if (ended) {
    const ScreenShot& last = device.shots().back();
    for (std::size_t i = 0; i < kind_titles[KIND_QUIT].size(); ++i) {
      if (last.cells[2 * (80 * 10 + 30 + i)] != static_cast<std::uint8_t>(kind_titles[KIND_QUIT][i])) std::abort();
    }
    if (last.cells[2 * (80 * 17 + 40)] != 'Q' || selected_kind != KIND_QUIT) std::abort();
  }
  return 0;
}
