// The console on the user's terminal: the screen in the alternate screen at
// the top-left corner, drawn by the renderer with one write per update, and
// keys decoded from what the terminal sends. Waiting for a key blocks in
// poll with no timer; the terminal is given back sane however the run ends.
#pragma once

#include <cstdint>
#include <termios.h>

#include <string>

#include "console.h"
#include "device.h"
#include "key_decoder.h"
#include "render.h"

struct TerminfoEntry;

// Gives the terminal back: modes as found, cursor shown, main screen.
// Idempotent and async-signal-safe; also registered with atexit.
void restore_terminal();

class TerminalDevice : public Device {
 public:
  // Standard input and output must be a terminal (checked by the caller).
  TerminalDevice();
  ~TerminalDevice() override;

  void enter_text_mode() override;
  void leave_text_mode() override;
  bool key_waiting() override;
  KeyEvent next_key() override;
  void give_back() override { restore_terminal(); }

  // Shows the console's final screen on the terminal's normal screen, as
  // coloured text that stays after the program ends.
  void close();
  // Empty when the terminal can show the screen; else why not (it cannot
  // move its cursor, as TERM=dumb).
  const std::string& unusable() const { return unusable_; }

 private:
  // Caps, key sequences and decoder from one reading of the terminfo entry.
  explicit TerminalDevice(const TerminfoEntry& entry);
  void update();
  void probe_utf8();
  void wait_for_input();
  void check_size();
  void read_input();
  void write_out(const std::string& bytes);

  TerminalCaps caps_;
  termios raw_{};
  KeySequences sequences_;
  KeyDecoder decoder_;
  TerminalFrame frame_;
  std::string pending_;  // sent ahead of the next update
  std::string out_;
  std::string enter_;  // alternate screen and keypad mode on
  std::string clear_;
  std::string enable_acs_;
  std::string reset_;
  std::string unusable_;
  bool full_screen_ = false;
  bool probe_pending_ = false;  // no locale named: the terminal is asked once
  bool size_ok_ = true;
  bool notice_shown_ = false;
  int width_ = SCREEN_COLUMNS;
  int height_ = SCREEN_ROWS;
  // Drawing a burst of keys once it pauses (see wait_for_input).
  static constexpr std::int64_t BURST_MS = 15;
  static constexpr std::int64_t BURST_LIMIT_MS = 50;
  std::int64_t last_input_ms_ = -1000;  // when input last came
  std::int64_t undrawn_since_ = -1;     // a burst not yet drawn: since when
  bool burst_ = false;                  // the last input came within BURST_MS of the one before
};
