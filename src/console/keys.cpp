// Scan codes of the US layout and the names of the keys.

#include "keys.h"

#include <cstdio>

namespace {

// Maps key names to scan and character code pairs and back. Both directions try the NAMES table
// for irregular keys, then work out F1 to F10 and the Ctrl or Alt letters and digits from the scan
// code layout, so a new irregular key needs only a table row. Names are matched without their
// angle brackets, but key_name adds them.
struct Named {
  std::string_view name;
  KeyEvent key;
};

constexpr Named NAMES[] = {
    {"Esc", {SCAN_ESC, 0x1B}},  {"Enter", {SCAN_ENTER, 0x0D}}, {"Bs", {SCAN_BACKSPACE, 0x08}},
    {"Tab", {SCAN_TAB, 0x09}},  {"Shift+Tab", {SCAN_TAB, 0}},  {"lt", {0x33, '<'}},
    {"Up", {SCAN_UP, 0}},       {"Down", {SCAN_DOWN, 0}},      {"Left", {SCAN_LEFT, 0}},
    {"Right", {SCAN_RIGHT, 0}}, {"Home", {SCAN_HOME, 0}},      {"End", {SCAN_END, 0}},
    {"PgUp", {SCAN_PGUP, 0}},   {"PgDn", {SCAN_PGDN, 0}},      {"Ins", {SCAN_INS, 0}},
    {"Del", {SCAN_DEL, 0}},     {"Kp5", {SCAN_KEYPAD_5, 0}},
    {"F11", {SCAN_F11, 0}},     {"F12", {SCAN_F12, 0}},
    {"Shift+F11", {SCAN_SHIFT_F11, 0}}, {"Shift+F12", {SCAN_SHIFT_F12, 0}},
    {"Ctrl+F11", {SCAN_CTRL_F11, 0}},   {"Ctrl+F12", {SCAN_CTRL_F12, 0}},
    {"Alt+F11", {SCAN_ALT_F11, 0}},     {"Alt+F12", {SCAN_ALT_F12, 0}},
    {"Ctrl+Left", {SCAN_CTRL_LEFT, 0}}, {"Ctrl+Right", {SCAN_CTRL_RIGHT, 0}},
    {"Ctrl+Up", {SCAN_CTRL_UP, 0}},     {"Ctrl+Down", {SCAN_CTRL_DOWN, 0}},
    {"Ctrl+Home", {SCAN_CTRL_HOME, 0}}, {"Ctrl+End", {SCAN_CTRL_END, 0}},
    {"Ctrl+PgUp", {SCAN_CTRL_PGUP, 0}}, {"Ctrl+PgDn", {SCAN_CTRL_PGDN, 0}},
    {"Ctrl+Ins", {SCAN_CTRL_INS, 0}},   {"Ctrl+Del", {SCAN_CTRL_DEL, 0}},
    {"Alt+Up", {SCAN_ALT_UP, 0}},       {"Alt+Down", {SCAN_ALT_DOWN, 0}},
    {"Alt+Left", {SCAN_ALT_LEFT, 0}},   {"Alt+Right", {SCAN_ALT_RIGHT, 0}},
    {"Alt+Home", {SCAN_ALT_HOME, 0}},   {"Alt+End", {SCAN_ALT_END, 0}},
    {"Alt+PgUp", {SCAN_ALT_PGUP, 0}},   {"Alt+PgDn", {SCAN_ALT_PGDN, 0}},
    {"Alt+Ins", {SCAN_ALT_INS, 0}},     {"Alt+Del", {SCAN_ALT_DEL, 0}},
};

constexpr std::string_view MODIFIERS[] = {"", "Shift+", "Ctrl+", "Alt+"};
// Parallel to MODIFIERS: the same index picks the prefix and the code of its F1. F11 and F12 lie
// outside these runs of ten, so they are in NAMES.
constexpr std::uint8_t F1_OF[] = {SCAN_F1, SCAN_SHIFT_F1, SCAN_CTRL_F1, SCAN_ALT_F1};

// Lower case only, so "Alt+X" is not a known name.
bool is_alnum(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'); }

}  // namespace

// key may be overwritten even when the result is false, so callers must check the result first.
bool named_key(std::string_view name, KeyEvent& key) {
  for (const Named& n : NAMES) {
    if (n.name == name) {
      key = n.key;
      return true;
    }
  }
  for (int m = 0; m < 4; ++m) {
    if (name.substr(0, MODIFIERS[m].size()) != MODIFIERS[m]) continue;
    std::string_view rest = name.substr(MODIFIERS[m].size());
    if (rest.size() >= 2 && rest[0] == 'F') {
      int n = 0;
      // A non-digit sets n to 99, which puts it beyond 10 even if digits follow.
      for (char ch : rest.substr(1)) n = ch >= '0' && ch <= '9' ? 10 * n + ch - '0' : 99;
      if (n >= 1 && n <= 10) {
        // Shift+F3 gives 54h + 3 - 1 = 56h.
        key = {static_cast<std::uint8_t>(F1_OF[m] + n - 1), 0};
        return true;
      }
    }
    // The recursion looks up the bare name; the range lets Shift+Up through as 48h but refuses
    // Shift+Enter.
    if (m == 1 && named_key(rest, key) && key.chr == 0 && key.scan >= SCAN_HOME && key.scan <= SCAN_DEL) {
      return true;  // Shift with a cursor key is the key itself
    }
    if (m >= 2 && rest.size() == 1 && is_alnum(rest[0])) {
      // Ctrl keeps the low five bits: Ctrl+a is scan 1Eh, character 01h.
      key = m == 3 ? KeyEvent{alt_scan_code(rest[0]), 0}
                   : KeyEvent{ascii_scan_code(rest[0]), static_cast<std::uint8_t>(rest[0] & 0x1F)};
      // Ctrl with a digit is refused.
      return !(m == 2 && rest[0] <= '9');
    }
  }
  return false;
}

std::string key_name(KeyEvent key) {
  // The scan code must match too: 2Dh with scan 4Ah is not the main minus key and ends up as
  // <4A,2D>. '<' is left to the table, as it opens a name.
  if (key.chr >= 0x20 && key.chr < 0x7F && key.chr != '<' && key.scan == ascii_scan_code(static_cast<char>(key.chr))) {
    return std::string(1, static_cast<char>(key.chr));
  }
  for (const Named& n : NAMES) {
    if (n.key == key) return std::string("<").append(n.name).append(">");
  }
  if (key.chr == 0) {
    for (int m = 0; m < 4; ++m) {
      if (key.scan >= F1_OF[m] && key.scan < F1_OF[m] + 10) {
        return std::string("<").append(MODIFIERS[m]).append("F").append(std::to_string(key.scan - F1_OF[m] + 1)).append(">");
      }
    }
  }
  for (char ch = '0'; ch <= 'z'; ++ch) {
    if (!is_alnum(ch)) continue;
    if (key.chr == 0 && key.scan == alt_scan_code(ch)) return "<Alt+" + std::string(1, ch) + ">";
    // The scan code tells Ctrl+h (23h, 08h) from Bs (0Eh, 08h).
    if (ch >= 'a' && key.chr == (ch & 0x1F) && key.scan == ascii_scan_code(ch)) {
      return "<Ctrl+" + std::string(1, ch) + ">";
    }
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "<%02X,%02X>", key.scan, key.chr);
  return hex;
}
