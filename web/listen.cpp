// Resolving and binding the listening sockets.

#include "listen.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "address.h"

namespace {

// As deep as the kernel allows: a flood of connections from one address is
// taken off the queue and closed, not left to fill it for everyone.
constexpr int backlog = 4096;

// Any family but AF_INET6 is read as IPv4, so callers must pass one of the two. The brackets keep
// an IPv6 address apart from its port, as in "[::1]:8080".
std::string shown(const sockaddr_storage& sa) {
  char text[INET6_ADDRSTRLEN] = "";
  int port = 0;
  if (sa.ss_family == AF_INET6) {
    const auto& s6 = reinterpret_cast<const sockaddr_in6&>(sa);
    inet_ntop(AF_INET6, &s6.sin6_addr, text, sizeof text);
    port = ntohs(s6.sin6_port);
    return std::string("[").append(text).append("]:").append(std::to_string(port));
  }
  const auto& s4 = reinterpret_cast<const sockaddr_in&>(sa);
  inet_ntop(AF_INET, &s4.sin_addr, text, sizeof text);
  port = ntohs(s4.sin_port);
  return std::string(text) + ":" + std::to_string(port);
}

void set_port(sockaddr* sa, int port) {
  if (sa->sa_family == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(sa)->sin6_port = htons(static_cast<uint16_t>(port));
  else
    reinterpret_cast<sockaddr_in*>(sa)->sin_port = htons(static_cast<uint16_t>(port));
}

// A Unix socket at path, mode 0666: the directory it is in decides who may
// connect. A socket left there by a gateway that was killed is replaced; one
// that answers, or anything else at the path, is left alone.
bool open_unix_listener(const std::string& path, std::vector<Listener>& out, std::string& error) {
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  // The terminating NUL must fit too: with Linux's 108-byte sun_path, the longest path accepted is
  // 107 bytes.
  if (path.size() >= sizeof where.sun_path) {
    error = "cannot listen on unix:" + path + ": the path is too long";
    return false;
  }
  std::memcpy(where.sun_path, path.c_str(), path.size() + 1);
  struct stat st{};
  // lstat does not follow a symbolic link, so a link at the path counts as something in the way,
  // even if it leads to a socket.
  if (lstat(path.c_str(), &st) == 0) {
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool answers = S_ISSOCK(st.st_mode) && probe >= 0 &&
                   connect(probe, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    if (probe >= 0) close(probe);
    if (!S_ISSOCK(st.st_mode) || answers) {
      error = "cannot listen on unix:" + path + ": " +
              (answers ? "another server listens there" : "something that is not a socket is in the way");
      return false;
    }
    // bind fails while a file exists at the path, so the stale socket has to go first.
    unlink(path.c_str());
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // The first failing step stops the chain and leaves its errno for the message. bind creates the
  // file under the umask, so chmod sets the mode, and does so before listen lets connections in.
  bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
            chmod(path.c_str(), 0666) == 0 && listen(fd, backlog) == 0;
  if (!ok) {
    // The message is built before close, which could change errno.
    error = "cannot listen on unix:" + path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  Listener l;
  l.fd = fd;
  l.address = "unix:" + path;
  l.loopback = true;
  l.unix_socket = true;
  out.push_back(l);
  return true;
}

void close_all(std::vector<Listener>& listeners) {
  for (auto& l : listeners) close(l.fd);
  listeners.clear();
}

}  // namespace

void remove_socket_files(const std::vector<Listener>& listeners) {
  // Skips the five characters of "unix:", so "unix:/run/web.sock" removes /run/web.sock.
  for (const auto& l : listeners)
    if (l.unix_socket) unlink(l.address.c_str() + 5);
}

// Opens the resolved addresses in turn, all or nothing: one failure closes those already open. A
// "unix:" host takes the other path, where port is not used.
bool open_listeners(const std::string& host, int port, std::vector<Listener>& out, std::string& error) {
  out.clear();
  if (host.rfind("unix:", 0) == 0) return open_unix_listener(host.substr(5), out, error);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // The service "0" is a placeholder; set_port writes the real port into each address.
  int status = getaddrinfo(host.c_str(), "0", &hints, &found);
  if (status != 0) {
    error = "cannot listen on " + host + ": " + gai_strerror(status);
    return false;
  }
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    sockaddr_storage where{};
    std::memcpy(&where, a->ai_addr, a->ai_addrlen);
    // Every address shares the first one's port, chosen by the kernel when 0.
    set_port(reinterpret_cast<sockaddr*>(&where), port);
    bool seen = false;
    // A resolver may list an address twice, and binding it again would fail the whole call. The
    // port is part of the comparison, which works for port 0 too, since port holds the real number
    // after the first bind.
    for (const auto& l : out) seen = seen || l.address == shown(where);
    if (seen) continue;
    int fd = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    bool ok = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
              (a->ai_family != AF_INET6 || setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) == 0) &&
              bind(fd, reinterpret_cast<sockaddr*>(&where), a->ai_addrlen) == 0 && listen(fd, backlog) == 0;
    if (!ok) {
      error = "cannot listen on " + shown(where) + " (" + host + "): " + std::strerror(errno);
      if (fd >= 0) close(fd);
      close_all(out);
      freeaddrinfo(found);
      return false;
    }
    socklen_t length = sizeof where;
    // Reads back what was bound. If port was 0 and the kernel chose 41873, port becomes 41873 and
    // the remaining addresses use it.
    getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
    port = where.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(where).sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in&>(where).sin_port);
    Listener l;
    l.fd = fd;
    l.address = shown(where);
    // Cuts at the last colon, since an IPv6 address has others: "[::1]:8080" leaves "[::1]",
    // brackets included.
    std::string bare = l.address.substr(0, l.address.rfind(':'));
    l.loopback = is_loopback_address(canonical_address(bare));
    out.push_back(l);
  }
  freeaddrinfo(found);
  if (out.empty()) {
    error = "cannot listen on " + host + ": it names no IPv4 or IPv6 address";
    return false;
  }
  return true;
}

std::string listener_names(const std::vector<Listener>& listeners) {
  std::string names;
  // Two addresses give "A and B", three "A, B and C"; an empty list gives an empty string.
  for (std::size_t i = 0; i < listeners.size(); ++i)
    names += (i == 0 ? "" : i + 1 == listeners.size() ? " and " : ", ") + listeners[i].address;
  return names;
}
