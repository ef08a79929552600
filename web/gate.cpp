// Accepting connections and their deadlines.

#include "gate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "address.h"
#include "admission.h"
#include "log.h"
#include "wire_guard.h"

namespace {

constexpr int accepts_per_wakeup = 512;  // then the loop serves the others

struct Waiting {
  std::string peer;    // its address, or "unix"
  std::string key;     // what the caps count it under
  bool exempt = false; // from a trusted proxy
  long long deadline = 0;
  bool told = false;   // its lateness has been logged (or counted)
  bool answered = false;  // kept open after an answer, for another request
};

WebOptions settings;
lws_context* loop = nullptr;
lws_vhost* served = nullptr;
std::vector<lws*> listening;
std::unordered_map<lws*, Waiting> waiting;
// One descriptor kept open to be given up when accept finds none left: the
// connection is then taken and closed at once rather than left to fill the
// queue.
int spare_fd = -1;
lws_sorted_usec_list_t sweep_timer{};

void sweep(lws_sorted_usec_list_t*);

// The sweep runs once a second while it has work: connections waiting
// for their request's deadline, or a minute of refusals to sum up. With
// neither the gateway does not wake. Armed only when not already due, so
// that a stream of arrivals cannot keep putting it off.
void arm_sweep() {
  if (loop && lws_dll2_is_detached(&sweep_timer.list)) lws_sul_schedule(loop, 0, &sweep_timer, sweep, LWS_US_PER_SEC);
}

std::string peer_text(const sockaddr_storage& sa) {
  char text[INET6_ADDRSTRLEN] = "";
  if (sa.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(sa).sin6_addr, text, sizeof text);
  else if (sa.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(sa).sin_addr, text, sizeof text);
  else if (sa.ss_family == AF_UNIX)
    return "unix";
  return canonical_address(text);
}

void take(int fd, const sockaddr_storage& sa) {
  std::string peer = peer_text(sa);
  bool exempt = is_trusted_proxy(peer, settings.trusted_proxies);
  std::string key = address_key(peer, settings.ipv6_prefix);
  switch (admit_connection(key, exempt)) {
    case Admission::all_busy:
      close(fd);
      log_refusal("a connection", key, std::to_string(settings.max_waiting) + " connections are waiting in all");
      return;
    case Admission::address_busy:
      close(fd);
      log_refusal("a connection", key,
                  std::to_string(settings.max_waiting_per_address) + " connections are waiting from that address");
      return;
    case Admission::admitted:
      break;
  }
  // Each write goes out at once: a screen sent in two messages would
  // otherwise wait with its second for the browser's delayed
  // acknowledgement of the first (up to 40 ms).
  if (sa.ss_family == AF_INET || sa.ss_family == AF_INET6) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  guard_connection(fd, key);
  lws* wsi = lws_adopt_socket_vhost(served, fd);  // closes fd when it fails
  guard_owner(fd, wsi);
  if (!wsi) {
    release_connection(key, exempt);
    return;
  }
  waiting[wsi] = Waiting{peer, key, exempt, monotonic_seconds() + settings.request_seconds, false, false};
  arm_sweep();
}

void accept_from(int listen_fd) {
  for (int i = 0; i < accepts_per_wakeup; ++i) {
    sockaddr_storage sa{};
    socklen_t length = sizeof sa;
    int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&sa), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      take(fd, sa);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if ((errno == EMFILE || errno == ENFILE) && spare_fd >= 0) {
      close(spare_fd);
      fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&sa), &length, SOCK_CLOEXEC);
      if (fd >= 0) {
        close(fd);
        log_refusal("a connection", peer_text(sa), "no descriptor is left");
      }
      spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    return;
  }
}

void sweep(lws_sorted_usec_list_t*) {
  long long now = monotonic_seconds();
  for (auto& [wsi, w] : waiting) {
    if (now < w.deadline) continue;
    // Asked again each second: the library may have set a timeout of its
    // own over the first request.
    lws_set_timeout(wsi, static_cast<pending_timeout>(1), LWS_TO_KILL_ASYNC);
    if (!w.told && !w.answered)
      log_refusal("a slow connection", w.key,
                  "closed, no whole request within " + std::to_string(settings.request_seconds) + "s");
    w.told = true;
  }
  log_summaries();
  if (!waiting.empty() || summaries_pending()) arm_sweep();
}

}  // namespace

int gate_callback(lws* wsi, lws_callback_reasons reason, void*, void*, std::size_t) {
  if (reason == LWS_CALLBACK_RAW_RX_FILE) accept_from(lws_get_socket_fd(wsi));
  return 0;
}

bool gate_open(lws_context* context, lws_vhost* serving, lws_vhost* internal, const std::vector<Listener>& listeners,
               const WebOptions& options, std::string& error) {
  settings = options;
  loop = context;
  served = serving;
  reset_admission(AdmissionCaps{options.max_waiting, options.max_waiting_per_address});
  spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  for (const auto& l : listeners) {
    lws_sock_file_fd_type fd;
    fd.filefd = l.fd;
    lws* wsi = lws_adopt_descriptor_vhost(internal, LWS_ADOPT_RAW_FILE_DESC, fd, "listener", nullptr);
    if (!wsi) {
      error = "cannot watch the listening socket on " + l.address;
      return false;
    }
    listening.push_back(wsi);
  }
  set_summary_waker(arm_sweep);
  return true;
}

void gate_deadline(lws* wsi, int seconds, bool between_requests) {
  auto it = waiting.find(wsi);
  if (it == waiting.end() || it->second.told) return;
  it->second.deadline = monotonic_seconds() + seconds;
  it->second.answered = between_requests;
}

void gate_admitted(lws* wsi) {
  auto it = waiting.find(wsi);
  if (it == waiting.end()) return;
  release_connection(it->second.key, it->second.exempt);
  waiting.erase(it);
}

void gate_forget(lws* wsi) {
  gate_admitted(wsi);
  unguard(wsi);
}

std::string gate_peer(lws* wsi) {
  auto it = waiting.find(wsi);
  return it == waiting.end() ? "" : it->second.peer;
}

void gate_shut() {
  set_summary_waker(nullptr);
  lws_sul_cancel(&sweep_timer);
  for (lws* wsi : listening) lws_set_timeout(wsi, static_cast<pending_timeout>(1), LWS_TO_KILL_ASYNC);
  listening.clear();
  if (spare_fd >= 0) close(spare_fd);
  spare_fd = -1;
}
