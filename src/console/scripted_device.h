// A device for tests: keys come from a queue, and the console's state is kept
// at every wait for a key, so a test can look at each screen on the way.
// Asking for a key when the queue is empty throws ScriptEnded: a test
// failure, never a hang.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <stdexcept>
#include <string>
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
  // A symbolic script, e.g. "<Down><Enter>Zed<@form><Enter><F1><Esc>"; see
  // parse_key_script.
  explicit ScriptedDevice(std::string_view script);

  void push(KeyEvent key) { keys_.push_back(key); }
  // Queues the script's keys; each mark <@name> in it names the screen the
  // program waits on once the keys before the mark are read.
  void push(std::string_view script);

  void enter_text_mode() override { ++mode_entries_; }
  void leave_text_mode() override { ++mode_exits_; }
  bool key_waiting() override;
  KeyEvent next_key() override;

  // The screen as each wait for a key began, in order; when the keys ran
  // out, the last one is the screen the program was left waiting on.
  const std::vector<ScreenShot>& shots() const { return shots_; }
  // The screen at mark name; throws std::out_of_range when the script has
  // no such mark or the program never waited there.
  const ScreenShot& at(std::string_view name) const;
  std::size_t keys_left() const { return keys_.size(); }
  int mode_entries() const { return mode_entries_; }
  int mode_exits() const { return mode_exits_; }

 private:
  void start_wait();

  std::deque<KeyEvent> keys_;
  bool waiting_ = false;  // the current wait's screen is kept
  std::size_t keys_read_ = 0;
  std::map<std::string, std::size_t, std::less<>> marks_;  // name -> keys read before it
  std::vector<ScreenShot> shots_;
  int mode_entries_ = 0;
  int mode_exits_ = 0;
};

// Keys of a symbolic script: plain characters type themselves (with their
// PC scan code); <Esc> <Enter> <F1> <Shift+Tab> <Ctrl+Left> <Alt+x> ... name
// keys (see named_key); <XX,YY> is any pair of scan and character code in
// hex; <KEY*N>, KEY one of those or a single character, is that key N times;
// marks <@name> give no key. Throws std::invalid_argument.
std::vector<KeyEvent> parse_key_script(std::string_view script);
