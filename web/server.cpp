// The gateway's event loop. HTTP requests get the page's files from a fixed
// table; a WebSocket on /session whose Origin is allowed becomes a session:
// a visit in its own pseudo-terminal, whose master side and pidfd join the
// same loop as raw file descriptors. The loop is libuv's, run here and
// handed to libwebsockets through its libuv plugin: epoll underneath, so a
// key costs the same however many visitors sit idle. Keys flow in as binary
// WebSocket messages, the screen flows out as binary messages, and when the
// visit ends one text message tells the visitor what reached the group.
//
// A visit outlives its connection: one lost without the page's own close
// leaves the visit running, detached, for the grace time, and a page that
// presents the visit's token (its second subprotocol, "resume.TOKEN") takes
// it up again, from any address; a second page with the token takes it
// over. Text messages starting with '#' are the page's and the gateway's
// own: "#token TOKEN GRACE KEYS" (the visit's token, the grace time, the
// bytes of keys the visit has had), "#ping" and its "#pong"; a text message
// from the page is never keys.

#include "server.h"

#include <libwebsockets.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "address.h"
#include "compression.h"
#include "ended.h"
#include "figures.h"
#include "gate.h"
#include "http.h"
#include "listen.h"
#include "log.h"
#include "page_files.h"
#include "reports.h"
#include "sweep.h"
#include "visit.h"
#include "wire.h"
#include "wire_guard.h"

namespace {

constexpr std::size_t out_chunk = 16384;       // bytes of screen per WebSocket message
// Compressed, at most this much a message: zlib's own bound on its output
// for this much input stays under the library's 1 kB compressor buffer, so
// every message is compressed whole inside lws_write. A message whose
// output overflowed that buffer would be finished on later turns of the
// loop, from bytes of this buffer that by then may hold newer screen.
constexpr std::size_t compressed_chunk = 768;
constexpr std::size_t out_pause = 256 * 1024;  // stop reading the visit while this much waits to be sent
constexpr std::size_t in_pause = 64 * 1024;    // stop reading the visitor while this many keys wait
constexpr int kill_after_seconds = 5;          // a visit hung up but still running is killed then
constexpr int shutdown_wait_seconds = 6;
// A visitor not heard from (a key or a pong) for ping_after_ms is pinged,
// and closed once silent for hang_up_after_ms: one who vanished without a
// close is noticed within 30 seconds. One sweep over the sessions every
// ping_sweep_us does it for all of them at once, while there are any: the
// library's own pings would move a timer in its sorted list of every
// visitor's timers at each ping and pong, a cost that grew with each one.
constexpr std::uint64_t ping_after_ms = 10000;
constexpr std::uint64_t hang_up_after_ms = 20000;
constexpr lws_usec_t ping_sweep_us = 5 * LWS_US_PER_SEC;
constexpr lws_retry_bo_t no_library_pings = {nullptr, 0, 0, 0, 0, 0};
// Close codes the page acts on: its visit was taken over by another page,
// or the visit it came back for is not here.
constexpr int taken_over_code = 4001;
constexpr int not_resumable_code = 4004;
// An ended visit's closing line is kept this long, and for so many visits
// at most, for a page that comes back only then.
constexpr int remember_ended_seconds = 600;
constexpr std::size_t remember_ended_most = 1024;

// Screen bytes on their way to the visitor, each message written straight
// from this buffer: lws_write puts the frame's header in the LWS_PRE bytes
// before what it sends, which are the buffer's head at first and bytes
// already sent after that.
class Outgoing {
 public:
  std::size_t size() const { return bytes_.size() - start_; }
  bool empty() const { return size() == 0; }
  void append(const char* data, std::size_t n) { bytes_.append(data, n); }
  unsigned char* front() { return reinterpret_cast<unsigned char*>(bytes_.data()) + start_; }
  // Drops the first n bytes; what is left moves back to the head once all
  // is sent or a pause's worth has gone, so the buffer stays bounded.
  void consume(std::size_t n) {
    start_ += n;
    if (empty() || start_ > out_pause) {
      bytes_.erase(LWS_PRE, start_ - LWS_PRE);
      start_ = LWS_PRE;
    }
  }
  void clear() { consume(size()); }

 private:
  std::string bytes_ = std::string(LWS_PRE, '\0');
  std::size_t start_ = LWS_PRE;
};

struct Session {
  unsigned long id = 0;
  std::string address;
  AddressKeys keys;      // what the caps per address count it under
  VisitChild child;
  std::string report_path;
  lws* ws = nullptr;     // the visitor's WebSocket, until it closes; null while detached
  std::string token;     // what the visitor's page presents to come back to the visit
  lws* pty = nullptr;    // the pseudo-terminal's master side, until it closes
  lws* watch = nullptr;  // the visit's pidfd, until the visit is reaped
  Outgoing out;          // screen bytes not yet sent
  std::string in;        // keys not yet written to the visit
  bool pty_paused = false;
  bool ws_paused = false;
  bool running = true;
  bool hung_up = false;
  EndCause cause = EndCause::visit_ended;
  std::string closing_line;  // set when the visit has ended
  bool closing_sent = false;
  lws_sorted_usec_list_t idle_timer{};
  std::uint64_t last_key_ms = 0;  // the loop's clock at the last key, read when the idle timer fires
  std::uint64_t heard_ms = 0;     // the loop's clock at the last key or pong
  bool ping_due = false;
  bool compressed = false;        // permessage-deflate is on: smaller messages
  bool token_due = false;         // the page is yet to be told the token
  bool pong_due = false;          // the page asked whether the gateway is there
  std::uint64_t keys_taken = 0;   // bytes of keys from the visitor, over every connection
  lws_sorted_usec_list_t length_timer{};
  lws_sorted_usec_list_t kill_timer{};
  lws_sorted_usec_list_t grace_timer{};  // while detached: the end of the wait for the page
};


// Per-connection data, zero-filled by libwebsockets: plain members only.
struct Connection {
  PageTransfer transfer;     // HTTP: the file being sent
  std::size_t message_bytes; // WebSocket: the bytes of the message coming in so far
  Session* session;          // WebSocket: its session, or null when refused
  char address[64];      // the visitor's address, from the handshake
  char refusal[124];     // why the session was refused (a close reason's room)
  char token[80];        // the token of the visit the page comes back to, if any
  int refusal_code;      // the refusal's close code, 1013 unless set
  bool compressed;       // permessage-deflate is on
  bool refusal_sent;     // the refusal and the close are on their way: nothing more
  bool over_cap;         // a message passed --max-message: the rest is dropped unread
  bool leaving;          // the page closed with 1000: the visitor leaves
};

WebOptions options;
uv_loop_t loop;
lws_context* context = nullptr;
lws_vhost* vhost = nullptr;     // the page and the sessions
lws_vhost* internal = nullptr;  // the gateway's own descriptors
std::vector<PageFile> page;
std::list<Session*> sessions;
std::deque<EndedVisit> ended_visits;  // oldest first
std::map<lws*, std::string> long_lines;  // lines for a page too long for its close reason
std::string report_dir;
unsigned long next_id = 1;
volatile sig_atomic_t stop_requested = 0;
lws_sorted_usec_list_t shutdown_timer{};  // wakes the loop at the stop's deadline
lws_sorted_usec_list_t ping_timer{};      // the sweep that pings quiet visitors
std::vector<unsigned char> text_room(LWS_PRE + out_chunk);  // a text message behind its header's room

std::string header(lws* wsi, lws_token_indexes token) {
  int length = lws_hdr_total_length(wsi, token);
  if (length <= 0 || static_cast<std::size_t>(length) > largest_head) return "";
  std::string value(static_cast<std::size_t>(length) + 1, '\0');
  if (lws_hdr_copy(wsi, value.data(), length + 1, token) < 0) return "";
  value.resize(static_cast<std::size_t>(length));
  return value;
}

// Sends n (at most out_chunk) bytes of text as one message; lws_write's result.
int send_text(lws* wsi, const char* text, std::size_t n) {
  std::memcpy(text_room.data() + LWS_PRE, text, n);
  return lws_write(wsi, text_room.data() + LWS_PRE, n, LWS_WRITE_TEXT);
}

void close_async(lws* wsi) {
  lws_set_timeout(wsi, static_cast<pending_timeout>(1), LWS_TO_KILL_ASYNC);
}

// Closes the visitor's WebSocket with a close frame carrying code and
// reason; the callback's result. A callback's -1 would do it, but on the
// libuv loop Debian's build of the library (its debugging checks built in)
// closes a second time at once and drops the socket before the frame
// leaves. A close from the library's timer, under the one reason it ends
// politely, sends the frame and waits for the visitor's answer.
int close_visitor(lws* wsi, lws_close_status code, const char* reason, std::size_t n) {
  lws_close_reason(wsi, code, reinterpret_cast<unsigned char*>(const_cast<char*>(reason)), n);
  lws_set_timeout(wsi, PENDING_TIMEOUT_HTTP_KEEPALIVE_IDLE, LWS_TO_KILL_ASYNC);
  return 0;
}

void schedule(lws_sorted_usec_list_t* timer, long long seconds, sul_cb_t callback) {
  lws_sul_schedule(context, 0, timer, callback, seconds * LWS_US_PER_SEC);
}

// ---- a session's life: its visit's terminal, hang-up and end ----

void finish_if_done(Session* s) {
  if (s->running || s->pty || s->watch || s->ws) return;
  lws_sul_cancel(&s->idle_timer);
  lws_sul_cancel(&s->length_timer);
  lws_sul_cancel(&s->kill_timer);
  lws_sul_cancel(&s->grace_timer);
  if (!s->token.empty()) {
    std::time_t now = std::time(nullptr);
    remember_ended(ended_visits, {s->token, s->closing_line, now + std::max(options.resume_grace, remember_ended_seconds)},
                   remember_ended_most, now);
  }
  sessions.remove(s);
  delete s;
}

void kill_timer_fired(lws_sorted_usec_list_t* timer) {
  Session* s = lws_container_of(timer, Session, kill_timer);
  if (!s->running) return;
  log_line("session " + std::to_string(s->id) + ": the visit did not end on SIGHUP; killed");
  kill(-s->child.pid, SIGKILL);
  kill(s->child.pid, SIGKILL);
}

// SIGHUP to the visit's process group; with drop_terminal also the master
// side closed, the hang-up a terminal gives when its line drops.
void hang_up(Session* s, bool drop_terminal) {
  if (drop_terminal && s->pty) {
    close_async(s->pty);
    lws_set_opaque_user_data(s->pty, nullptr);
    s->pty = nullptr;
  }
  if (s->hung_up || !s->running) return;
  s->hung_up = true;
  kill(-s->child.pid, SIGHUP);
  schedule(&s->kill_timer, kill_after_seconds, kill_timer_fired);
}

// A key does not move the idle timer: moving it walks the library's sorted
// list of every visitor's timers, a cost that grew with each visitor. The
// timer finds out when it fires whether keys came since, and sleeps again
// until the last one is idle_seconds old.
void idle_timer_fired(lws_sorted_usec_list_t* timer) {
  Session* s = lws_container_of(timer, Session, idle_timer);
  std::uint64_t due = s->last_key_ms + static_cast<std::uint64_t>(options.idle_seconds) * 1000;
  std::uint64_t now = uv_now(&loop);
  if (now < due) {
    lws_sul_schedule(context, 0, &s->idle_timer, idle_timer_fired, static_cast<lws_usec_t>(due - now) * 1000);
    return;
  }
  log_line("session " + std::to_string(s->id) + ": idle for " + std::to_string(options.idle_seconds) + "s; hung up");
  s->cause = EndCause::idle;
  hang_up(s, false);
}

void grace_timer_fired(lws_sorted_usec_list_t* timer) {
  Session* s = lws_container_of(timer, Session, grace_timer);
  log_line("session " + std::to_string(s->id) + ": its page did not come back within " +
           std::to_string(options.resume_grace) + "s; hung up");
  s->cause = EndCause::lost;
  hang_up(s, true);
  finish_if_done(s);
}

void length_timer_fired(lws_sorted_usec_list_t* timer) {
  Session* s = lws_container_of(timer, Session, length_timer);
  log_line("session " + std::to_string(s->id) + ": reached its " + std::to_string(options.max_session_seconds) +
           "s; hung up");
  s->cause = EndCause::too_long;
  hang_up(s, false);
}

// One message of screen to the visitor; false when the connection failed.
bool send_screen_piece(Session* s) {
  std::size_t n = std::min(s->out.size(), s->compressed ? compressed_chunk : out_chunk);
  if (lws_write(s->ws, s->out.front(), n, LWS_WRITE_BINARY) < static_cast<int>(n)) return false;
  s->out.consume(n);
  if (s->out.size() < out_pause && s->pty_paused && s->pty) {
    s->pty_paused = false;
    lws_rx_flow_control(s->pty, 1);
  }
  return true;
}

// Reads what the visit wrote; with until_empty, on to EAGAIN, else only
// until a read comes back short (the loop tells again of anything more).
void read_screen(Session* s, bool& ended, bool until_empty = false) {
  ended = false;
  for (;;) {
    char buffer[16384];
    ssize_t n = read(s->child.master, buffer, sizeof buffer);
    if (n > 0) {
      if (s->ws) s->out.append(buffer, static_cast<std::size_t>(n));
      if (s->out.size() >= out_pause || (!until_empty && n < static_cast<ssize_t>(sizeof buffer))) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    ended = true;  // EIO: every process has let go of the terminal
    break;
  }
  if (s->ws && !s->out.empty()) {
    // Straight out when nothing of the visitor's waits to be sent: a key's
    // echo then costs no turn of the loop waiting for the socket.
    if (!lws_partial_buffered(s->ws) && !send_screen_piece(s)) close_async(s->ws);
    else if (!s->out.empty()) lws_callback_on_writable(s->ws);
  }
  if (s->out.size() >= out_pause && s->pty && !s->pty_paused) {
    s->pty_paused = true;
    lws_rx_flow_control(s->pty, 0);
  }
}

void write_keys(Session* s) {
  while (!s->in.empty() && s->pty) {
    ssize_t n = write(s->child.master, s->in.data(), s->in.size());
    if (n > 0) {
      s->in.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      lws_callback_on_writable(s->pty);
      break;
    }
    s->in.clear();  // the terminal is gone: nobody reads these keys
  }
  if (!s->ws) return;
  if (s->in.size() >= in_pause && !s->ws_paused) {
    s->ws_paused = true;
    lws_rx_flow_control(s->ws, 0);
  } else if (s->in.size() < in_pause && s->ws_paused) {
    s->ws_paused = false;
    lws_rx_flow_control(s->ws, 1);
  }
}

void visit_ended(Session* s, int status) {
  s->running = false;
  lws_sul_cancel(&s->kill_timer);
  lws_sul_cancel(&s->idle_timer);
  lws_sul_cancel(&s->length_timer);
  lws_sul_cancel(&s->grace_timer);
  // What the visit wrote last is still in the terminal: send it before the
  // closing line.
  if (s->pty) {
    bool ended = false;
    read_screen(s, ended, true);
    close_async(s->pty);
    lws_set_opaque_user_data(s->pty, nullptr);
    s->pty = nullptr;
  }
  bool found = false;
  std::vector<std::string> delivered = read_report(s->report_path, found);
  unlink(s->report_path.c_str());
  int seconds = s->cause == EndCause::too_long ? options.max_session_seconds
                : s->cause == EndCause::lost     ? options.resume_grace
                                                 : options.idle_seconds;
  s->closing_line = ending_line(s->cause, seconds, found, delivered);
  std::string how = WIFEXITED(status)     ? "status " + std::to_string(WEXITSTATUS(status))
                    : WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                          : "?";
  auto kept = std::count_if(delivered.begin(), delivered.end(),
                            [](const std::string& line) { return line.rfind("kept: ", 0) == 0; });
  count_applications(static_cast<long>(delivered.size()) - kept, kept);
  count_visit_ended(s->cause == EndCause::idle       ? VisitEnd::idle
                    : s->cause == EndCause::too_long ? VisitEnd::too_long
                    : s->cause == EndCause::shutdown || s->cause == EndCause::switched_off ? VisitEnd::shutdown
                    : s->hung_up                     ? VisitEnd::hung_up
                                                     : VisitEnd::quit);
  log_line("session " + std::to_string(s->id) + " from " + s->address + " ended (" + how + "), delivered " +
           std::to_string(static_cast<long>(delivered.size()) - kept) + (kept ? ", kept " + std::to_string(kept) : "") +
           (found ? "" : ", no report"));
  if (s->ws) lws_callback_on_writable(s->ws);
}

// ---- the visitor's WebSocket: opening, keys in, screen out ----

void ping_sweep(lws_sorted_usec_list_t*);

// The ping sweep runs while there are sessions: scheduled unless it is.
void arm_ping_sweep() {
  if (lws_dll2_is_detached(&ping_timer.list)) lws_sul_schedule(context, 0, &ping_timer, ping_sweep, ping_sweep_us);
}

void ping_sweep(lws_sorted_usec_list_t*) {
  std::uint64_t now = uv_now(&loop);
  for (Session* s : sessions) {
    if (!s->ws) continue;
    std::uint64_t silent = now - s->heard_ms;
    if (silent >= hang_up_after_ms) {
      log_line("session " + std::to_string(s->id) + ": no answer from the visitor for " +
               std::to_string(silent / 1000) + "s; closed");
      close_async(s->ws);
    } else if (silent >= ping_after_ms && !s->ping_due) {
      s->ping_due = true;
      lws_callback_on_writable(s->ws);
    }
  }
  if (!sessions.empty()) arm_ping_sweep();
}

// The page is told line, in a message and as the close reason, and closed
// with code. A close reason has room for 123 bytes: a longer line is cut
// there, between characters, for the reason, and goes whole in the message.
void tell_and_close(Connection* c, lws* wsi, const std::string& line, int code) {
  std::size_t n = std::min(line.size(), sizeof c->refusal - 1);
  while (n > 0 && n < line.size() && (static_cast<unsigned char>(line[n]) & 0xC0) == 0x80) --n;
  std::memcpy(c->refusal, line.data(), n);
  c->refusal[n] = '\0';
  if (n < line.size()) long_lines[wsi] = line;
  c->refusal_code = code;
  lws_callback_on_writable(wsi);
}

void refuse(Connection* c, lws* wsi, Refusal kind, const std::string& why) {
  log_refusal(kind, "a visitor", address_key(c->address, options.ipv6_prefix), why);
  tell_and_close(c, wsi, why, 1013);
}


// Why a visitor counted under keys can open no session now, or "" when it
// can: the gateway full, or its address (or its line) at its cap.
std::string session_refusal(const AddressKeys& keys, Refusal& kind) {
  if (static_cast<int>(sessions.size()) >= options.max_visitors) {
    kind = Refusal::gateway_full;
    return "The gateway is full: " + std::to_string(options.max_visitors) +
           (options.max_visitors == 1 ? " visitor is" : " visitors are") +
           " applying at once. Please try again in a few minutes.";
  }
  auto from_address =
      std::count_if(sessions.begin(), sessions.end(), [&](const Session* s) { return s->keys.narrow == keys.narrow; });
  auto from_line = keys.wide.empty() ? 0
                                     : std::count_if(sessions.begin(), sessions.end(),
                                                     [&](const Session* s) { return s->keys.wide == keys.wide; });
  if (from_address >= options.max_per_address || from_line >= 2 * options.max_per_address) {
    kind = Refusal::address_sessions;
    return "Too many sessions from your address (" + std::to_string(options.max_per_address) +
           " at once). Close one and try again.";
  }
  return "";
}

// 128 bits from the kernel's random source, in hex, after the gateway's
// name where it has one; empty when the kernel gives none.
std::string new_token() {
  unsigned char bits[16];
  std::size_t got = 0;
  while (got < sizeof bits) {
    ssize_t n = getrandom(bits + got, sizeof bits - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";
    got += static_cast<std::size_t>(n);
  }
  std::string token = options.name.empty() ? "" : options.name + ".";
  for (unsigned char b : bits) {
    const char digits[] = "0123456789abcdef";
    token += digits[b >> 4];
    token += digits[b & 15];
  }
  return token;
}

// Equal, in a time that does not tell how much of a guess was right.
bool same_token(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

// The token of the visit a page comes back to: its subprotocol
// "resume.TOKEN" beside "quorvane", bounded to the room kept for it.
std::string presented_token(const std::string& protocols) {
  std::size_t at = 0;
  while (at < protocols.size()) {
    std::size_t end = protocols.find(',', at);
    if (end == std::string::npos) end = protocols.size();
    std::string item = protocols.substr(at, end - at);
    item.erase(0, item.find_first_not_of(" \t"));
    item.erase(item.find_last_not_of(" \t") + 1);
    if (item.rfind("resume.", 0) == 0) return item.substr(7, sizeof(Connection::token) - 1);
    at = end + 1;
  }
  return "";
}

// The page's terminal may be new (a reload, another tab) or have missed
// screen while away: what the visit wrote meanwhile is dropped, and the
// visit is continued as after a stop, which has it take the terminal's
// modes again and draw the whole screen afresh, the cursor where it was.
void repaint(Session* s) {
  char buffer[16384];
  // What the terminal holds, and no more: a visit that writes without
  // pause would keep the loop, and every other visitor, here.
  for (std::size_t dropped = 0; dropped < out_pause;) {
    ssize_t n = read(s->child.master, buffer, sizeof buffer);
    if (n <= 0) break;
    dropped += static_cast<std::size_t>(n);
  }
  kill(-s->child.pid, SIGCONT);
}

// The visitor's connection is gone without the visitor leaving: the visit
// runs on, detached, for the grace time.
void detach(Session* s) {
  if (s->pty_paused && s->pty) {
    s->pty_paused = false;
    lws_rx_flow_control(s->pty, 1);
  }
  schedule(&s->grace_timer, options.resume_grace, grace_timer_fired);
  log_line("session " + std::to_string(s->id) + ": connection lost; the visit waits " +
           std::to_string(options.resume_grace) + "s for its page");
}

// The connection becomes the visit's, taking it from a page that has it.
void attach(Session* s, Connection* c, lws* wsi) {
  if (s->ws) {
    auto* before = static_cast<Connection*>(lws_wsi_user(s->ws));
    before->session = nullptr;
    tell_and_close(before, s->ws, "This visit is now open in another tab or window.", taken_over_code);
    log_line("session " + std::to_string(s->id) + ": taken over by a page from " + c->address);
  } else {
    log_line("session " + std::to_string(s->id) + ": its page came back from " + c->address);
  }
  lws_sul_cancel(&s->grace_timer);
  c->session = s;
  s->ws = wsi;
  s->compressed = c->compressed;
  s->out.clear();
  if (s->pty_paused && s->pty) {
    s->pty_paused = false;  // what held it back is dropped
    lws_rx_flow_control(s->pty, 1);
  }
  s->ws_paused = false;
  s->ping_due = false;
  s->closing_sent = false;  // a visit ended meanwhile: this page is told how
  s->token_due = true;
  s->heard_ms = uv_now(&loop);
  gate_admitted(wsi);
  lws_callback_on_writable(wsi);
  if (s->pty && s->running) repaint(s);
}

// A page presenting a token: back to its visit, or told that there is none.
void resume_session(Connection* c, lws* wsi) {
  std::string token = c->token;
  for (Session* s : sessions) {
    if (!s->token.empty() && same_token(s->token, token)) {
      attach(s, c, wsi);
      return;
    }
  }
  forget_past(ended_visits, std::time(nullptr));
  for (const EndedVisit& e : ended_visits) {
    if (same_token(e.token, token)) {
      tell_and_close(c, wsi, e.line, not_resumable_code);
      return;
    }
  }
  log_refusal(Refusal::unknown_visit, "a page coming back", address_key(c->address, options.ipv6_prefix),
              "a token of no visit here");
  tell_and_close(c, wsi,
                 "There is no visit here to come back to: it ended some time ago, or the server was restarted.",
                 not_resumable_code);
}

void open_session(Connection* c, lws* wsi) {
  std::string address = c->address;
  AddressKeys keys = address_keys(address, options.ipv6_prefix, options.ipv6_wide_prefix);
  Refusal kind{};
  std::string why = session_refusal(keys, kind);
  if (!why.empty()) {
    refuse(c, wsi, kind, why);
    return;
  }
  auto* s = new Session;
  s->id = next_id++;
  s->address = address;
  s->keys = keys;
  s->report_path = report_dir + "/report-" + std::to_string(s->id);
  std::string error;
  if (!start_visit(options.visit_program, visit_environment(address, s->report_path, std::getenv), s->child, error)) {
    delete s;
    log_line(error);
    refuse(c, wsi, Refusal::visit_not_started, "The application program could not be started. Please try again later.");
    return;
  }
  sessions.push_back(s);
  c->session = s;
  s->ws = wsi;
  s->compressed = c->compressed;
  if (options.resume_grace > 0) {
    s->token = new_token();
    s->token_due = !s->token.empty();
    if (s->token_due) lws_callback_on_writable(wsi);
  }
  gate_admitted(wsi);
  lws_sock_file_fd_type fd;
  fd.filefd = s->child.master;
  s->pty = lws_adopt_descriptor_vhost(internal, LWS_ADOPT_RAW_FILE_DESC, fd, "pty", nullptr);
  fd.filefd = s->child.pidfd;
  s->watch = lws_adopt_descriptor_vhost(internal, LWS_ADOPT_RAW_FILE_DESC, fd, "pty", nullptr);
  if (s->pty) lws_set_opaque_user_data(s->pty, s);
  if (s->watch) lws_set_opaque_user_data(s->watch, s);
  if (!s->watch) {
    // Without its pidfd the visit could never be reaped: end it here.
    log_line("session " + std::to_string(s->id) + ": cannot watch the visit");
    kill(-s->child.pid, SIGKILL);
    int status = 0;
    waitpid(s->child.pid, &status, 0);
    visit_ended(s, status);
    return;
  }
  s->last_key_ms = s->heard_ms = uv_now(&loop);
  schedule(&s->idle_timer, options.idle_seconds, idle_timer_fired);
  arm_ping_sweep();
  schedule(&s->length_timer, options.max_session_seconds, length_timer_fired);
  count_visit_started();
  log_line("session " + std::to_string(s->id) + " from " + address + " started (" + std::to_string(sessions.size()) +
           " at once)");
}

// The visitor's address: the peer, or the visitor a trusted proxy names.
std::string visitor_of(lws* wsi) {
  return visitor_address(gate_peer(wsi), header(wsi, WSI_TOKEN_X_FORWARDED_FOR), options.trusted_proxies);
}

// Refuses the request with status and text; its place in the waiting room
// is free at once.
int refuse_request(lws* wsi, unsigned status, const std::string& text) {
  answer_error(wsi, status, text);
  gate_admitted(wsi);
  return 1;
}

// Once a head has been parsed, the guard on the wire must have read it;
// when it has not, the library no longer reads through it (wire_guard.h):
// told once, and in the health answer.
bool guard_off = false;

void check_guard(lws* wsi) {
  if (guard_off || guard_saw(wsi)) return;
  guard_off = true;
  log_line(std::string("error: libwebsockets ") + lws_get_library_version() +
           " read a request past the gateway's guard on the wire, checked against release " + guard_checked_release +
           ": over-long heads and unmasked frames are no longer caught");
}

// A trusted proxy's request counts against the visitor it names; 0 to go
// on, else the request has been refused.
int name_visitor(lws* wsi) {
  std::string who = visitor_of(wsi);
  if (gate_name_visitor(wsi, who)) return 0;
  log_refusal(Refusal::address_waiting, "a connection", address_key(who, options.ipv6_prefix),
              std::to_string(options.max_waiting_per_address) + " connections are waiting from that address");
  return refuse_request(wsi, HTTP_STATUS_SERVICE_UNAVAILABLE, "Too many connections from your address.");
}

// A WebSocket is refused before it is one, its answer saying why: a
// session it could not open, or an Origin other than the page's.
int confirm_upgrade(lws* wsi) {
  gate_request(wsi);  // its head has come: not an idle connection to make way
  check_guard(wsi);
  if (header(wsi, WSI_TOKEN_GET_URI) != "/session")
    return refuse_request(wsi, HTTP_STATUS_NOT_FOUND, "There is no such page here.");
  if (name_visitor(wsi)) return 1;
  std::string who = visitor_of(wsi);
  std::string origin = header(wsi, WSI_TOKEN_ORIGIN);
  if (!origin_allowed(origin, header(wsi, WSI_TOKEN_HOST), options.origins, gate_on_loopback(wsi))) {
    log_refusal(Refusal::bad_origin, "a WebSocket", address_key(who, options.ipv6_prefix),
                "Origin '" + loggable(origin) + "' is not allowed");
    return refuse_request(wsi, HTTP_STATUS_FORBIDDEN, "Sessions open only from this site's own page.");
  }
  // A page coming back to its visit opens no new session: the caps, which
  // count its visit already, do not stop it.
  bool coming_back = !presented_token(header(wsi, WSI_TOKEN_PROTOCOL)).empty();
  Refusal kind{};
  std::string why;
  if (stop_requested) {
    kind = Refusal::shutting_down;
    why = "The server is shutting down. Please try again later.";
  } else if (!coming_back) {
    why = session_refusal(address_keys(who, options.ipv6_prefix, options.ipv6_wide_prefix), kind);
  }
  if (!why.empty()) {
    log_refusal(kind, "a visitor", address_key(who, options.ipv6_prefix), why);
    return refuse_request(wsi, HTTP_STATUS_SERVICE_UNAVAILABLE, why);
  }
  return 0;
}

// What a monitor reads: /healthz anywhere, /metrics on the operator's
// listener only. -2 when the request is for neither.
int answer_operator(lws* wsi, const char* uri) {
  std::string path = uri ? uri : "";
  bool figures_port = gate_on_figures(wsi);
  LiveFigures live;
  for (const Session* s : sessions) ++(s->ws ? live.connected : live.detached);
  live.waiting = gate_waiting();
  live.sessions_max = options.max_visitors;
  if (path == "/healthz") {
    std::string problem = guard_off ? "the guard on the wire is off: see the log"
                                    : health_problem(options.visit_program, inbox_path(), live, stop_requested);
    bool sent = problem.empty() ? answer_text(wsi, HTTP_STATUS_OK, "text/plain; charset=utf-8", "ok\n")
                                : answer_error(wsi, HTTP_STATUS_SERVICE_UNAVAILABLE, problem);
    return sent && !lws_http_transaction_completed(wsi) ? 0 : -1;
  }
  if (path == "/session" && !figures_port) {
    // Asked without an upgrade, what a WebSocket would be told now (nothing
    // when it would open): the page reads it when its WebSocket was refused
    // before it opened, as a browser tells the page nothing of that answer.
    Refusal kind{};
    std::string why = stop_requested ? "The server is shutting down. Please try again later."
                                     : session_refusal(address_keys(visitor_of(wsi), options.ipv6_prefix,
                                                                    options.ipv6_wide_prefix), kind);
    bool sent = answer_text(wsi, HTTP_STATUS_OK, "text/plain; charset=utf-8", why.empty() ? "" : why + "\n");
    return sent && !lws_http_transaction_completed(wsi) ? 0 : -1;
  }
  if (!figures_port) return -2;
  if (path == "/metrics") {
    bool sent = answer_text(wsi, HTTP_STATUS_OK, "text/plain; version=0.0.4; charset=utf-8",
                            figures_text(live, owed_mail(owed_folders())));
    return sent && !lws_http_transaction_completed(wsi) ? 0 : -1;
  }
  answer_error(wsi, HTTP_STATUS_NOT_FOUND, "Here: /metrics and /healthz.");
  return lws_http_transaction_completed(wsi) ? -1 : 0;
}

int send_to_visitor(lws* wsi, Connection* c) {
  if (c->refusal[0]) {
    if (c->refusal_sent) return 0;
    c->refusal_sent = true;
    // The message and the close reason both say why, for any client.
    std::size_t n = std::strlen(c->refusal);
    auto whole = long_lines.find(wsi);
    if (whole != long_lines.end()) {
      send_text(wsi, whole->second.data(), std::min(whole->second.size(), out_chunk));
      long_lines.erase(whole);
    } else {
      send_text(wsi, c->refusal, n);
    }
    return close_visitor(wsi, static_cast<lws_close_status>(c->refusal_code), c->refusal, n);
  }
  Session* s = c->session;
  if (!s) return -1;
  if (s->token_due || s->pong_due) {
    std::string line = s->token_due ? "#token " + s->token + " " + std::to_string(options.resume_grace) + " " +
                                          std::to_string(s->keys_taken)
                                    : "#pong";
    if (s->token_due) s->token_due = false;
    else s->pong_due = false;
    if (send_text(wsi, line.data(), line.size()) < static_cast<int>(line.size())) return -1;
    lws_callback_on_writable(wsi);
    return 0;
  }
  if (s->ping_due) {
    s->ping_due = false;
    // A byte of payload: the library tells of no pong that comes back empty.
    text_room[LWS_PRE] = 'p';
    if (lws_write(wsi, text_room.data() + LWS_PRE, 1, LWS_WRITE_PING) < 1) return -1;
    lws_callback_on_writable(wsi);
    return 0;
  }
  if (!s->out.empty()) {
    if (!send_screen_piece(s)) return -1;
    if (!s->out.empty() || (!s->running && !s->pty)) lws_callback_on_writable(wsi);
    return 0;
  }
  if (s->running || s->pty) return 0;
  if (!s->closing_sent) {
    s->closing_sent = true;
    std::size_t n = std::min(s->closing_line.size(), out_chunk);
    if (send_text(wsi, s->closing_line.data(), n) < static_cast<int>(n)) return -1;
    lws_callback_on_writable(wsi);
    return 0;
  }
  const char reason[] = "The visit has ended.";
  return close_visitor(wsi, LWS_CLOSE_STATUS_NORMAL, reason, sizeof reason - 1);
}

int receive_keys(lws* wsi, Connection* c, const void* in, std::size_t len) {
  // Past the cap, what still comes is dropped untold until the close.
  if (c->over_cap) return 0;
  if (lws_is_first_fragment(wsi)) c->message_bytes = 0;
  c->message_bytes += len;
  if (c->message_bytes > static_cast<std::size_t>(options.max_message)) {
    // Nothing more is read from this visitor: the library would go on
    // inflating the rest of the message, at a cost of its own choosing.
    // The visit is hung up now, not when the close has been answered.
    c->over_cap = true;
    lws_rx_flow_control(wsi, 0);
    if (c->session) hang_up(c->session, true);
    log_refusal(Refusal::message_too_large, "a message", address_key(c->address, options.ipv6_prefix),
                "over " + std::to_string(options.max_message) + " bytes; session closed");
    const char reason[] = "Message too large.";
    return close_visitor(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE, reason, sizeof reason - 1);
  }
  Session* s = c->session;
  if (!s) return 0;
  if (!lws_frame_is_binary(wsi)) {
    // The page's own messages: only "#ping", answered at once.
    s->heard_ms = uv_now(&loop);
    if (len == 5 && std::memcmp(in, "#ping", 5) == 0 && lws_is_final_fragment(wsi)) {
      s->pong_due = true;
      lws_callback_on_writable(wsi);
    }
    return 0;
  }
  if (!s->running || s->hung_up) return 0;
  s->in.append(static_cast<const char*>(in), len);
  s->keys_taken += len;
  s->last_key_ms = s->heard_ms = uv_now(&loop);
  write_keys(s);
  return 0;
}

// ---- libwebsockets' callbacks ----

int web_callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t len) {
  auto* c = static_cast<Connection*>(user);
  switch (reason) {
    case LWS_CALLBACK_HTTP: {
      gate_request(wsi);
      check_guard(wsi);
      if (!gate_on_figures(wsi) && name_visitor(wsi)) return -1;
      int done = answer_operator(wsi, static_cast<const char*>(in));
      if (done != -2) {
        if (done == 0) gate_answered(wsi);
        return done;
      }
      return answer_page_request(wsi, c->transfer, page, static_cast<const char*>(in));
    }
    case LWS_CALLBACK_HTTP_WRITEABLE: {
      if (!c) return 0;
      bool finished = false;
      int done = send_page_piece(wsi, c->transfer, finished);
      if (finished && done == 0) gate_answered(wsi);  // the next request's turn
      return done;
    }
    case LWS_CALLBACK_WSI_DESTROY:
      gate_forget(wsi);
      long_lines.erase(wsi);
      return 0;
    case LWS_CALLBACK_HTTP_CONFIRM_UPGRADE:
      return confirm_upgrade(wsi);
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
      std::snprintf(c->address, sizeof c->address, "%s", visitor_of(wsi).c_str());
      std::snprintf(c->token, sizeof c->token, "%s", presented_token(header(wsi, WSI_TOKEN_PROTOCOL)).c_str());
      return 0;
    case LWS_CALLBACK_CONFIRM_EXTENSION_OKAY:
      return deflate_offer_bounded(header(wsi, WSI_TOKEN_EXTENSIONS)) ? 0 : 1;
    case LWS_CALLBACK_ADD_HEADERS: {
      auto* answer = static_cast<lws_process_html_args*>(in);
      char* end = answer->p + answer->max_len;
      char* p = amend_deflate_answer(answer->p, end);
      answer->max_len -= static_cast<int>(p - answer->p);
      answer->p = p;
      return 0;
    }
    case LWS_CALLBACK_ESTABLISHED:
      // Where the screen goes compressed, it goes with the windows the
      // handshake named (the library would take 32 kB each way). Both are
      // set: the library takes its compressor's from the client's on a
      // vhost without a listening port of its own, as this one is.
      c->compressed =
          lws_set_extension_option(wsi, "permessage-deflate", "server_max_window_bits", deflate_window_bits) == 0;
      lws_set_extension_option(wsi, "permessage-deflate", "client_max_window_bits", deflate_window_bits);
      lws_set_extension_option(wsi, "permessage-deflate", "mem_level", deflate_mem_level);
      lws_set_extension_option(wsi, "permessage-deflate", "compression_level", deflate_level);
      if (stop_requested) {
        refuse(c, wsi, Refusal::shutting_down, "The server is shutting down. Please try again later.");
        return 0;
      }
      guard_websocket(wsi);
      if (c->token[0]) resume_session(c, wsi);
      else open_session(c, wsi);
      return 0;
    case LWS_CALLBACK_RECEIVE:
      return receive_keys(wsi, c, in, len);
    case LWS_CALLBACK_RECEIVE_PONG:
      if (c->session) c->session->heard_ms = uv_now(&loop);
      return 0;
    case LWS_CALLBACK_SERVER_WRITEABLE:
      return send_to_visitor(wsi, c);
    case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE:
      // 1000 is the page's own close: its visitor leaves (the page closes so
      // when it is hidden for good); any other close may be a page that
      // comes back.
      c->leaving = len >= 2 && ((static_cast<const unsigned char*>(in)[0] << 8) |
                                static_cast<const unsigned char*>(in)[1]) == LWS_CLOSE_STATUS_NORMAL;
      return 0;
    case LWS_CALLBACK_CLOSED:
      if (Session* s = c->session) {
        c->session = nullptr;
        s->ws = nullptr;
        s->out.clear();
        if (!s->token.empty() && s->running && !s->hung_up && !c->leaving) {
          detach(s);
        } else {
          hang_up(s, true);
          finish_if_done(s);
        }
      }
      return 0;
    default:
      return lws_callback_http_dummy(wsi, reason, user, in, len);
  }
}

int pty_callback(lws* wsi, lws_callback_reasons reason, void*, void*, std::size_t) {
  auto* s = static_cast<Session*>(lws_get_opaque_user_data(wsi));
  switch (reason) {
    case LWS_CALLBACK_RAW_RX_FILE:
      if (!s) return 0;
      if (wsi == s->pty) {
        bool ended = false;
        read_screen(s, ended);
        if (ended) {
          lws_set_opaque_user_data(wsi, nullptr);
          s->pty = nullptr;
          if (s->ws) lws_callback_on_writable(s->ws);
          finish_if_done(s);
          return -1;
        }
      } else if (wsi == s->watch) {
        int status = 0;
        if (waitpid(s->child.pid, &status, WNOHANG) != s->child.pid) return 0;
        lws_set_opaque_user_data(wsi, nullptr);
        s->watch = nullptr;
        visit_ended(s, status);
        finish_if_done(s);
        return -1;
      }
      return 0;
    case LWS_CALLBACK_RAW_WRITEABLE_FILE:
      if (s && wsi == s->pty) write_keys(s);
      return 0;
    case LWS_CALLBACK_RAW_CLOSE_FILE:
      if (s) {
        if (wsi == s->pty) s->pty = nullptr;
        if (wsi == s->watch) s->watch = nullptr;
        finish_if_done(s);
      }
      return 0;
    default:
      return 0;
  }
}

const lws_extension extensions[] = {
    {"permessage-deflate", lws_extension_callback_pm_deflate, "permessage-deflate; client_max_window_bits"},
    {nullptr, nullptr, nullptr},
};

// What a browser may reach: the page and the session's WebSocket.
const lws_protocols serving_protocols[] = {
    {"quorvane", web_callback, sizeof(Connection), 4096, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};
// The gateway's own descriptors (the visits' terminals and pidfds, the
// listening sockets), on a vhost that listens on nothing: no WebSocket or
// request can ever be bound to these.
const lws_protocols internal_protocols[] = {
    {"pty", pty_callback, 0, 0, 0, nullptr, 0},
    {"listener", gate_callback, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

// SIGTERM and SIGINT through the loop's own watchers: the handler libuv
// runs is an ordinary callback on the loop, free to call anything.
uv_signal_t stop_signals[2];
bool signals_watched = false;

void on_stop_signal(uv_signal_t*, int) {
  stop_requested = 1;
}

void watch_stop_signals() {
  const int which[] = {SIGTERM, SIGINT};
  for (int i = 0; i < 2; ++i) {
    uv_signal_init(&loop, &stop_signals[i]);
    uv_signal_start(&stop_signals[i], on_stop_signal, which[i]);
  }
  signals_watched = true;
}

void emit_library_log(int level, const char* line) {
  log_library(level == LLL_ERR, line);
}

// The context's handles close through the loop, which then ends.
void close_loop() {
  if (context) lws_context_destroy(context);
  context = nullptr;
  if (signals_watched)
    for (auto& watcher : stop_signals) uv_close(reinterpret_cast<uv_handle_t*>(&watcher), nullptr);
  signals_watched = false;
  uv_run(&loop, UV_RUN_DEFAULT);
  uv_loop_close(&loop);
}

// ---- the steps of a run ----

// The page, the visit program, the listening sockets (the visitors' and the
// operator's) and the reports' directory; false, logged, when any of them
// cannot be had, with nothing left behind.
bool open_resources(std::vector<Listener>& listeners) {
  std::string error;
  if (!load_page_files(options.page_dir, page, error)) {
    log_line(error);
    return false;
  }
  if (access(options.visit_program.c_str(), X_OK) != 0) {
    log_line("cannot run the visit program " + options.visit_program + ": " + std::strerror(errno));
    return false;
  }
  if (!open_listeners(options.listen_host, options.listen_port, listeners, error)) {
    log_line(error);
    return false;
  }
  if (!options.figures_listen.empty()) {
    std::string host;
    int port = 0;
    std::vector<Listener> figures;
    split_listen_address(options.figures_listen, host, port);
    if (!open_listeners(host, port, figures, error)) {
      log_line(error + " (--metrics)");
      remove_socket_files(listeners);
      return false;
    }
    for (Listener& l : figures) l.figures = true;
    listeners.insert(listeners.end(), figures.begin(), figures.end());
  }
  // Each visit's report goes to a file in a directory only the gateway uses.
  const char* tmp = std::getenv("TMPDIR");
  if (!open_report_dir(tmp && *tmp ? tmp : "/tmp", report_dir, error)) {
    log_line(error);
    remove_socket_files(listeners);
    return false;
  }
  return true;
}

// Sets the descriptor limit to the room the sessions and the waiting
// connections need; the descriptors that may then be open, and a warning
// when fewer connections may wait than asked.
long fit_descriptors(std::string& warning) {
  // Each visitor takes three descriptors (WebSocket, terminal, pidfd), and
  // each connection waiting to become a session one: room for the most of
  // both at once, within the hard limit.
  long for_sessions = options.max_visitors * 4L + 256;
  unsigned fd_room = static_cast<unsigned>(std::max(1024L, for_sessions + options.max_waiting));
  // The soft limit is set to that room, up or down: libwebsockets keeps a
  // table of every descriptor the limit allows, looked up directly, but
  // searched from end to end on each event when it is told of fewer
  // descriptors than the limit allows.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != fd_room) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, fd_room);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  // Below that, the sessions keep their room and fewer connections wait.
  long spare = getrlimit(RLIMIT_NOFILE, &files) == 0 ? static_cast<long>(files.rlim_cur) : 1024;
  long for_waiting = spare - for_sessions;
  if (for_waiting < options.max_waiting) {
    options.max_waiting = static_cast<int>(std::max(8L, for_waiting));
    options.max_waiting_per_address = std::min(options.max_waiting_per_address, options.max_waiting);
    warning = "warning: only " + std::to_string(spare) +
              " descriptors may be open: --max-waiting lowered to " + std::to_string(options.max_waiting);
  }
  return spare;
}

// The loop, the library's context on it with its two vhosts, and the
// listeners joined to it; false and error set when any of it fails.
bool start_loop(const std::vector<Listener>& listeners, long descriptors, std::string& error) {
  signal(SIGPIPE, SIG_IGN);
  lws_set_log_level(LLL_ERR | LLL_WARN, emit_library_log);
  lws_context_creation_info info{};
  info.options = LWS_SERVER_OPTION_EXPLICIT_VHOSTS;
  info.server_string = "quorvane-web";
  info.fd_limit_per_thread = static_cast<unsigned>(descriptors);
  // Room for the headers of every connection that may wait at once: none
  // is held back by the library for want of it.
  info.max_http_header_pool2 = static_cast<unsigned>(options.max_waiting + 8);
  // More room for a head than the gateway's own limits allow (wire.h): an
  // over-long one is answered 414 or 431, not dropped by the library.
  info.max_http_header_data2 = static_cast<unsigned>(largest_head + 1024);
  // libwebsockets' own loop would poll() every descriptor on each wake.
  info.options |= LWS_SERVER_OPTION_LIBUV;
  uv_loop_init(&loop);
  watch_stop_signals();
  void* loops[] = {&loop};
  info.foreign_loops = loops;
  context = lws_create_context(&info);
  if (context) {
    // The gateway accepts its connections itself (gate.h) and hands them to
    // this vhost, which listens on nothing.
    lws_context_creation_info served{};
    served.port = CONTEXT_PORT_NO_LISTEN_SERVER;
    served.protocols = serving_protocols;
    served.vhost_name = "quorvane-web";
    served.retry_and_idle_policy = &no_library_pings;
    served.extensions = extensions;
    vhost = lws_create_vhost(context, &served);
    lws_context_creation_info own{};
    own.port = CONTEXT_PORT_NO_LISTEN;
    own.protocols = internal_protocols;
    own.vhost_name = "quorvane-web-internal";
    internal = lws_create_vhost(context, &own);
  }
  if (!vhost || !internal) error = "cannot start the web server";
  return vhost && internal && gate_open(context, vhost, internal, listeners, options, error);
}

// The log's first lines: where it serves and with what settings.
void tell_start(const std::vector<Listener>& listeners, const std::string& warning) {
  std::vector<Listener> visitors, figures;
  for (const Listener& l : listeners) (l.figures ? figures : visitors).push_back(l);
  WebOptions shown = options;
  if (!visitors.front().unix_socket)
    shown.listen_port = std::stoi(visitors.front().address.substr(visitors.front().address.rfind(':') + 1));
  log_line("serving on " + listener_names(visitors) + "; " + describe_options(shown));
  if (!figures.empty()) log_line("figures and health for the operator on " + listener_names(figures));
  if (!warning.empty()) log_line(warning);
  bool off_loopback = std::any_of(visitors.begin(), visitors.end(), [](const Listener& l) { return !l.loopback; });
  if (off_loopback && options.origins.empty())
    log_line("warning: listening beyond loopback with no --allow-origin: sessions open from any page whose Origin "
             "matches the Host it sends, a name an attacker's DNS can point here; name the site's own with "
             "--allow-origin");
}

// Hangs up every visit and waits briefly for them to end; kills the rest.
void stop_sessions() {
  gate_shut();
  log_line("stopping: hanging up " + std::to_string(sessions.size()) + " visits");
  for (Session* s : sessions) {
    s->cause = s->ws || s->token.empty() ? EndCause::shutdown : EndCause::switched_off;
    hang_up(s, false);
  }
  std::time_t deadline = std::time(nullptr) + shutdown_wait_seconds;
  schedule(&shutdown_timer, shutdown_wait_seconds, [](lws_sorted_usec_list_t*) {});
  while (!sessions.empty() && std::time(nullptr) < deadline) uv_run(&loop, UV_RUN_ONCE);
  lws_sul_cancel(&shutdown_timer);
  lws_sul_cancel(&ping_timer);
  for (Session* s : sessions) {
    if (s->running) {
      kill(-s->child.pid, SIGKILL);
      waitpid(s->child.pid, nullptr, 0);
    }
  }
}

// Where the ended visits are kept over a restart: in the gateway's home,
// its state directory under the unit; "" without one.
std::string ended_visits_file() {
  const char* home = std::getenv("HOME");
  return home && *home == '/' ? std::string(home) + "/.quorvane-web-ended" : "";
}

// The loop closed, what is left of the sessions, the reports' directory
// and the Unix sockets' files removed.
void close_everything(const std::vector<Listener>& listeners) {
  close_loop();
  for (Session* s : sessions) {
    unlink(s->report_path.c_str());
    delete s;
  }
  sessions.clear();
  close_report_dir(report_dir);
  remove_socket_files(listeners);
}

}  // namespace

// ---- start and stop ----

int run_gateway(const WebOptions& given) {
  options = given;
  std::vector<Listener> listeners;
  if (!open_resources(listeners)) return 1;
  std::string warning, error;
  long descriptors = fit_descriptors(warning);
  if (!start_loop(listeners, descriptors, error)) {
    log_line(error.empty() ? "cannot start the web server" : error);
    close_everything(listeners);
    return 1;
  }
  tell_start(listeners, warning);
  std::string kept = ended_visits_file();
  if (!kept.empty()) ended_visits = load_ended_visits(kept, std::time(nullptr));
  start_sweeps(&loop, options.visit_program);
  while (!stop_requested) uv_run(&loop, UV_RUN_ONCE);
  stop_sweeps();
  stop_sessions();
  forget_past(ended_visits, std::time(nullptr));
  if (!kept.empty() && !ended_visits.empty() && !save_ended_visits(kept, ended_visits, std::time(nullptr)))
    log_line("cannot keep the ended visits' lines in " + kept + ": " + std::strerror(errno));
  close_everything(listeners);
  return 0;
}
