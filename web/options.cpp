// Command-line options of quorvane-web. Every limit has a safe default:
// loopback only, a handful of visitors, short idle sessions, small messages.

#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#ifndef QV_VISIT_DEFAULT
// Turns argv into a WebOptions in one pass: parse_web_options reads each option, hands numbers to
// parse_count and the listen address to split_listen_address, and stops at the first error. Help,
// version and errors all come back as a message with an exit status, so printing is left to the
// caller. The two paths here are starting values that a build may define differently. They must be
// string literals, because web_usage joins them to the literals around them.
#define QV_VISIT_DEFAULT "/usr/bin/quorvane-visit"
#endif
#ifndef QV_PAGE_DEFAULT
#define QV_PAGE_DEFAULT "/usr/share/quorvane-apply/web"
#endif

namespace {

// Accepts a decimal number within low to high and leaves out untouched otherwise. errno is cleared
// first because strtol sets it on overflow but does not reset it. "12x" fails on the leftover x
// and "" for want of digits. The range is checked while the value is still a long, so the cast
// cannot cut it short.
bool parse_count(const char* text, int low, int high, int& out) {
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
  out = static_cast<int>(value);
  return true;
}

// Gives none for an empty list, so the log line shows what applies by default instead of a blank.
std::string join(const std::vector<std::string>& items, const char* none) {
  if (items.empty()) return none;
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

}  // namespace

// The numbers in parentheses are typed by hand and must be kept in step with the initialisers in
// WebOptions; the two paths follow their macros.
std::string web_usage() {
  return "usage: quorvane-web [OPTION]...\n"
         "Serves quorvane-apply to web browsers: one page, and one quorvane-visit\n"
         "in a pseudo-terminal of its own for every visitor.\n\n"
         "  --listen HOST:PORT       address to listen on (127.0.0.1:8080; [::1]:8080;\n"
         "                           unix:/PATH for a Unix socket)\n"
         "  --max-visitors N         visitors at once (32)\n"
         "  --max-per-address N      visitors at once from one address (2)\n"
         "  --idle SECONDS           a session without a key ends after this (600)\n"
         "  --max-session SECONDS    a session ends after this, keys or not (1800)\n"
         "  --max-waiting N          connections not yet sessions, in all (128)\n"
         "  --max-waiting-per-address N\n"
         "                           ... from one address (16)\n"
         "  --request-timeout SECONDS\n"
         "                           to send a whole request or handshake (5)\n"
         "  --ipv6-prefix BITS       IPv6 visitors are counted by this prefix (64)\n"
         "  --max-message BYTES      largest message a browser may send (4096)\n"
         "  --allow-origin ORIGIN    an Origin allowed to open sessions, e.g.\n"
         "                           https://apply.example.org (repeatable; default:\n"
         "                           the page's own address only)\n"
         "  --trusted-proxy ADDRESS  a reverse proxy whose X-Forwarded-For names the\n"
         "                           visitor (repeatable; 'unix': whatever connects\n"
         "                           to the Unix socket; default: none)\n"
         "  --visit PATH             the visit program (" QV_VISIT_DEFAULT ")\n"
         "  --page DIR               the page's files (" QV_PAGE_DEFAULT ")\n"
         "  --help, --version\n";
}

// host is written once the whole text has proved valid, so a malformed address leaves both outputs
// as they were.
bool split_listen_address(const std::string& text, std::string& host, int& port) {
  if (text.rfind("unix:", 0) == 0) {
    // "unix:/" has six characters and names no file; the shortest accepted form is seven, such as
    // "unix:/s".
    if (text.size() < 7 || text[5] != '/') return false;  // a Unix socket's path is absolute
    host = text;
    port = 0;
    return true;
  }
  // The last colon separates the port, so "[::1]:8080" splits into "[::1]" and 8080, and the
  // brackets then come off to leave "::1".
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string h = text.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string::npos) {
    return false;  // a bare IPv6 address needs its brackets
  }
  // Port 0 is allowed and has the kernel choose one. A text ending in the colon fails, as there
  // are no digits to read.
  if (!parse_count(text.c_str() + colon + 1, 0, 65535, port)) return false;
  // ":8080" listens on all IPv4 addresses, not on loopback.
  host = h.empty() ? "0.0.0.0" : h;
  return true;
}

// Values are stored as they are read, so after a false return options may be half filled and
// should not be used.
bool parse_web_options(int argc, char** argv, WebOptions& options, std::string& message, int& exit_status) {
  enum {
    // Starting at 256 keeps these codes clear of the characters getopt_long itself returns, ':'
    // and '?'.
    LISTEN = 256,
    MAX_VISITORS,
    PER_ADDRESS,
    IDLE,
    MAX_SESSION,
    MAX_WAITING,
    WAITING_PER_ADDRESS,
    REQUEST_TIMEOUT,
    IPV6_PREFIX,
    MAX_MESSAGE,
    ORIGIN,
    PROXY,
    VISIT,
    PAGE,
    HELP,
    VERSION
  };
  static const option long_options[] = {
      {"listen", required_argument, nullptr, LISTEN},
      {"max-visitors", required_argument, nullptr, MAX_VISITORS},
      {"max-per-address", required_argument, nullptr, PER_ADDRESS},
      {"idle", required_argument, nullptr, IDLE},
      {"max-session", required_argument, nullptr, MAX_SESSION},
      {"max-waiting", required_argument, nullptr, MAX_WAITING},
      {"max-waiting-per-address", required_argument, nullptr, WAITING_PER_ADDRESS},
      {"request-timeout", required_argument, nullptr, REQUEST_TIMEOUT},
      {"ipv6-prefix", required_argument, nullptr, IPV6_PREFIX},
      {"max-message", required_argument, nullptr, MAX_MESSAGE},
      {"allow-origin", required_argument, nullptr, ORIGIN},
      {"trusted-proxy", required_argument, nullptr, PROXY},
      {"visit", required_argument, nullptr, VISIT},
      {"page", required_argument, nullptr, PAGE},
      {"help", no_argument, nullptr, HELP},
      {"version", no_argument, nullptr, VERSION},
      {nullptr, 0, nullptr, 0}};
  options.visit_program = QV_VISIT_DEFAULT;
  options.page_dir = QV_PAGE_DEFAULT;
  // Errors are the default outcome; the help and version cases set 0 themselves.
  exit_status = 2;
  // getopt keeps its position in globals, so this starts the scan at the first argument even if it
  // has run before.
  optind = 1;
  // Silences getopt's own messages; errors are reported through bad instead.
  opterr = 0;
  // Always returns false, so a case can set the message and leave in one statement.
  auto bad = [&](const std::string& what) {
    message = "quorvane-web: " + what + "\n" + "Try 'quorvane-web --help'.\n";
    return false;
  };
  for (;;) {
    // The leading ':' has getopt tell an option without its value from an
    // unknown one.
    int c = getopt_long(argc, argv, ":", long_options, nullptr);
    if (c == -1) break;
    // Null for options that take no value, so it is used just in the cases declared with
    // required_argument.
    const char* arg = optarg;
    switch (c) {
      case LISTEN:
        // When given again, the later address replaces the earlier one, as with the numeric
        // options.
        if (!split_listen_address(arg, options.listen_host, options.listen_port))
          return bad(std::string("bad listen address '") + arg + "' (HOST:PORT or unix:/PATH)");
        break;
      case MAX_VISITORS:
        if (!parse_count(arg, 1, 100000, options.max_visitors)) return bad("--max-visitors wants 1 or more");
        break;
      case PER_ADDRESS:
        if (!parse_count(arg, 1, 100000, options.max_per_address)) return bad("--max-per-address wants 1 or more");
        break;
      case IDLE:
        // The ceiling is 2147483 seconds, which still fits in an int when multiplied by 1000
        // (2147483000 against 2147483647). --max-session has the same one.
        if (!parse_count(arg, 1, INT_MAX / 1000, options.idle_seconds)) return bad("--idle wants seconds, 1 or more");
        break;
      case MAX_SESSION:
        if (!parse_count(arg, 1, INT_MAX / 1000, options.max_session_seconds))
          return bad("--max-session wants seconds, 1 or more");
        break;
      case MAX_WAITING:
        if (!parse_count(arg, 1, 100000, options.max_waiting)) return bad("--max-waiting wants 1 or more");
        break;
      case WAITING_PER_ADDRESS:
        if (!parse_count(arg, 1, 100000, options.max_waiting_per_address))
          return bad("--max-waiting-per-address wants 1 or more");
        break;
      case REQUEST_TIMEOUT:
        if (!parse_count(arg, 1, 3600, options.request_seconds))
          return bad("--request-timeout wants seconds, 1 to 3600");
        break;
      case IPV6_PREFIX:
        if (!parse_count(arg, 1, 128, options.ipv6_prefix)) return bad("--ipv6-prefix wants 1 to 128 bits");
        break;
      case MAX_MESSAGE:
        // The upper bound, 1 << 24, is 16777216 bytes (16 MiB).
        if (!parse_count(arg, 16, 1 << 24, options.max_message)) return bad("--max-message wants 16 bytes or more");
        break;
      case ORIGIN:
        // Origins and proxies add up over repeated options, and the text is stored as given,
        // unchecked here.
        options.origins.emplace_back(arg);
        break;
      case PROXY:
        options.trusted_proxies.emplace_back(arg);
        break;
      case VISIT:
        options.visit_program = arg;
        break;
      case PAGE:
        options.page_dir = arg;
        break;
      case HELP:
        // Returns at once, so arguments after --help are not looked at, while an error before it
        // is reported instead.
        message = web_usage();
        exit_status = 0;
        return false;
      case VERSION:
        message = "quorvane-web " QV_VERSION "\n"
                  "Copyright (c) 2026 quorvane <mirthe@quorvane.example>\n"
                  "Licence: MIT (Expat) <https://opensource.org/license/mit>\n"
                  "This is free software: you are free to change and redistribute it.\n"
                  "There is NO WARRANTY, to the extent permitted by law.\n";
        exit_status = 0;
        return false;
      case ':':
        // getopt_long has already stepped past the option, so its name is one place back.
        return bad(std::string("option '") + argv[optind - 1] + "' needs an argument");
      default:
        return bad(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  // getopt_long moves words that are not options to the end, so whatever remains from optind on is
  // a stray argument.
  if (optind < argc) return bad(std::string("unexpected argument '") + argv[optind] + "'");
  return true;
}

std::string describe_options(const WebOptions& o) {
  // The "unix:" test comes first because such a host contains a colon too and would otherwise be
  // bracketed as IPv6. "::1" with port 8080 is shown as "[::1]:8080", the form --listen accepts.
  std::string listen = o.listen_host.rfind("unix:", 0) == 0 ? o.listen_host
                       : o.listen_host.find(':') != std::string::npos
                           ? "[" + o.listen_host + "]:" + std::to_string(o.listen_port)
                           : o.listen_host + ":" + std::to_string(o.listen_port);
  return "listen " + listen + ", max-visitors " + std::to_string(o.max_visitors) +
         ", max-per-address " + std::to_string(o.max_per_address) + ", idle " + std::to_string(o.idle_seconds) +
         "s, max-session " + std::to_string(o.max_session_seconds) + "s, max-waiting " + std::to_string(o.max_waiting) +
         ", max-waiting-per-address " + std::to_string(o.max_waiting_per_address) + ", request-timeout " +
         std::to_string(o.request_seconds) + "s, ipv6-prefix " + std::to_string(o.ipv6_prefix) + ", max-message " +
         std::to_string(o.max_message) + " bytes, allow-origin " +
         join(o.origins, "(the page's own)") + ", trusted-proxy " + join(o.trusted_proxies, "(none)") + ", visit " +
         o.visit_program + ", page " + o.page_dir;
}
