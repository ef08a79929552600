// The gateway's settings: each limit a command-line option with a safe
// default, parsed once at start and logged in one line.
#pragma once

#include <string>
#include <vector>

struct WebOptions {
  std::string listen_host = "127.0.0.1";
  int listen_port = 8080;
  int max_visitors = 32;          // sessions at once
  int max_per_address = 2;        // sessions at once from one visitor address
  int idle_seconds = 600;         // a session without a key for this long ends
  int max_session_seconds = 1800; // a session ends after this long, keys or not
  int max_waiting = 128;          // connections not yet sessions, in all
  int max_waiting_per_address = 16;  // ... from one address
  int request_seconds = 5;        // to send a whole request or WebSocket handshake
  int ipv6_prefix = 64;           // IPv6 visitors are counted by this prefix
  int ipv6_wide_prefix = 56;      // ... and by this wider one, the line they come in on
  int max_message = 4096;         // largest WebSocket message accepted, bytes
  int resume_grace = 600;         // a visit whose connection is lost waits this long for its page; 0: ends
  std::string name;               // the gateway's own name, first in its visits' tokens (a front routes on it)
  std::vector<std::string> origins;  // allowed Origins; empty: the page's own
  std::vector<std::string> trusted_proxies;  // X-Forwarded-For is read only from these
  std::string figures_listen;     // HOST:PORT (or unix:/PATH) for /metrics; empty: none
  std::string visit_program;      // quorvane-visit
  std::string page_dir;           // the page's files
};

// Fills options from argv; on a bad or unknown option, or --help/--version,
// sets message (and exit_status: 2 for errors, 0 for help) and returns false.
bool parse_web_options(int argc, char** argv, WebOptions& options, std::string& message, int& exit_status);

// A gateway's name: 1 to 32 ASCII letters, digits or '-'.
bool valid_gateway_name(const std::string& name);

// The usage text.
std::string web_usage();

// One line naming every setting in force, for the log.
std::string describe_options(const WebOptions& options);

// Splits "host:port", "[v6]:port" or ":port"; "unix:/path" is kept whole
// as the host (port 0); false when malformed.
bool split_listen_address(const std::string& text, std::string& host, int& port);
