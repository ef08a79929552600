// The scripted device and its key-script language.

#include "scripted_device.h"

#include <string>

#include "console.h"
#include "keys.h"

std::vector<KeyEvent> parse_key_script(std::string_view script) {
  std::vector<KeyEvent> keys;
  std::size_t i = 0;
  while (i < script.size()) {
    char ch = script[i];
    if (ch != '<') {
      auto code = static_cast<std::uint8_t>(ch);
      keys.push_back({code < 0x80 ? ascii_scan_code(ch) : std::uint8_t{0}, code});
      ++i;
      continue;
    }
    std::size_t end = script.find('>', i);
    if (end == std::string_view::npos) throw std::invalid_argument("unclosed < in key script");
    std::string_view name = script.substr(i + 1, end - i - 1);
    i = end + 1;
    KeyEvent named{};
    if (named_key(name, named)) {
      keys.push_back(named);
      continue;
    }
    std::size_t comma = name.find(',');
    if (comma == std::string_view::npos) {
      throw std::invalid_argument("unknown key <" + std::string(name) + ">");
    }
    auto scan = std::stoul(std::string(name.substr(0, comma)), nullptr, 16);
    auto chr = std::stoul(std::string(name.substr(comma + 1)), nullptr, 16);
    keys.push_back({static_cast<std::uint8_t>(scan), static_cast<std::uint8_t>(chr)});
  }
  return keys;
}

ScriptedDevice::ScriptedDevice(std::string_view script) { push(script); }

void ScriptedDevice::push(std::string_view script) {
  for (KeyEvent k : parse_key_script(script)) keys_.push_back(k);
}

bool ScriptedDevice::key_waiting() {
  if (keys_.empty()) {
    shots_.push_back(take_shot());  // the screen the program was left waiting on
    console_run_after_showing();
    throw ScriptEnded();
  }
  return true;
}

KeyEvent ScriptedDevice::next_key() {
  shots_.push_back(take_shot());
  console_run_after_showing();
  if (keys_.empty()) throw ScriptEnded();
  KeyEvent k = keys_.front();
  keys_.pop_front();
  return k;
}
