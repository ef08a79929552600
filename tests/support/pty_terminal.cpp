// The program in a pseudo-terminal, its output fed to libvterm and read
// back cell by cell.

#include "pty_terminal.h"

#include "console.h"
#include "content.h"
#include "glyphs.h"
#include "layout.h"
#include "render.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <vector>

#ifndef QV_BINARY
#error "QV_BINARY names the program under test"
#endif

// Runs a program in a child process on a pseudo-terminal and feeds what it writes to a libvterm
// screen, which tests then query for cells, cursor and modes. The constructor sets up both sides;
// from then on pump alone reads the master end, and wait_for, settle, send and wait_exit work by
// calling it. Screen queries therefore show the output pumped so far, not all that the program has
// written. The parent keeps the slave end open too, so terminal modes can still be read after the
// child exits, until hang_up closes both ends.
const std::map<std::string, std::string> XTERM_UTF8 = {{"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}};

namespace {
// Handles code points up to U+FFFF, in at most three bytes: U+2588 becomes E2 96 88.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}
}  // namespace

// libvterm calls this while it takes in output or resets, with user being the pointer given to
// vterm_screen_set_callbacks. Returning 1 tells it the property was handled.
int PtyTerminal::on_termprop(VTermProp prop, VTermValue* v, void* user) {
  auto* self = static_cast<PtyTerminal*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = v->boolean;
  if (prop == VTERM_PROP_ALTSCREEN) self->alt_screen_ = v->boolean;
  if (prop == VTERM_PROP_CURSORSHAPE) self->cursor_shape_ = v->number;
  if (prop == VTERM_PROP_CURSORBLINK) self->cursor_blinking_ = v->boolean;
  return 1;
}

namespace {
// The slots go by position: the fourth is the one for changed terminal properties. libvterm keeps
// the pointer, so the table must outlive each terminal.
const VTermScreenCallbacks CALLBACKS = {
    nullptr, nullptr, nullptr, PtyTerminal::on_termprop, nullptr, nullptr, nullptr, nullptr,
};
}  // namespace

PtyTerminal::PtyTerminal(int columns, int rows, const std::map<std::string, std::string>& env,
                         const std::string& directory, const std::vector<std::string>& command) {
  std::vector<std::string> args = command;
  // The program under test: the one built here, or (for the package test)
  // the one named by QV_BINARY_UNDER_TEST.
  const char* under_test = std::getenv("QV_BINARY_UNDER_TEST");
  // A given command wins over the environment variable, which wins over the built-in path.
  if (args.empty()) args.push_back(under_test != nullptr ? under_test : QV_BINARY);
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change between here and execve.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(columns);
  ws.ws_row = static_cast<unsigned short>(rows);
  if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
  // Taken before the fork, so the child cannot have changed the modes yet.
  tcgetattr(slave_, &before_);
  std::vector<std::string> strings;
  for (const auto& [k, v] : env) strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& s : strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only a session leader without a controlling terminal can take one, so setsid has to come
    // before TIOCSCTTY.
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    // The program starts with every signal at its default, whatever the
    // test runner ignores, and its crashes leave no core file.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The calls for SIGKILL and SIGSTOP fail, which does no harm. The :: is needed because the
    // class has a signal method of its own.
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    dup2(slave_, 0);
    dup2(slave_, 1);
    dup2(slave_, 2);
    // A copy of the master left open in the child would keep the terminal alive after hang_up
    // closes the parent's.
    close(master_);
    close(slave_);
    if (chdir(directory.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // Without this, pump's read loop would block once the output is drained, and send would block on
  // a full input buffer instead of pumping.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  vt_ = vterm_new(rows, columns);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_enable_altscreen(screen_, 1);
  // Set before the reset, so that the properties the reset puts in place reach on_termprop.
  vterm_screen_set_callbacks(screen_, &CALLBACKS, this);
  vterm_screen_reset(screen_, 1);
}

PtyTerminal::~PtyTerminal() {
  // A status_ below 0 means the child has not been reaped. After wait_exit has reaped it, the pid
  // may belong to another process and must not be killed.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (vt_ != nullptr) vterm_free(vt_);
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

// Waits up to timeout_ms for output and hands what there is to libvterm. After hang_up it just
// sleeps for that time, so callers' loops keep their pace.
void PtyTerminal::pump(int timeout_ms) {
  if (master_ < 0) {
    poll(nullptr, 0, timeout_ms);
    return;
  }
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return;
  char buffer[8192];
  std::size_t room = sizeof buffer;
  if (read_rate_ > 0) {
    double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    auto allowed = static_cast<std::size_t>((now - rate_start_) * read_rate_);
    if (allowed <= rate_read_) {
      // Output is already waiting, so poll would return at once next time; the short sleep keeps
      // callers from spinning.
      poll(nullptr, 0, std::min(timeout_ms, 2));  // the link is busy
      return;
    }
    // An idle link saves up no more than a few milliseconds' worth.
    std::size_t credit = static_cast<std::size_t>(read_rate_ / 100) + 1;
    // At 1000 bytes a second, 0.5 s after the start with 400 read, 500 are allowed and the credit
    // is 11: rate_read_ moves up to 489 and this call may read 11 bytes, not 100.
    if (allowed - rate_read_ > credit) rate_read_ = allowed - credit;
    room = std::min(room, allowed - rate_read_);
  }
  for (;;) {
    ssize_t n = read(master_, buffer, room);
    if (n <= 0) break;
    rate_read_ += static_cast<std::size_t>(n);
    output_.append(buffer, static_cast<std::size_t>(n));
    last_output_time_ = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    vterm_input_write(vt_, buffer, static_cast<std::size_t>(n));
    char answer[256];
    // libvterm queues its replies to the program's queries; writing them to the master makes them
    // arrive as typed input.
    for (std::size_t got; answering_ && (got = vterm_output_read(vt_, answer, sizeof answer)) > 0;) {
      if (write(master_, answer, got) < 0) break;
    }
    // room was worked out for a single read, so a second one would exceed the rate.
    if (read_rate_ > 0) break;
  }
}

// The reset also clears the emulated screen, so call this before any output that a test wants to
// look at.
void PtyTerminal::answer_queries(bool utf8) {
  answering_ = true;
  vterm_set_utf8(vt_, utf8 ? 1 : 0);
  vterm_screen_reset(screen_, 1);  // which takes the decoding up
}

// A rate of 0 lifts the limit. The count restarts because pump also adds to rate_read_ while no
// limit is set.
void PtyTerminal::set_read_rate(int bytes_per_second) {
  read_rate_ = bytes_per_second;
  rate_start_ = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  rate_read_ = 0;
}

int PtyTerminal::unread() const {
  int n = 0;
  if (master_ < 0 || ioctl(master_, FIONREAD, &n) != 0) return 0;
  return n;
}

// Tests done before the first pump and again after the last. Each pump lasts at most 50 ms, so
// conditions that do not depend on output are noticed too: a 120 ms timeout without output waits
// about 50, 50 and 20.
bool PtyTerminal::wait_for(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pump(static_cast<int>(std::min<long>(left.count(), 50)));
  }
  return true;
}

// Returns after the first pump that adds nothing to output_. It has no deadline of its own.
void PtyTerminal::settle(int quiet_ms) {
  std::size_t seen = output_.size();
  for (;;) {
    pump(quiet_ms);
    if (output_.size() == seen) return;
    seen = output_.size();
  }
}

// Returns the raw wait status, to be taken apart with WIFEXITED and the like, or -1 on timeout.
// The status is kept, so a later call does not wait again. With read_output false the output stays
// in the terminal, and a program that fills the buffer can block there.
int PtyTerminal::wait_exit(int timeout_ms, bool read_output) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (status_ < 0) {
    int status = 0;
    pid_t r = wait4(pid_, &status, WNOHANG, &usage_);
    if (r == pid_) {
      status_ = status;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    if (read_output) pump(20);
    else poll(nullptr, 0, 5);
  }
  // The last bytes written before the exit can still be in the terminal's buffer.
  if (master_ >= 0 && read_output) settle(50);
  return status_;
}

// When the input buffer is full, pumping lets a program that is itself blocked on writing go on
// and read its input.
void PtyTerminal::send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) done += static_cast<std::size_t>(n);
    else pump(10);
  }
}

void PtyTerminal::resize(int columns, int rows) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(columns);
  ws.ws_row = static_cast<unsigned short>(rows);
  // The emulator changes size first: TIOCSWINSZ sends SIGWINCH to the foreground group, and the
  // redraw that follows must meet the new size.
  vterm_set_size(vt_, rows, columns);
  ioctl(master_, TIOCSWINSZ, &ws);
}

void PtyTerminal::signal(int sig) { kill(pid_, sig); }

// Reads the peak resident size from /proc. Gives -1 when the line is absent, as it is once the
// process has exited.
long PtyTerminal::peak_memory_kb() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

double PtyTerminal::cpu_seconds() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself hold spaces or parentheses, so fields
  // are counted from after the last one; the first read is field 3.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stol(field);  // utime, stime
  }
  // With 250 and 50 ticks at 100 ticks a second this gives 3.0.
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The -1 values keep the destructor from closing the descriptors again, and make pump sleep and
// unread return 0.
void PtyTerminal::hang_up() {
  close(master_);
  master_ = -1;
  close(slave_);
  slave_ = -1;
}

// Columns and rows count from 1 here, from 0 in libvterm. A cell never written reads as a space.
PtyCell PtyTerminal::cell(int column, int row) const {
  VTermScreenCell c{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &c);
  PtyCell out;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) {
    out.text.push_back(static_cast<char32_t>(c.chars[i]));
  }
  if (out.text.empty()) out.text.push_back(U' ');
  auto colour = [](const VTermColor& col, int& index, std::uint32_t& rgb) {
    // The default test comes first because a default colour also carries an indexed or RGB type.
    // The index is -1 for default, -2 for a direct colour, whose value goes to rgb.
    if (VTERM_COLOR_IS_DEFAULT_FG(&col) || VTERM_COLOR_IS_DEFAULT_BG(&col)) {
      index = -1;
    } else if (VTERM_COLOR_IS_INDEXED(&col)) {
      index = col.indexed.idx;
    } else {
      index = -2;
      rgb = static_cast<std::uint32_t>(col.rgb.red) << 16 | col.rgb.green << 8 | col.rgb.blue;
    }
  };
  colour(c.fg, out.fg, out.fg_rgb);
  colour(c.bg, out.bg, out.bg_rgb);
  out.bold = c.attrs.bold;
  out.blink = c.attrs.blink;
  return out;
}

namespace {
// The VGA colour drawn as xterm colour index, or fallback.
int vga_colour(int index, int fallback) {
  for (int vga = 0; vga < 16; ++vga) {
    if (VGA_TO_XTERM256[vga] == index) return vga;
  }
  return fallback;
}
}  // namespace

// Rebuilds character and attribute bytes from the drawn cells. Whatever has no single CP437
// equivalent becomes '?', and colours outside the VGA table become 7 on 0.
ScreenShot PtyTerminal::screen_shot() const {
  ScreenShot shot{};
  for (int r = 1; r <= SCREEN_ROWS; ++r) {
    for (int c = 1; c <= SCREEN_COLUMNS; ++c) {
      PtyCell shown = cell(c, r);
      int code = shown.text.size() == 1 ? cp437_from_unicode(shown.text[0]) : -1;
      int fg = vga_colour(shown.fg, 7), bg = vga_colour(shown.bg, 0);
      shot.cells[cell_offset(c, r)] = static_cast<std::uint8_t>(code < 0 ? '?' : code);
      // Blinking 14 on 1 gives 0x80 | 0x10 | 0x0E = 0x9E.
      shot.cells[cell_offset(c, r) + 1] = static_cast<std::uint8_t>((shown.blink ? 0x80 : 0) | (bg & 7) << 4 | fg);
    }
  }
  shot.cursor_column = cursor_column();
  shot.cursor_row = cursor_row();
  shot.cursor_shown = cursor_visible_;
  return shot;
}

std::string PtyTerminal::row_text(int row) const {
  int rows = 0, columns = 0;
  vterm_get_size(vt_, &rows, &columns);
  std::string out;
  for (int c = 1; c <= columns; ++c) {
    for (char32_t cp : cell(c, row).text) append_utf8(out, cp);
  }
  return out;
}

// Searches row by row, so text that wraps onto the next row is not found.
bool PtyTerminal::contains(const std::string& utf8) const {
  int rows = 0, columns = 0;
  vterm_get_size(vt_, &rows, &columns);
  for (int r = 1; r <= rows; ++r) {
    if (row_text(r).find(utf8) != std::string::npos) return true;
  }
  return false;
}

int PtyTerminal::cursor_column() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

int PtyTerminal::cursor_row() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

// Asks libvterm how it would encode keypad 0 and Up; nothing is sent to the program. Plain modes
// give "0" and ESC [ A, so any other answer means an application mode is on. Replies queued
// earlier are dropped first, or they would mix with the answer.
bool PtyTerminal::keypad_transmit() const {
  char sink[256];
  while (vterm_output_read(vt_, sink, sizeof sink) > 0) {
  }
  vterm_keyboard_key(vt_, VTERM_KEY_KP_0, VTERM_MOD_NONE);
  vterm_keyboard_key(vt_, VTERM_KEY_UP, VTERM_MOD_NONE);
  std::size_t n = vterm_output_read(vt_, sink, sizeof sink);
  return std::string(sink, n) != "0\x1b[A";
}

pid_t PtyTerminal::foreground_group() const { return tcgetpgrp(master_); }

termios PtyTerminal::termios_now() const {
  termios t{};
  tcgetattr(slave_, &t);
  return t;
}

void PtyTerminal::set_modes(const termios& modes) { tcsetattr(slave_, TCSANOW, &modes); }

// Written to the slave end, the bytes look like another process's output on the same terminal;
// they reach the screen at the next pump.
void PtyTerminal::print_from_outside(const std::string& bytes) {
  [[maybe_unused]] ssize_t n = write(slave_, bytes.data(), bytes.size());
}

// Returns an empty string when the cell is right, otherwise a description for the test's message.
// For a blank, foreground and blinking are not compared, since they do not show.
std::string wrong_cell(const PtyTerminal& t, int column, int row, std::uint8_t code, std::uint8_t attr) {
  PtyCell cell = t.cell(column, row);
  char32_t glyph = code == 0 ? U' ' : static_cast<char32_t>(CP437_TO_UNICODE[code]);
  bool blank = blank_code(code);
  bool right = cell.text == std::u32string(1, glyph) && cell.bg == VGA_TO_XTERM256[(attr >> 4) & 7] &&
               (blank || (cell.fg == VGA_TO_XTERM256[attr & 15] && cell.blink == ((attr & 0x80) != 0)));
  if (right) return {};
  std::string shown;
  for (char32_t cp : cell.text) append_utf8(shown, cp);
  return "cell " + std::to_string(column) + "," + std::to_string(row) + " of code " + std::to_string(code) +
         " in " + std::to_string(attr) + " shows \"" + shown + "\" fg " + std::to_string(cell.fg) + " bg " +
         std::to_string(cell.bg) + (cell.blink ? " blinking" : "");
}

// Only the last shape sequence counts: ESC [2 q followed by ESC [0 q is true, the reverse false.
// True also when none was sent.
bool own_cursor_shape(const PtyTerminal& t) {
  static const std::regex shape("\x1b\\[[0-9]* q");
  std::string last;
  for (std::sregex_iterator it(t.output().begin(), t.output().end(), shape), end; it != end; ++it) last = it->str();
  return last.empty() || last == "\x1b[0 q";
}

bool menu_shown(const PtyTerminal& t) {
  return t.row_text(TITLE_BAR.first_row).find(kind_titles[0]) != std::string::npos;
}

// Gives the exit code, or -1 if the awaited text does not appear, the exit times out or a signal
// ended the program.
int quit_from_menu(PtyTerminal& t) {
  t.send("\x1b");
  if (!t.wait_for([&] { return t.contains("Quorvane 1997"); })) return -1;
  t.send("x");
  int status = t.wait_exit();
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}
