// The PC keys the key decoder produces, by name: the scan code of every key
// it gives, and the names the key scripts of the tests and tools spell them
// with ("<F1>", "<Shift+Tab>", "<Ctrl+Left>", "<Alt+x>").
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "device.h"

// Scan codes (US layout, BIOS numbering) of the keys that are not characters.
enum : std::uint8_t {
  SCAN_ESC = 0x01, SCAN_BACKSPACE = 0x0E, SCAN_TAB = 0x0F, SCAN_ENTER = 0x1C,
  SCAN_F1 = 0x3B, SCAN_F10 = 0x44, SCAN_HOME = 0x47, SCAN_UP = 0x48, SCAN_PGUP = 0x49,
  SCAN_LEFT = 0x4B, SCAN_KEYPAD_5 = 0x4C, SCAN_RIGHT = 0x4D, SCAN_END = 0x4F, SCAN_DOWN = 0x50,
  SCAN_PGDN = 0x51, SCAN_INS = 0x52, SCAN_DEL = 0x53,
  SCAN_SHIFT_F1 = 0x54, SCAN_CTRL_F1 = 0x5E, SCAN_ALT_F1 = 0x68,  // ..F10 follow each
  SCAN_CTRL_LEFT = 0x73, SCAN_CTRL_RIGHT = 0x74, SCAN_CTRL_END = 0x75, SCAN_CTRL_PGDN = 0x76,
  SCAN_CTRL_HOME = 0x77,
  SCAN_ALT_1 = 0x78,  // Alt+1..Alt+9, Alt+0: 78h..81h
  SCAN_CTRL_PGUP = 0x84, SCAN_F11 = 0x85, SCAN_F12 = 0x86,
  SCAN_SHIFT_F11 = 0x87, SCAN_SHIFT_F12 = 0x88, SCAN_CTRL_F11 = 0x89, SCAN_CTRL_F12 = 0x8A,
  SCAN_ALT_F11 = 0x8B, SCAN_ALT_F12 = 0x8C,
  SCAN_CTRL_UP = 0x8D, SCAN_CTRL_DOWN = 0x91, SCAN_CTRL_INS = 0x92, SCAN_CTRL_DEL = 0x93,
  SCAN_ALT_HOME = 0x97, SCAN_ALT_UP = 0x98, SCAN_ALT_PGUP = 0x99, SCAN_ALT_LEFT = 0x9B,
  SCAN_ALT_RIGHT = 0x9D, SCAN_ALT_END = 0x9F, SCAN_ALT_DOWN = 0xA0, SCAN_ALT_PGDN = 0xA1,
  SCAN_ALT_INS = 0xA2, SCAN_ALT_DEL = 0xA3,
};

// PC scan codes of the US layout for 20h..7Eh, shifted and unshifted alike.
inline constexpr std::array<std::uint8_t, 95> ASCII_SCAN = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //  !"#$%&'
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 01234567
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 89:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ABCDEFG
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // HIJKLMNO
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // PQRSTUVW
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // XYZ[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // `abcdefg
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // hijklmno
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // pqrstuvw
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // xyz{|}~
};

// The PC scan code of the key that types ASCII character ch (20h..7Eh), or 0.
constexpr std::uint8_t ascii_scan_code(char ch) {
  auto c = static_cast<unsigned char>(ch);
  return c < 0x20 || c > 0x7E ? 0 : ASCII_SCAN[c - 0x20];
}

// The key that types character ch: the scan code of its key (0 beyond
// ASCII) and ch itself.
constexpr KeyEvent typed_key(char ch) { return {ascii_scan_code(ch), static_cast<std::uint8_t>(ch)}; }

// The PC scan code of Alt with letter or digit ch (78h..81h for 1..9, 0);
// 0 for any other character.
constexpr std::uint8_t alt_scan_code(char ch) {
  if (ch >= '1' && ch <= '9') return static_cast<std::uint8_t>(SCAN_ALT_1 + ch - '1');
  if (ch == '0') return SCAN_ALT_1 + 9;
  bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
  return letter ? ascii_scan_code(ch) : 0;
}

// The key a name stands for: Esc Enter Bs Tab Up Down Left Right Home End
// PgUp PgDn Ins Del F1..F12 Kp5 lt, Shift+/Ctrl+/Alt+ before an F-key or a
// cursor key, Shift+Tab, Alt+ before a letter or digit. False if unknown.
bool named_key(std::string_view name, KeyEvent& key);
// The script spelling of key: a printable character as itself, a named key
// as <name>, anything else as <XX,YY> (scan, character code in hex).
std::string key_name(KeyEvent key);
