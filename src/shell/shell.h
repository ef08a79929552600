// The state the screens share, the blocking key read and the cursor shape.
// Every screen reads and writes these globals; each is all zero at start.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "content.h"
#include "device.h"
#include "keys.h"

// A string of up to 255 code page 437 characters; longer results truncate.
struct ShortString {
  std::uint8_t length = 0;
  std::array<char, 255> chars{};

  std::string_view view() const { return {chars.data(), length}; }
  bool empty() const { return length == 0; }
  void clear() { length = 0; }
  void append(std::uint8_t code) {
    if (length < chars.size()) chars[length++] = static_cast<char>(code);
  }
  void remove_last() {
    if (length > 0) --length;
  }
};

// The keys the screens act on, by the names the help and the manual give
// them. Any other key does nothing, but for typing into a form.
struct ScreenKey {
  std::string_view name;
  std::uint8_t scan;
};
constexpr std::array<ScreenKey, 6> SCREEN_KEYS = {{
    {"Esc", SCAN_ESC}, {"Enter", SCAN_ENTER}, {"Backspace", SCAN_BACKSPACE},
    {"F1", SCAN_F1},   {"Up", SCAN_UP},       {"Down", SCAN_DOWN},
}};

// The kind highlighted in the menu; once it has returned, the kind chosen.
extern std::uint8_t selected_kind;
// The field editor's verdict: confirmed with an alias. Also the menu's end flag.
extern bool form_accepted;
// Scan code of the key last read by the menu, editor, roster or shell.
extern std::uint8_t last_scan;
// Character code of that key.
extern std::uint8_t last_char;
// The video mode in force at start, restored at the end.
extern std::uint16_t saved_mode;
// The answers of the current form, one a form line (0 unused); 1 is the alias.
extern std::array<ShortString, FORM_LINE_COUNT + 1> field_values;

// Back to the all-zero start (for tests).
void reset_shell();

// Waits, without polling, for a keystroke; removes and returns it.
KeyEvent read_key();
// Shows (CURSOR_SHOWN) or hides (CURSOR_HIDDEN) the cursor.
void set_cursor_visible(bool visible);
// read_key into last_scan and last_char.
void read_key_into_globals();
