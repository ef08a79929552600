// The terminal device: terminal modes, signals, the wait for input and the
// size check around the pure renderer and key decoder.

#include "terminal_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "console.h"
#include "system_locale.h"
#include "terminfo_caps.h"

namespace {

constexpr int IN = 0;
constexpr int OUT = 1;

// State the signal handlers read: plain bytes and flags only.
volatile std::sig_atomic_t terminal_taken = 0;
termios saved_termios;
char restore_bytes[512];
std::size_t restore_length = 0;
int wake_pipe[2] = {-1, -1};
// Set by the handlers before they wake the poll: a poll that returned for
// input may not yet show the pipe, but the flag is already set.
volatile std::sig_atomic_t resized = 0;
volatile std::sig_atomic_t resumed = 0;
volatile std::sig_atomic_t stop_asked = 0;

// What ends the run: the terminal is given back first, then the signal's
// own action ends the process. Faults run on a stack of their own, so that
// even a stack overflow gives the terminal back.
constexpr int ENDING_SIGNALS[] = {SIGTERM, SIGHUP,  SIGQUIT, SIGINT,  SIGUSR1, SIGUSR2,
                                  SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};
constexpr int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
alignas(16) char fault_stack[65536];

// Giving the terminal back waits at most this long for the terminal to
// take more bytes: one that has stopped reading (a frozen ssh session)
// must not keep the end waiting.
constexpr int RESTORE_PATIENCE_MS = 250;

// DECSCUSR 0: the cursor in the shape the terminal's user set up.
constexpr const char* TERMINALS_OWN_CURSOR = "\x1b[0 q";

// Asking the terminal whether it decodes UTF-8: the cursor home, é (two
// bytes in UTF-8, neither of them a C1 control), a cursor position report
// asked for, and the glyph rubbed out again (one cell in UTF-8, two in a
// one-byte set). A terminal that decodes UTF-8 reports column 2.
constexpr const char* UTF8_PROBE = "\x1b[H\xc3\xa9\x1b[6n\r  \r";
constexpr int UTF8_PROBE_COLUMN = 2;
constexpr int UTF8_PROBE_MS = 200;

// Writes all of data, through interruptions and a full output queue;
// false when the terminal refuses (it is gone). Async-signal-safe.
bool write_fully(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 1000);
      continue;
    }
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// The terminal opened a second time, non-blocking, for giving it back: its
// own file description, so that the flag never reaches the shell's (which
// the program's standard input and output share). -1 where it cannot be
// opened.
int restore_fd = -1;

// Opens restore_fd on the terminal of standard output.
void open_restore_fd() {
  char name[256];
  if (restore_fd >= 0 || ttyname_r(OUT, name, sizeof name) != 0) return;
  restore_fd = open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Writes what the terminal takes of data without ever blocking in write,
// giving up once it has taken nothing for RESTORE_PATIENCE_MS. Without a
// description of its own, standard output is made non-blocking for the
// while. Async-signal-safe.
void write_with_patience(const char* data, std::size_t length) {
  int fd = restore_fd >= 0 ? restore_fd : OUT;
  int flags = restore_fd >= 0 ? O_NONBLOCK : fcntl(fd, F_GETFL);
  if (flags < 0) return;
  if (!(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n > 0) {
      data += n;
      length -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, RESTORE_PATIENCE_MS) > 0 && (p.revents & POLLOUT)) continue;
    }
    break;
  }
  if (!(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags);
}

void on_ending_signal(int sig) {
  int saved_errno = errno;
  restore_terminal();
  errno = saved_errno;
  // SA_RESETHAND put the default action back: end as the signal says.
  raise(sig);
}

void on_wake_signal(int sig) {
  int saved_errno = errno;
  if (sig == SIGCONT) resumed = 1;
  if (sig == SIGTSTP) stop_asked = 1;
  else resized = 1;
  char b = 'w';
  if (wake_pipe[1] >= 0) {
    [[maybe_unused]] ssize_t n = write(wake_pipe[1], &b, 1);
  }
  errno = saved_errno;
}

// Once per process: the handlers, and the terminal given back at exit.
void install_signal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  stack_t alternate{};
  alternate.ss_sp = fault_stack;
  alternate.ss_size = sizeof fault_stack;
  sigaltstack(&alternate, nullptr);
  struct sigaction ending{};
  ending.sa_handler = on_ending_signal;
  ending.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&ending.sa_mask);
  for (int sig : ENDING_SIGNALS) {
    // A signal the program was started with ignored (nohup) stays ignored.
    struct sigaction before{};
    sigaction(sig, nullptr, &before);
    if (before.sa_handler != SIG_IGN) sigaction(sig, &ending, nullptr);
  }
  ending.sa_flags |= SA_ONSTACK;
  for (int sig : FAULT_SIGNALS) sigaction(sig, &ending, nullptr);
  struct sigaction wake{};
  wake.sa_handler = on_wake_signal;
  wake.sa_flags = SA_RESTART;
  sigemptyset(&wake.sa_mask);
  sigaction(SIGWINCH, &wake, nullptr);
  sigaction(SIGCONT, &wake, nullptr);
  sigaction(SIGTSTP, &wake, nullptr);
  signal(SIGPIPE, SIG_IGN);
  std::atexit(restore_terminal);
}

// The modes of full-screen mode: raw input with no echo, no signal keys and
// no flow control, output unprocessed.
termios raw_modes(termios raw) {
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag = (raw.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

// The parent of a process, from /proc; 0 when it cannot be told.
pid_t parent_of(pid_t pid) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char stat[512];
  ssize_t n = read(fd, stat, sizeof stat - 1);
  close(fd);
  if (n <= 0) return 0;
  stat[n] = '\0';
  const char* after_name = std::strrchr(stat, ')');  // the name may hold anything
  int parent = 0;
  char state = 0;
  if (after_name == nullptr || std::sscanf(after_name + 1, " %c %d", &state, &parent) != 2) return 0;
  return parent;
}

// True where a stop could not be undone: the kernel drops a stop in an
// orphaned process group, one with no member whose parent is another group
// of the same session (a shell that could continue it). Under sshd, or a
// script run by it, the line of parents leaves the session first.
bool stop_impossible() {
  pid_t group = getpgrp();
  pid_t session = getsid(0);
  pid_t parent = getppid();
  for (int depth = 0; depth < 64 && parent > 1; ++depth) {
    if (getsid(parent) != session) return true;
    if (getpgid(parent) != group) return false;
    parent = parent_of(parent);
  }
  return true;
}

// Gives the terminal back and stops, as a stop from outside asks; back
// here after SIGCONT (or at once where the kernel drops the stop) with the
// terminal's modes as the shell left them, to be taken again.
void stop_for_job_control() {
  restore_terminal();
  struct sigaction stop{};
  struct sigaction wake{};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, &wake);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(SIGTSTP);
  sigaction(SIGTSTP, &wake, nullptr);
  tcgetattr(IN, &saved_termios);
  terminal_taken = 1;
}

[[noreturn]] void terminal_gone() {
  restore_terminal();
  signal(SIGHUP, SIG_DFL);
  raise(SIGHUP);
  _exit(129);
}

std::int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int esc_delay() {
  const char* s = std::getenv("ESCDELAY");
  if (s == nullptr || *s == '\0') return 25;
  char* end = nullptr;
  long ms = std::strtol(s, &end, 10);
  return (*end == '\0' && ms >= 0 && ms <= 10000) ? static_cast<int>(ms) : 25;
}

// The glyph bytes for the locale's set and the terminal's alternate set.
GlyphTable glyphs_for(const LocaleSet& set, const TerminfoEntry& t) {
  std::array<char, 128> acs_map{};
  for (std::size_t i = 0; i + 1 < t.acs_pairs.size(); i += 2) {
    auto letter = static_cast<unsigned char>(t.acs_pairs[i]);
    if (letter < 128) acs_map[letter] = t.acs_pairs[i + 1];
  }
  return glyph_table(set, acs_map, !t.enter_acs.empty());
}

TerminalCaps caps_from(const TerminfoEntry& t) {
  TerminalCaps c;
  const char* no_colour = std::getenv("NO_COLOR");
  const char* colourterm = std::getenv("COLORTERM");
  bool direct = colourterm != nullptr &&
                (std::strcmp(colourterm, "truecolor") == 0 || std::strcmp(colourterm, "24bit") == 0);
  if (no_colour != nullptr && *no_colour != '\0') c.tier = ColourTier::MONO;
  else if (t.colours >= 8 && direct) c.tier = ColourTier::DIRECT;
  else if (t.colours >= 256) c.tier = ColourTier::XTERM256;
  else if (t.colours >= 16) c.tier = ColourTier::ANSI16;
  else if (t.colours >= 8) c.tier = ColourTier::ANSI8;
  else c.tier = ColourTier::MONO;
  static_cast<TerminfoSequences&>(c) = t;
  c.blink = t.has_blink;
  c.dim = t.has_dim;
  c.wraps_late = t.auto_margins && t.late_wrap;
  c.scrolls_at_last_cell = t.auto_margins && !t.late_wrap;
  const char* tmux = std::getenv("TMUX");
  c.rep_beyond_ascii = tmux == nullptr || *tmux == '\0';
  c.glyphs = glyphs_for(locale_set, t);
  return c;
}

// The common sequences and the terminal's own key strings.
KeySequences sequences_of(const TerminfoEntry& t) {
  KeySequences sequences;
  for (const auto& [bytes, key] : t.keys) sequences.add(bytes, key);
  return sequences;
}
}  // namespace

void restore_terminal() {
  if (!terminal_taken) return;
  terminal_taken = 0;
  // A shell may already have taken the terminal back (a script's shell
  // stops before the program can act): SIGTTOU held off, the terminal is
  // given back all the same, rather than the program stopping with it.
  sigset_t hold, before;
  sigemptyset(&hold);
  sigaddset(&hold, SIGTTOU);
  sigprocmask(SIG_BLOCK, &hold, &before);
  // The modes first and without waiting for the output to drain: they come
  // back even where the terminal takes none of the bytes that follow.
  tcsetattr(IN, TCSANOW, &saved_termios);
  write_with_patience(restore_bytes, restore_length);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

namespace {
// The locale is read first: the glyphs and the decoder depend on it.
TerminfoEntry terminfo_in_locale() {
  locale_set = read_system_locale();
  return read_terminfo();
}
}  // namespace

TerminalDevice::TerminalDevice() : TerminalDevice(terminfo_in_locale()) {}

TerminalDevice::TerminalDevice(const TerminfoEntry& t)
    : caps_(caps_from(t)), sequences_(sequences_of(t)), decoder_(sequences_, locale_set, esc_delay()) {
  if (t.cup_template.empty()) {
    const char* term = std::getenv("TERM");
    unusable_ = std::string("the terminal (TERM=") + (term != nullptr ? term : "") + ") cannot move its cursor";
  }
  clear_ = t.clear;
  reset_ = t.reset_attributes;
  probe_pending_ = !locale_named();
  // enacs makes the alternate set hold line drawing (screen, tmux and
  // vt100 start with ASCII there); sent again wherever the modes are taken.
  enter_ = t.enter_ca + t.keypad_on + t.enable_acs;
  enable_acs_ = t.enable_acs;
  pending_ = enter_;  // the first render clears the screen
  // The cursor is shown last: leaving the alternate screen restores the
  // cursor saved on entering it, on some terminals its visibility too. Where
  // the program set the cursor's shape, the terminal's own comes back.
  std::string restore = t.exit_acs + t.reset_attributes + t.keypad_off + t.exit_ca + t.cursor_shown;
  if (!t.cursor_underline.empty()) restore += TERMINALS_OWN_CURSOR;
  restore_length = std::min(restore.size(), sizeof restore_bytes);
  std::memcpy(restore_bytes, restore.data(), restore_length);
  out_.reserve(16384);
}

TerminalDevice::~TerminalDevice() { restore_terminal(); }

void TerminalDevice::enter_text_mode() {
  if (wake_pipe[0] < 0 && pipe(wake_pipe) == 0) {
    for (int fd : wake_pipe) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  tcgetattr(IN, &saved_termios);
  raw_ = raw_modes(saved_termios);
  open_restore_fd();
  install_signal_handlers();
  terminal_taken = 1;
  tcsetattr(IN, TCSANOW, &raw_);
  full_screen_ = true;
  frame_.invalidate();
  check_size();
  if (probe_pending_) probe_utf8();
}

void TerminalDevice::probe_utf8() {
  probe_pending_ = false;
  write_out(pending_ + UTF8_PROBE);
  pending_.clear();
  // What comes meanwhile besides the report is keys, kept for the decoder
  // (no more than it has room for: the rest waits in the terminal).
  std::string input;
  std::size_t room = static_cast<std::size_t>(decoder_.room() - 2);
  PositionReport report;
  std::int64_t deadline = now_ms() + UTF8_PROBE_MS;
  for (std::int64_t left; !report.found() && input.size() < room && (left = deadline - now_ms()) > 0;) {
    pollfd p{IN, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;  // a signal, or the time is up
    char buffer[256];
    ssize_t n = read(IN, buffer, std::min(sizeof buffer, room - input.size()));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) terminal_gone();
    input.append(buffer, static_cast<std::size_t>(n));
    report = find_position_report(input);
  }
  if (report.found()) {
    input.erase(report.at, report.length);
    if (report.column == UTF8_PROBE_COLUMN) {
      locale_set = LocaleSet{};
      caps_.glyphs = utf8_glyphs();
      decoder_ = KeyDecoder(sequences_, locale_set, esc_delay());
    }
  } else {
    decoder_.drop_position_report();  // should the answer come after all
  }
  if (!input.empty() && size_ok_) decoder_.feed(input, now_ms());
}

void TerminalDevice::leave_text_mode() {
  restore_terminal();
  full_screen_ = false;
  pending_.clear();
}

void TerminalDevice::close() {
  if (full_screen_) leave_text_mode();
  // The final screen goes onto the normal screen as plain coloured text.
  TerminalCaps text = caps_;
  text.linefeed_moves_down = false;
  text.cursor_underline.clear();  // the terminal is the user's again, its cursor too
  TerminalFrame fresh;
  out_ = enable_acs_;  // the render clears the screen first
  ConsoleView view{screen_buffer, cursor_column(), cursor_row(), cursor_shown()};
  render(fresh, view, text, out_);
  if (fresh.in_acs) out_ += caps_.exit_acs;
  out_ += reset_;
  write_out(out_);
}

void TerminalDevice::write_out(const std::string& bytes) {
  if (!write_fully(OUT, bytes.data(), bytes.size())) terminal_gone();
}

void TerminalDevice::check_size() {
  winsize ws{};
  if (ioctl(OUT, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) {
    ws.ws_col = SCREEN_COLUMNS;  // size unknown (a serial line): assume it fits
    ws.ws_row = SCREEN_ROWS;
  }
  width_ = ws.ws_col;
  height_ = ws.ws_row;
  // One row short is enough: the screen's last row is artwork only.
  size_ok_ = width_ >= SCREEN_COLUMNS && height_ >= SCREEN_ROWS - 1;
  caps_.columns = width_;
  caps_.rows = height_;
  notice_shown_ = false;
}

void TerminalDevice::update() {
  if (!full_screen_) return;
  out_.clear();
  if (!size_ok_) {
    if (notice_shown_) return;
    std::string notice = "quorvane-apply: make the window 80x25 (now " + std::to_string(width_) + "x" +
                         std::to_string(height_) + ")";
    if (static_cast<int>(notice.size()) >= width_) notice.resize(width_ > 1 ? width_ - 1 : 0);
    out_ = pending_ + reset_ + clear_ + notice;
    pending_.clear();
    frame_.invalidate();
    notice_shown_ = true;
    write_out(out_);
    return;
  }
  out_.swap(pending_);
  pending_.clear();
  ConsoleView view{screen_buffer, cursor_column(), cursor_row(), cursor_shown()};
  render(frame_, view, caps_, out_);
  if (!out_.empty()) write_out(out_);
}

void TerminalDevice::read_input() {
  // Only as many bytes as the decoder has room for keys: the rest waits in
  // the terminal, so a paste of any length arrives whole and in order.
  char buffer[4096];
  std::size_t room = static_cast<std::size_t>(decoder_.room() - 2);
  ssize_t n = read(IN, buffer, std::min(sizeof buffer, room));
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) terminal_gone();
  if (!size_ok_) return;  // keys typed while the screen cannot be seen are dropped
  std::int64_t now = now_ms();
  burst_ = now - last_input_ms_ <= BURST_MS;
  last_input_ms_ = now;
  decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), now);
}

void TerminalDevice::wait_for_input() {
  // Keys that come in a burst, each within BURST_MS of the one before, are
  // drawn once the burst pauses (and every BURST_LIMIT_MS meanwhile), so a
  // slow link is not sent every state in between; a key after a pause is
  // drawn at once, and an idle wait has no timer.
  std::int64_t now = now_ms();
  int timeout = -1;
  if (burst_ && full_screen_ && size_ok_) {
    if (undrawn_since_ < 0) undrawn_since_ = now;
    std::int64_t draw_at = std::min(last_input_ms_ + BURST_MS, undrawn_since_ + BURST_LIMIT_MS);
    if (now < draw_at) timeout = static_cast<int>(draw_at - now);
  }
  if (timeout < 0) {
    update();
    console_run_after_showing();
    burst_ = false;
    undrawn_since_ = -1;
  }
  std::int64_t deadline = decoder_.deadline();
  if (deadline >= 0) {
    int left = static_cast<int>(std::max<std::int64_t>(0, deadline - now_ms()));
    timeout = timeout < 0 ? left : std::min(timeout, left);
  }
  // The terminal is read only while the decoder has room (it always has
  // when no key waits; see read_input).
  int in = decoder_.room() > 2 ? IN : -1;
  pollfd fds[2] = {{in, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
  int ready = poll(fds, 2, timeout);
  if (ready < 0) fds[0].revents = fds[1].revents = 0;  // a signal came: see to it below
  if (fds[1].revents & POLLIN) {
    char wakes[64];
    while (read(wake_pipe[0], wakes, sizeof wakes) > 0) {
    }
  }
  if (stop_asked) {
    stop_asked = 0;
    if (full_screen_ && !stop_impossible()) {
      stop_for_job_control();
      raw_ = raw_modes(saved_termios);
      resumed = 1;  // taken again below, as after any stop
      resized = 1;
    }
  }
  // The size is looked at before the input, so that keys typed after a
  // resize are judged by the new size.
  if (resized) {
    resized = 0;
    if (resumed && full_screen_) {
      // After a stop the shell may have changed the modes: take them again.
      resumed = 0;
      tcsetattr(IN, TCSANOW, &raw_);
      pending_ += enter_;
    }
    check_size();
    frame_.invalidate();  // the next render clears the screen
  }
  if (fds[0].revents & POLLIN) {
    read_input();
  } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
    terminal_gone();
  }
  decoder_.expire(now_ms());
}

bool TerminalDevice::key_waiting() {
  while (!decoder_.has_key()) wait_for_input();
  return true;
}

KeyEvent TerminalDevice::next_key() {
  key_waiting();
  return decoder_.pop_key();
}
