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
#include <filesystem>
#include <string>

#include "console.h"
#include "content.h"
#include "layout.h"
#include "program.h"
#include "scripted_device.h"
#include "shell.h"
#include "slots.h"

namespace {

std::string scratch;
ScreenCells after_start_up;
bool started = false;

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
    for (int r = 1; r <= SCREEN_ROWS; ++r) {
      // Each row holds at most one region: its columns first..last.
      int first = SCREEN_COLUMNS + 1, last = SCREEN_COLUMNS;
      for (const Region& region : {VERSION_FIELD, TITLE_BAR, PANEL}) {
        if (r >= region.first_row && r <= region.last_row) {
          first = region.first_column;
          last = region.last_column;
        }
      }
      int left = cell_offset(1, r), right = cell_offset(last + 1, r);
      if (std::memcmp(now + left, then + left, 2 * (first - 1)) != 0 ||
          std::memcmp(now + right, then + right, 2 * (SCREEN_COLUMNS - last)) != 0) {
        std::abort();
      }
      for (int c = first; c <= last; ++c) {
        int at = cell_offset(c, r);
        bool changed = now[at] != then[at] || now[at + 1] != then[at + 1];
        if (changed && now[at + 1] != 0x09 && now[at + 1] != 0x0B) std::abort();
      }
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
  // The run leaves nothing behind in /tmp: libFuzzer ends through exit().
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
  });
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
    std::string_view title = kind_titles[KIND_QUIT];
    int column = TITLE_COLUMN + (TITLE_WIDTH - static_cast<int>(title.size())) / 2;
    for (char ch : title) {
      if (cell_char(last.cells, column++, TITLE_BAR.first_row) != static_cast<std::uint8_t>(ch)) std::abort();
    }
    if (cell_char(last.cells, CENTRE_COLUMN, CLOSING_ROW) != 'Q' || selected_kind != KIND_QUIT) std::abort();
  }
  return 0;
}
