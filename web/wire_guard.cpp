// The stand-in for recv() and what it does with a verdict.

#include "wire_guard.h"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "http.h"
#include "log.h"
#include "wire.h"

namespace {

struct Guarded {
  WireWatch watch;
  bool read = false;      // the library has read through recv() here
  lws* wsi = nullptr;
  std::string key;
  bool draining = false;  // answered; what comes now is read and dropped
};

std::unordered_map<int, Guarded> guarded;
std::unordered_map<lws*, int> guarded_fd;

ssize_t real_recv(int fd, void* buffer, std::size_t n, int flags) {
  return syscall(SYS_recvfrom, fd, buffer, n, flags, nullptr, nullptr);
}

// Reads and drops what has come: 0 once the visitor has closed, else
// "nothing to read" for the library.
ssize_t drain(int fd) {
  char sink[4096];
  for (;;) {
    ssize_t n = real_recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    return -1;  // EAGAIN: the library waits for more; else the error
  }
}

// Answers an over-long head with status and goes on only draining: the
// visitor reads the answer before the connection closes.
void answer_and_drain(int fd, Guarded& g, unsigned status, const char* reason, const char* text) {
  std::string answer = raw_error_answer(status, reason, text);
  (void)!send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  shutdown(fd, SHUT_WR);
  g.draining = true;
  log_refusal(Refusal::over_long_head, "a request", g.key, std::string(text));
}

}  // namespace

void guard_connection(int fd, const std::string& key) {
  Guarded g;
  g.key = key;
  guarded[fd] = g;
}

void guard_owner(int fd, lws* wsi) {
  auto it = guarded.find(fd);
  if (it == guarded.end()) return;
  if (!wsi) {
    guarded.erase(it);
    return;
  }
  it->second.wsi = wsi;
  guarded_fd[wsi] = fd;
}

void guard_websocket(lws* wsi) {
  auto f = guarded_fd.find(wsi);
  if (f == guarded_fd.end()) return;
  auto it = guarded.find(f->second);
  if (it != guarded.end() && !it->second.watch.frames) {
    it->second.watch = WireWatch{};
    it->second.watch.frames = true;
  }
}

void unguard(lws* wsi) {
  auto f = guarded_fd.find(wsi);
  if (f == guarded_fd.end()) return;
  auto it = guarded.find(f->second);
  if (it != guarded.end() && it->second.wsi == wsi) guarded.erase(it);
  guarded_fd.erase(f);
}

bool guard_saw(lws* wsi) {
  auto f = guarded_fd.find(wsi);
  if (f == guarded_fd.end()) return true;  // not a visitor's connection
  auto it = guarded.find(f->second);
  return it == guarded.end() || it->second.read;
}

// The library reads every visitor's socket through recv(); this one, found
// before the C library's, looks at the bytes first.
extern "C" ssize_t recv(int fd, void* buffer, std::size_t n, int flags) {
  auto it = guarded.find(fd);
  if (it == guarded.end() || (flags & MSG_PEEK)) return real_recv(fd, buffer, n, flags);
  Guarded& g = it->second;
  if (g.draining) return drain(fd);
  ssize_t got = real_recv(fd, buffer, n, flags);
  if (got <= 0) return got;
  g.read = true;
  switch (watch_wire(g.watch, static_cast<const unsigned char*>(buffer), static_cast<std::size_t>(got))) {
    case WireVerdict::fine:
      return got;
    case WireVerdict::uri_too_long:
      answer_and_drain(fd, g, 414, "URI Too Long", "The address asked for is too long.");
      return drain(fd);
    case WireVerdict::head_too_large:
      answer_and_drain(fd, g, 431, "Request Header Fields Too Large", "The request's headers are too large.");
      return drain(fd);
    case WireVerdict::unmasked_frame:
      log_refusal(Refusal::unmasked_frame, "a WebSocket", g.key, "a frame came without the mask a browser puts on each");
      errno = ECONNRESET;
      return -1;
  }
  return got;
}
