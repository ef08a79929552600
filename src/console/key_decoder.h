// Turns the bytes a terminal sends into the (scan code, character code) pairs
// the same keys give on a PC keyboard with the US layout. Pure: the clock is
// an argument, so the lone-Esc delay is tested without sleeping.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "device.h"

// Scan codes of the keys the program acts on and of the other named keys.
enum : std::uint8_t {
  SCAN_ESC = 0x01, SCAN_BACKSPACE = 0x0E, SCAN_TAB = 0x0F, SCAN_ENTER = 0x1C,
  SCAN_F1 = 0x3B, SCAN_F10 = 0x44, SCAN_HOME = 0x47, SCAN_UP = 0x48, SCAN_PGUP = 0x49,
  SCAN_LEFT = 0x4B, SCAN_RIGHT = 0x4D, SCAN_END = 0x4F, SCAN_DOWN = 0x50,
  SCAN_PGDN = 0x51, SCAN_INS = 0x52, SCAN_DEL = 0x53,
};

// The PC scan code of the key that types ASCII character ch (20h..7Eh), or 0.
std::uint8_t ascii_scan_code(char ch);

// One escape sequence a terminal sends for a key.
struct KeySequence {
  std::array<char, 15> bytes{};
  std::uint8_t length = 0;
  KeyEvent key{};
};

// The sequences the decoder knows: the terminal's own key strings and the
// common variants that terminals send whatever their terminfo says.
class KeySequences {
 public:
  static constexpr int CAPACITY = 96;
  KeySequences();  // the common variants
  // Adds a sequence (from terminfo); ignored when empty, too long or full.
  void add(std::string_view bytes, KeyEvent key);
  // The key of a complete sequence, or nullptr.
  const KeyEvent* find(std::string_view bytes) const;

 private:
  std::array<KeySequence, CAPACITY> entries_{};
  int count_ = 0;
};

class KeyDecoder {
 public:
  static constexpr int QUEUE_CAPACITY = 256;
  KeyDecoder(const KeySequences& sequences, bool utf8, int esc_delay_ms);

  // Decodes bytes that arrived at time now_ms (milliseconds, any origin).
  void feed(std::string_view bytes, std::int64_t now_ms);
  // When an unfinished Esc or sequence waits: the time it resolves; else -1.
  std::int64_t deadline() const;
  // Resolves what waits if its deadline has passed: a lone Esc becomes the
  // Esc key, an unfinished sequence is dropped.
  void expire(std::int64_t now_ms);

  bool has_key() const { return head_ != tail_; }
  KeyEvent pop_key();
  // Forgets decoded keys and anything half-read.
  void discard();

 private:
  void feed_byte(std::uint8_t byte);
  void single_byte(std::uint8_t byte);
  void finish_sequence();
  void finish_utf8();
  void push(KeyEvent key);

  const KeySequences* sequences_;
  bool utf8_;
  int esc_delay_ms_;
  std::array<char, 32> pending_{};
  int pending_length_ = 0;
  int utf8_needed_ = 0;
  std::int64_t pending_since_ = 0;
  std::array<KeyEvent, QUEUE_CAPACITY> queue_{};
  int head_ = 0;
  int tail_ = 0;
};
