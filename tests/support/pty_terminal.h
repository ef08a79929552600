// The real program in a pseudo-terminal, its output read back through
// libvterm: the screen a user would see, cell by cell.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <vterm.h>

#include "console.h"
#include "scratch_dir.h"

// A terminal and locale the tests run the program in, beyond those a test
// names for its own sake.
extern const std::map<std::string, std::string> XTERM_UTF8;

struct PtyCell {
  std::u32string text;  // the cell's characters; a blank is " "
  int fg = -1;          // palette index, or -1 for the default colour
  int bg = -1;
  std::uint32_t fg_rgb = 0, bg_rgb = 0;  // when sent as direct colour
  bool bold = false;
  bool blink = false;
};

class PtyTerminal {
 public:
  // Starts the program (or command, its path first) at columns x rows with
  // the given environment (TERM, LANG, ... ; nothing else is inherited) in
  // directory.
  PtyTerminal(int columns, int rows, const std::map<std::string, std::string>& env,
              const std::string& directory, const std::vector<std::string>& command = {});
  ~PtyTerminal();

  void send(const std::string& bytes);
  // From now on the terminal answers the program's queries (a cursor
  // position report) as libvterm does, and decodes its output as UTF-8 or
  // (utf8 false) one byte a character. Called before the first wait.
  void answer_queries(bool utf8);
  // From now on reads the program's output no faster than bytes_per_second,
  // as a slow link would (0: as fast as it comes).
  void set_read_rate(int bytes_per_second);
  // Bytes the program wrote that have not been read yet.
  int unread() const;
  // Reads output until done() or the deadline (milliseconds); true if done.
  // The bounds by default are far past what a loaded machine takes: a wait
  // ends at its event, and only a fault runs into them.
  bool wait_for(const std::function<bool()>& done, int timeout_ms = 30000);
  // Reads output until none comes for quiet_ms.
  void settle(int quiet_ms = 150);
  // Waits for the program to end; its status as from waitpid, or -1.
  // Without read_output the terminal is not read meanwhile (it stalls).
  int wait_exit(int timeout_ms = 30000, bool read_output = true);
  void resize(int columns, int rows);
  void signal(int sig);
  // Closes the terminal's far side, as when the connection drops.
  void hang_up();
  // The program's peak resident memory so far (VmHWM), in kB; -1 if gone.
  long peak_memory_kb() const;
  // The CPU time the program has used so far, user and system, in seconds.
  double cpu_seconds() const;
  // The resources the program used, once wait_exit has seen it end.
  const rusage& usage() const { return usage_; }

  PtyCell cell(int column, int row) const;  // 1-based
  // The top-left 80x25 cells as the console they show, read back as the
  // 256-colour device draws: glyphs in code page 437 ('?' for one it does
  // not have), colours as VGA attributes (the default colours as 07h), the
  // cursor. A blank's foreground is whatever the terminal holds.
  ScreenShot screen_shot() const;
  std::string row_text(int row) const;      // UTF-8, trailing blanks kept
  bool contains(const std::string& utf8) const;
  int cursor_column() const;
  int cursor_row() const;
  bool cursor_visible() const { return cursor_visible_; }
  // The cursor's shape as the terminal shows it (VTERM_PROP_CURSORSHAPE_*),
  // and whether it blinks.
  int cursor_shape() const { return cursor_shape_; }
  bool cursor_blinking() const { return cursor_blinking_; }
  bool alt_screen() const { return alt_screen_; }
  // The terminal's keypad or cursor keys are in application (transmit)
  // mode: the keys send what smkx asks for.
  bool keypad_transmit() const;
  // The terminal's foreground process group.
  pid_t foreground_group() const;

  const std::string& output() const { return output_; }  // every byte the program wrote
  // When the last output arrived (steady clock, seconds).
  double last_output_time() const { return last_output_time_; }
  const termios& termios_before() const { return before_; }
  termios termios_now() const;
  // Sets the terminal's modes from outside, as a shell does after a stop.
  void set_modes(const termios& modes);
  // Writes onto the terminal from outside the program, as another process
  // on the same terminal does.
  void print_from_outside(const std::string& bytes);
  pid_t pid() const { return pid_; }

 private:
  void pump(int timeout_ms);

 public:
  static int on_termprop(VTermProp prop, VTermValue* value, void* user);

 private:
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::string output_;
  termios before_{};
  bool cursor_visible_ = true;
  int cursor_shape_ = VTERM_PROP_CURSORSHAPE_BLOCK;
  bool cursor_blinking_ = true;
  bool alt_screen_ = false;
  rusage usage_{};
  double last_output_time_ = 0;
  int read_rate_ = 0;
  bool answering_ = false;
  double rate_start_ = 0;
  std::size_t rate_read_ = 0;  // bytes read since rate_start_
};

// Empty when cell (column, row) shows code page 437 code in attribute attr as
// the 256-colour device draws it (glyph, background, and for a cell that is
// not blank foreground and blink); else what it shows instead.
std::string wrong_cell(const PtyTerminal& t, int column, int row, std::uint8_t code, std::uint8_t attr);

// The terminal's own cursor shape is back: where the program set a shape
// (DECSCUSR, CSI n SP q), the last it sent is CSI 0 SP q.
bool own_cursor_shape(const PtyTerminal& t);

// The title bar shows the menu's title.
bool menu_shown(const PtyTerminal& t);

// From the menu: Esc, then a key on the closing screen. The program's exit
// status, or -1 when the closing screen never came or the program did not end.
int quit_from_menu(PtyTerminal& t);

// Termios settings that matter for a sane terminal compare equal.
bool same_modes(const termios& a, const termios& b);
