// A device for tests: keys come from a queue, and the console's state is kept
// at every wait for a key, so a test can look at each screen on the way.
// Asking for a key when the queue is empty throws ScriptEnded: a test
// failure, never a hang.
#pragma once

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "console.h"
#include "device.h"

struct ScriptEnded : std::runtime_error {
  ScriptEnded() : std::runtime_error("the key script ran out") {}
};

class ScriptedDevice : public Device {
 public:
  ScriptedDevice() = default;
  // A symbolic script, e.g. "<Down><Enter>Zed<Enter><F1><Esc>"; see
  // parse_key_script.
  explicit ScriptedDevice(std::string_view script);

  void push(KeyEvent key) { keys_.push_back(key); }
  void push(std::string_view script);

  void enter_text_mode() override { ++mode_entries_; }
  void leave_text_mode() override { ++mode_exits_; }
  bool key_waiting() override;
  KeyEvent next_key() override;

  // The screen before each key was read, in order; when the keys ran out,
  // the last one is the screen the program was left waiting on.
  const std::vector<ScreenShot>& shots() const { return shots_; }
  std::size_t keys_left() const { return keys_.size(); }
  int mode_entries() const { return mode_entries_; }
  int mode_exits() const { return mode_exits_; }

 private:
  std::deque<KeyEvent> keys_;
  std::vector<ScreenShot> shots_;
  int mode_entries_ = 0;
  int mode_exits_ = 0;
};

// Keys of a symbolic script: plain characters type themselves (with their
// PC scan code); <Esc> <Enter> <F1> <Shift+Tab> <Ctrl+Left> <Alt+x> ... name
// keys (see named_key); <XX,YY> is any pair of scan and character code in
// hex. Throws std::invalid_argument.
std::vector<KeyEvent> parse_key_script(std::string_view script);
