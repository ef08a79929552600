// The scripted device and its key-script language.

#include "scripted_device.h"

#include <string>

#include "console.h"
#include "keys.h"

namespace {
// The key a name stands for: a named key, a scan and character pair in hex,
// or a single character typing itself.
KeyEvent script_key(std::string_view name) {
  KeyEvent named{};
  if (named_key(name, named)) return named;
  if (name.size() == 1) return typed_key(name[0]);
  std::size_t comma = name.find(',');
  if (comma == std::string_view::npos) {
    throw std::invalid_argument("unknown key <" + std::string(name) + ">");
  }
  auto scan = std::stoul(std::string(name.substr(0, comma)), nullptr, 16);
  auto chr = std::stoul(std::string(name.substr(comma + 1)), nullptr, 16);
  return {static_cast<std::uint8_t>(scan), static_cast<std::uint8_t>(chr)};
}

// Walks script, handing each key to key and each mark's name to mark.
template <class OnKey, class OnMark>
void parse_script(std::string_view script, OnKey key, OnMark mark) {
  std::size_t i = 0;
  while (i < script.size()) {
    if (script[i] != '<') {
      key(typed_key(script[i++]));
      continue;
    }
    std::size_t end = script.find('>', i);
    if (end == std::string_view::npos) throw std::invalid_argument("unclosed < in key script");
    std::string_view name = script.substr(i + 1, end - i - 1);
    i = end + 1;
    if (name.size() > 1 && name[0] == '@') {
      mark(name.substr(1));
      continue;
    }
    int count = 1;
    std::size_t star = name.rfind('*');
    if (star != std::string_view::npos && star > 0 && star + 1 < name.size()) {
      std::string digits(name.substr(star + 1));
      if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 4) {
        throw std::invalid_argument("bad repeat count in <" + std::string(name) + ">");
      }
      count = std::stoi(digits);
      name = name.substr(0, star);
    }
    KeyEvent k = script_key(name);
    for (int n = 0; n < count; ++n) key(k);
  }
}
}  // namespace

std::vector<KeyEvent> parse_key_script(std::string_view script) {
  std::vector<KeyEvent> keys;
  parse_script(script, [&](KeyEvent k) { keys.push_back(k); }, [](std::string_view) {});
  return keys;
}

ScriptedDevice::ScriptedDevice(std::string_view script) { push(script); }

void ScriptedDevice::push(std::string_view script) {
  parse_script(
      script, [&](KeyEvent k) { keys_.push_back(k); },
      [&](std::string_view name) {
        if (!marks_.emplace(name, keys_read_ + keys_.size()).second) {
          throw std::invalid_argument("mark <@" + std::string(name) + "> given twice");
        }
      });
}

const ScreenShot& ScriptedDevice::at(std::string_view name) const {
  auto mark = marks_.find(name);
  if (mark == marks_.end()) throw std::out_of_range("no mark <@" + std::string(name) + "> in the script");
  if (mark->second >= shots_.size()) {
    throw std::out_of_range("the program never waited at <@" + std::string(name) + ">");
  }
  return shots_[mark->second];
}

// A wait for a key starts at the first question whether one waits (the
// menu and the editor ask before they read) or at the read itself: the
// screen is kept there, once.
void ScriptedDevice::start_wait() {
  if (waiting_) return;
  shots_.push_back(take_shot());
  waiting_ = true;
  console_run_after_showing();
}

bool ScriptedDevice::key_waiting() {
  start_wait();
  if (keys_.empty()) throw ScriptEnded();  // the last shot is the screen left waiting
  return true;
}

KeyEvent ScriptedDevice::next_key() {
  start_wait();
  if (keys_.empty()) throw ScriptEnded();
  waiting_ = false;
  KeyEvent k = keys_.front();
  keys_.pop_front();
  ++keys_read_;
  return k;
}
