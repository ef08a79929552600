// What shows the console on a screen and supplies its keys. The terminal
// device shows it on a Linux terminal; the scripted device plays keys from a
// queue for tests.
#pragma once

#include <cstdint>

struct KeyEvent {
  std::uint8_t scan;
  std::uint8_t chr;
  bool operator==(const KeyEvent&) const = default;
};

class Device {
 public:
  virtual ~Device() = default;
  // First mode set: take over the display. Later ones: give it back.
  virtual void enter_text_mode() = 0;
  virtual void leave_text_mode() = 0;
  // True when a key waits. May bring the display up to date and block until
  // one arrives; never consumes it.
  virtual bool key_waiting() = 0;
  // Removes and returns the next key, waiting (without polling) for one.
  virtual KeyEvent next_key() = 0;
  // Gives the display back at once, before a fatal exit.
  virtual void give_back() {}
};
