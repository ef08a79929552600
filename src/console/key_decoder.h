// Turns the bytes a terminal sends into the (scan code, character code) pairs
// the same keys give on a PC keyboard with the US layout. Pure: the clock is
// an argument, so the lone-Esc delay is tested without sleeping.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "charset.h"
#include "device.h"
#include "keys.h"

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
  static constexpr int CAPACITY = 160;
  KeySequences();  // the common variants
  // Adds a sequence (from terminfo); ignored when empty, too long, known or full.
  void add(std::string_view bytes, KeyEvent key);
  // The key of a complete sequence, or nullptr.
  const KeyEvent* find(std::string_view bytes) const;

 private:
  std::array<KeySequence, CAPACITY> entries_{};
  int count_ = 0;
};

// A cursor position report, ESC [ row ; column R, in what a terminal sent:
// where it starts, its length and its column; at is npos when no whole
// report is there.
struct PositionReport {
  std::size_t at = std::string_view::npos;
  std::size_t length = 0;
  int column = 0;
  bool found() const { return at != std::string_view::npos; }
};
PositionReport find_position_report(std::string_view bytes);

class KeyDecoder {
 public:
  static constexpr int QUEUE_CAPACITY = 256;
  // set: the locale's set, for the bytes from 80h up (UTF-8 or single bytes).
  KeyDecoder(const KeySequences& sequences, const LocaleSet& set, int esc_delay_ms);

  // Decodes bytes that arrived at time now_ms (milliseconds, any origin).
  // Every byte gives at most one key, and up to two Escs may wait: feeding
  // no more than room() - 2 bytes at a time, then expire, loses no key.
  void feed(std::string_view bytes, std::int64_t now_ms);
  // When an unfinished Esc or sequence waits: the time it resolves; else -1.
  // The rest of a UTF-8 character has no deadline.
  std::int64_t deadline() const;
  // Resolves what waits if its deadline has passed: a lone Esc becomes the
  // Esc key, Esc with O, P or X Alt with the letter, an unfinished sequence
  // is dropped.
  void expire(std::int64_t now_ms);

  bool has_key() const { return head_ != tail_; }
  // How many more keys the queue can take.
  int room() const { return QUEUE_CAPACITY - 1 - (tail_ - head_ + QUEUE_CAPACITY) % QUEUE_CAPACITY; }
  KeyEvent pop_key();
  // Forgets decoded keys and anything half-read.
  void discard();
  // Drops the next cursor position report instead of reading it as a key
  // (it has the form of F3 with a modifier): the late answer of a terminal
  // asked for its cursor's position.
  void drop_position_report() { drop_report_ = true; }

 private:
  enum class State : std::uint8_t { GROUND, ESC, CSI, SS3, MOUSE, STRING, STRING_ESC, UTF8 };
  void feed_byte(std::uint8_t byte);
  void ground(std::uint8_t byte);
  void after_esc(std::uint8_t byte);
  void in_sequence(std::uint8_t byte);
  void finish_sequence();
  bool rxvt_shifted() const;
  void finish_utf8();
  void push(KeyEvent key);
  void reset();

  const KeySequences* sequences_;
  bool utf8_;
  std::array<std::uint8_t, 128> high_byte_code_;
  int esc_delay_ms_;
  State state_ = State::GROUND;
  std::array<char, 32> pending_{};
  int pending_length_ = 0;
  bool overlong_ = false;  // a CSI longer than pending_: dropped at its end
  bool alt_ = false;       // Esc came before the sequence: Alt held
  bool drop_report_ = false;
  int left_ = 0;           // bytes still to come: of a mouse report, of a UTF-8 character
  std::uint32_t code_point_ = 0;
  std::int64_t pending_since_ = 0;  // the last byte of what waits
  std::array<KeyEvent, QUEUE_CAPACITY> queue_{};
  int head_ = 0;
  int tail_ = 0;
};
