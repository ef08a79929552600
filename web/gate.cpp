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
#include "log.h"
#include "wire_guard.h"

namespace {

constexpr int accepts_per_wakeup = 512;  // then the loop serves the others
constexpr int most_figures_readers = 8;  // at once on the operator's listener

enum class Stage { reading, answering, idle };

struct Waiting {
  std::string peer;    // its address, or "unix"
  AddressKeys keys;    // what the caps count it under
  bool exempt = false; // from a trusted proxy that has not named its visitor yet
  bool loopback = false;
  bool figures = false;
  long long accepted = 0;
  Stage stage = Stage::reading;
  bool told = false;   // its lateness has been logged (or counted)
};

WebOptions settings;
lws_context* loop = nullptr;
lws_vhost* served = nullptr;
std::vector<lws*> listening;
std::unordered_map<lws*, Listener> listener_of;
std::unordered_map<lws*, Waiting> waiting;
int figures_readers = 0;
// One descriptor kept open to be given up when accept finds none left: the
// connection is then taken and closed at once rather than left to fill the
// queue.
int spare_fd = -1;
lws_sorted_usec_list_t sweep_timer{};

void sweep(lws_sorted_usec_list_t*);

// The sweep runs once a second while it has work: connections waiting
// for their deadline, or a minute of refusals to sum up. With neither the
// gateway does not wake. Armed only when not already due, so that a stream
// of arrivals cannot keep putting it off.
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

void close_async(lws* wsi) {
  lws_set_timeout(wsi, static_cast<pending_timeout>(1), LWS_TO_KILL_ASYNC);
}

// Closes a connection that may be between requests: the library sets a
// timeout of its own at each new request, over the one that would close
// it, so its socket is shut as well, which the library sees at once.
void close_connection(lws* wsi) {
  shutdown(lws_get_socket_fd(wsi), SHUT_RDWR);
  close_async(wsi);
}

void forget_waiting(std::unordered_map<lws*, Waiting>::iterator it) {
  if (it->second.figures)
    --figures_readers;
  else
    release_connection(it->second.keys, it->second.exempt);
  waiting.erase(it);
}

// When the room is full, a connection kept open between requests makes
// way: the one whose address holds the most, the oldest of those. Its
// place is free at once. False when none is idle.
bool close_an_idle_one() {
  auto chosen = waiting.end();
  int chosen_holds = -1;
  for (auto it = waiting.begin(); it != waiting.end(); ++it) {
    const Waiting& w = it->second;
    if (w.stage != Stage::idle || w.figures) continue;
    int holds = w.exempt ? 0 : connections_under(w.keys.wide.empty() ? w.keys.narrow : w.keys.wide);
    if (holds > chosen_holds || (holds == chosen_holds && w.accepted < chosen->second.accepted)) {
      chosen = it;
      chosen_holds = holds;
    }
  }
  if (chosen == waiting.end()) return false;
  close_connection(chosen->first);
  forget_waiting(chosen);
  return true;
}

// Counts the connection in, making way when the room is full; false when
// it is refused (then logged and closed).
bool admit(int fd, const std::string& peer, const AddressKeys& keys, bool exempt) {
  Admission verdict = admit_connection(keys, exempt);
  if (verdict == Admission::all_busy && close_an_idle_one()) verdict = admit_connection(keys, exempt);
  switch (verdict) {
    case Admission::all_busy:
      close(fd);
      log_refusal(Refusal::room_full, "a connection", keys.narrow.empty() ? peer : keys.narrow,
                  std::to_string(settings.max_waiting) + " connections are waiting in all");
      return false;
    case Admission::address_busy:
      close(fd);
      log_refusal(Refusal::address_waiting, "a connection", keys.narrow,
                  std::to_string(settings.max_waiting_per_address) + " connections are waiting from that address");
      return false;
    case Admission::admitted:
      break;
  }
  return true;
}

void take(int fd, const sockaddr_storage& sa, const Listener& from) {
  std::string peer = peer_text(sa);
  Waiting w;
  w.peer = peer;
  w.loopback = from.loopback;
  w.figures = from.figures;
  w.accepted = monotonic_seconds();
  if (from.figures) {
    if (figures_readers >= most_figures_readers) {
      close(fd);
      return;
    }
    ++figures_readers;
  } else {
    w.exempt = is_trusted_proxy(peer, settings.trusted_proxies);
    w.keys = address_keys(peer, settings.ipv6_prefix, settings.ipv6_wide_prefix);
    if (!admit(fd, peer, w.keys, w.exempt)) return;
  }
  // Each write goes out at once: a screen sent in two messages would
  // otherwise wait with its second for the browser's delayed
  // acknowledgement of the first (up to 40 ms).
  if (sa.ss_family == AF_INET || sa.ss_family == AF_INET6) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  guard_connection(fd, w.keys.narrow.empty() ? peer : w.keys.narrow);
  lws* wsi = lws_adopt_socket_vhost(served, fd);  // closes fd when it fails
  guard_owner(fd, wsi);
  if (!wsi) {
    if (w.figures)
      --figures_readers;
    else
      release_connection(w.keys, w.exempt);
    return;
  }
  waiting[wsi] = w;
  arm_sweep();
}

void accept_from(int listen_fd, const Listener& from) {
  for (int i = 0; i < accepts_per_wakeup; ++i) {
    sockaddr_storage sa{};
    socklen_t length = sizeof sa;
    int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&sa), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      take(fd, sa, from);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if ((errno == EMFILE || errno == ENFILE) && spare_fd >= 0) {
      close(spare_fd);
      fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&sa), &length, SOCK_CLOEXEC);
      if (fd >= 0) {
        close(fd);
        log_refusal(Refusal::no_descriptor, "a connection", peer_text(sa), "no descriptor is left");
      }
      spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    return;
  }
}

void sweep(lws_sorted_usec_list_t*) {
  long long now = monotonic_seconds();
  for (auto& [wsi, w] : waiting) {
    long long due = w.accepted + (w.stage == Stage::answering ? answer_seconds : settings.request_seconds);
    if (now < due) continue;
    close_connection(wsi);
    if (!w.told && w.stage == Stage::reading && !w.figures)
      log_refusal(Refusal::slow_request, "a slow connection", w.keys.narrow.empty() ? w.peer : w.keys.narrow,
                  "closed, no whole request within " + std::to_string(settings.request_seconds) + "s");
    w.told = true;
  }
  log_summaries();
  if (!waiting.empty() || summaries_pending()) arm_sweep();
}

}  // namespace

int gate_callback(lws* wsi, lws_callback_reasons reason, void*, void*, std::size_t) {
  if (reason != LWS_CALLBACK_RAW_RX_FILE) return 0;
  auto it = listener_of.find(wsi);
  if (it != listener_of.end()) accept_from(lws_get_socket_fd(wsi), it->second);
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
    listener_of[wsi] = l;
  }
  set_summary_waker(arm_sweep);
  return true;
}

void gate_request(lws* wsi) {
  auto it = waiting.find(wsi);
  if (it != waiting.end() && !it->second.told) it->second.stage = Stage::answering;
}

void gate_answered(lws* wsi) {
  auto it = waiting.find(wsi);
  if (it != waiting.end()) it->second.stage = Stage::idle;
}

bool gate_name_visitor(lws* wsi, const std::string& visitor) {
  auto it = waiting.find(wsi);
  if (it == waiting.end() || it->second.figures) return true;
  Waiting& w = it->second;
  AddressKeys keys = address_keys(visitor, settings.ipv6_prefix, settings.ipv6_wide_prefix);
  if (keys.narrow == w.keys.narrow && keys.wide == w.keys.wide && !w.exempt) return true;
  if (move_connection(w.keys, w.exempt, keys) != Admission::admitted) return false;
  w.keys = keys;
  w.exempt = false;
  return true;
}

void gate_admitted(lws* wsi) {
  auto it = waiting.find(wsi);
  if (it != waiting.end()) forget_waiting(it);
}

void gate_forget(lws* wsi) {
  gate_admitted(wsi);
  unguard(wsi);
}

std::string gate_peer(lws* wsi) {
  auto it = waiting.find(wsi);
  return it == waiting.end() ? "" : it->second.peer;
}

bool gate_on_loopback(lws* wsi) {
  auto it = waiting.find(wsi);
  return it != waiting.end() && it->second.loopback;
}

bool gate_on_figures(lws* wsi) {
  auto it = waiting.find(wsi);
  return it != waiting.end() && it->second.figures;
}

int gate_waiting() {
  return connections_waiting();
}

void gate_shut() {
  set_summary_waker(nullptr);
  lws_sul_cancel(&sweep_timer);
  for (lws* wsi : listening) close_async(wsi);
  listening.clear();
  listener_of.clear();
  if (spare_fd >= 0) close(spare_fd);
  spare_fd = -1;
}
