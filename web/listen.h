// The sockets the gateway listens on: exactly the addresses --listen names,
// an IPv6 one without its IPv4-mapped twin, a name resolved to every address
// it has, all on one port; or a Unix socket at a path, for a proxy on the
// same machine (who may connect is then the directory's to say).
#pragma once

#include <string>
#include <vector>

struct Listener {
  int fd = -1;
  std::string address;  // as bound, e.g. "127.0.0.1:8080" or "[::1]:8080"
  bool loopback = false;  // loopback, or a Unix socket
  bool unix_socket = false;
  bool figures = false;   // the operator's: /metrics and /healthz only
};

// Binds and listens on every address of host at port (0: one free port,
// the same for all); false, error set and nothing left open when any of
// them cannot be had.
bool open_listeners(const std::string& host, int port, std::vector<Listener>& out, std::string& error);

// The bound addresses, "A, B and C".
std::string listener_names(const std::vector<Listener>& listeners);

// Removes the Unix sockets' files (the descriptors are the loop's to close).
void remove_socket_files(const std::vector<Listener>& listeners);
