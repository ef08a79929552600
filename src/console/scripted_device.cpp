// The scripted device and its key-script language.

#include "scripted_device.h"

#include <string>

#include "console.h"
#include "key_decoder.h"

namespace {
struct NamedKey {
  std::string_view name;
  KeyEvent key;
};
constexpr NamedKey NAMED_KEYS[] = {
    {"Esc", {SCAN_ESC, 0x1B}},   {"Enter", {SCAN_ENTER, 0x0D}}, {"Bs", {SCAN_BACKSPACE, 0x08}},
    {"Tab", {SCAN_TAB, 0x09}},   {"Up", {SCAN_UP, 0}},          {"Down", {SCAN_DOWN, 0}},
    {"Left", {SCAN_LEFT, 0}},    {"Right", {SCAN_RIGHT, 0}},    {"Home", {SCAN_HOME, 0}},
    {"End", {SCAN_END, 0}},      {"PgUp", {SCAN_PGUP, 0}},      {"PgDn", {SCAN_PGDN, 0}},
    {"Ins", {SCAN_INS, 0}},      {"Del", {SCAN_DEL, 0}},        {"lt", {0x33, '<'}},
    {"F1", {0x3B, 0}}, {"F2", {0x3C, 0}}, {"F3", {0x3D, 0}}, {"F4", {0x3E, 0}},
    {"F5", {0x3F, 0}}, {"F6", {0x40, 0}}, {"F7", {0x41, 0}}, {"F8", {0x42, 0}},
    {"F9", {0x43, 0}}, {"F10", {0x44, 0}},
};
}  // namespace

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
    bool found = false;
    for (const NamedKey& k : NAMED_KEYS) {
      if (k.name == name) {
        keys.push_back(k.key);
        found = true;
        break;
      }
    }
    if (found) continue;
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
    throw ScriptEnded();
  }
  return true;
}

KeyEvent ScriptedDevice::next_key() {
  shots_.push_back(take_shot());
  if (keys_.empty()) throw ScriptEnded();
  KeyEvent k = keys_.front();
  keys_.pop_front();
  return k;
}
