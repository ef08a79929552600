// Command-line options of quorvane-web. Every limit has a safe default:
// loopback only, a handful of visitors, short idle sessions, small messages.

#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#ifndef QV_VISIT_DEFAULT
// Turns the command line into a WebOptions, driven by one table. Each entry of settings gives an
// option's name, kind, bounds and destination; parse_web_options builds getopt's table from it and
// web_usage prints the help from it, so the two stay in step. Counts, prefixes and the listen
// address are checked as they are read, the gateway's name and the metrics address once after the
// loop. The first error, --help or --version ends the parsing with a message and an exit status
// for the caller. describe_options puts the settings in one line.
#define QV_VISIT_DEFAULT "/usr/bin/quorvane-visit"
#endif
#ifndef QV_PAGE_DEFAULT
#define QV_PAGE_DEFAULT "/usr/share/quorvane-apply/web"
#endif

namespace {

// Takes the whole text as a decimal number from low to high, both included. Empty text, trailing
// characters as in "10s" and a value too large for a long all fail, and out then keeps its old
// value.
bool parse_count(const char* text, int low, int high, int& out) {
  // strtol reports overflow through errno but never clears it, so an older error would make a good
  // number fail.
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
  out = static_cast<int>(value);
  return true;
}

std::string join(const std::vector<std::string>& items, const char* none) {
  if (items.empty()) return none;
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

// How an option's value is taken.
enum class Kind { count, listen, ipv6_prefix, text, texts, help, version };

// Every option, in the order the usage lists them: its name, what its value
// is called, where it goes, and for a count its bounds and what it wants.
struct Setting {
  const char* name;
  const char* value;  // null: none
  Kind kind;
  // Of these three pointers to members at most one is set, the one that kind calls for. An entry
  // whose kind and pointer disagree would be followed through null.
  int WebOptions::*count;
  std::string WebOptions::*text;
  std::vector<std::string> WebOptions::*texts;
  int low, high;
  const char* wants;  // "--idle wants seconds, 1 or more"
  const char* help;   // its lines after the first indented by the usage
};

// Holds the values the struct's own initialisers give, so the figures in the usage cannot drift
// from those the gateway starts with.
const WebOptions defaults;

// Entries are numbered by position when parsed, so one can be added or moved without touching the
// parser. The bound INT_MAX / 1000 keeps a number of seconds times 1000 within an int.
const Setting settings[] = {
    {"listen", "HOST:PORT", Kind::listen, nullptr, nullptr, nullptr, 0, 0, nullptr,
     "address to listen on (127.0.0.1:8080; [::1]:8080;\nunix:/PATH for a Unix socket)"},
    {"max-visitors", "N", Kind::count, &WebOptions::max_visitors, nullptr, nullptr, 1, 100000, "1 or more",
     "visitors at once"},
    {"max-per-address", "N", Kind::count, &WebOptions::max_per_address, nullptr, nullptr, 1, 100000, "1 or more",
     "visitors at once from one address"},
    {"idle", "SECONDS", Kind::count, &WebOptions::idle_seconds, nullptr, nullptr, 1, INT_MAX / 1000,
     "seconds, 1 or more", "a session without a key ends after this"},
    {"max-session", "SECONDS", Kind::count, &WebOptions::max_session_seconds, nullptr, nullptr, 1, INT_MAX / 1000,
     "seconds, 1 or more", "a session ends after this, keys or not"},
    {"max-waiting", "N", Kind::count, &WebOptions::max_waiting, nullptr, nullptr, 1, 100000, "1 or more",
     "connections not yet sessions, in all"},
    {"max-waiting-per-address", "N", Kind::count, &WebOptions::max_waiting_per_address, nullptr, nullptr, 1, 100000,
     "1 or more", "... from one address"},
    {"request-timeout", "SECONDS", Kind::count, &WebOptions::request_seconds, nullptr, nullptr, 1, 3600,
     "seconds, 1 to 3600", "to send its requests, from its start"},
    {"ipv6-prefix", "BITS[,BITS]", Kind::ipv6_prefix, nullptr, nullptr, nullptr, 1, 128, "1 to 128 bits",
     "IPv6 visitors are counted by this prefix and by a\nwider one, the line they come in on (64,56)"},
    {"max-message", "BYTES", Kind::count, &WebOptions::max_message, nullptr, nullptr, 16, 1 << 24, "16 bytes or more",
     "largest message a browser may send"},
    {"resume-grace", "SECONDS", Kind::count, &WebOptions::resume_grace, nullptr, nullptr, 0, 86400,
     "seconds, 0 to 86400", "a visit whose connection is lost waits this long\nfor its page to come back; 0: it ends at once"},
    {"name", "NAME", Kind::text, nullptr, &WebOptions::name, nullptr, 0, 0, nullptr,
     "this gateway's name, for a front that routes a\npage coming back to the gateway holding its visit"},
    {"allow-origin", "ORIGIN", Kind::texts, nullptr, nullptr, &WebOptions::origins, 0, 0, nullptr,
     "an Origin allowed to open sessions, e.g.\nhttps://apply.example.org (repeatable; default:\nthe page's own "
     "address only)"},
    {"trusted-proxy", "ADDRESS", Kind::texts, nullptr, nullptr, &WebOptions::trusted_proxies, 0, 0, nullptr,
     "a reverse proxy whose X-Forwarded-For names the\nvisitor (repeatable; 'unix': whatever connects\nto the Unix "
     "socket; default: none)"},
    {"metrics", "HOST:PORT", Kind::text, nullptr, &WebOptions::figures_listen, nullptr, 0, 0, nullptr,
     "where the operator reads /metrics and /healthz\n(default: nowhere; /healthz is on --listen too)"},
    {"visit", "PATH", Kind::text, nullptr, &WebOptions::visit_program, nullptr, 0, 0, nullptr,
     "the visit program (" QV_VISIT_DEFAULT ")"},
    {"page", "DIR", Kind::text, nullptr, &WebOptions::page_dir, nullptr, 0, 0, nullptr,
     "the page's files (" QV_PAGE_DEFAULT ")"},
    {"help", nullptr, Kind::help, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
    {"version", nullptr, Kind::version, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};

constexpr std::size_t help_column = 27;

// "BITS" or "BITS,WIDE": the wider prefix no longer than the first; one
// as long or longer counts by the first alone.
bool parse_prefixes(const std::string& text, WebOptions& options) {
  auto comma = text.find(',');
  int narrow = 0, wide = 0;
  // With no comma, substr takes the whole text.
  if (!parse_count(text.substr(0, comma).c_str(), 1, 128, narrow)) return false;
  if (comma == std::string::npos) {
    // A lone prefix shorter than the default wide one pulls that down with it: "48" gives 48 and
    // 48, while "64" gives 64 and 56.
    wide = std::min(defaults.ipv6_wide_prefix, narrow);
  } else if (!parse_count(text.c_str() + comma + 1, 1, 128, wide) || wide > narrow) {
    // "56,64" ends here because the second prefix is the longer, and "64," because nothing follows
    // the comma.
    return false;
  }
  // Stored only once both have passed, so a refused value changes neither setting.
  options.ipv6_prefix = narrow;
  options.ipv6_wide_prefix = wide;
  return true;
}

}  // namespace

// The ranges are spelled out, so the locale has no say and bytes outside ASCII fail: "gw-1"
// passes, "gw.1" does not.
bool valid_gateway_name(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::string web_usage() {
  std::string usage =
      "usage: quorvane-web [OPTION]...\n"
      "Serves quorvane-apply to web browsers: one page, and one quorvane-visit\n"
      "in a pseudo-terminal of its own for every visitor.\n\n";
  for (const Setting& s : settings) {
    // These two have neither value nor help text, and building a string from null is undefined;
    // the last line of the usage names them instead.
    if (s.kind == Kind::help || s.kind == Kind::version) continue;
    std::string head = std::string("  --") + s.name + " " + s.value;
    std::string help = s.help;
    // The default is added before the lines are indented, so it lands at the end of the last one.
    if (s.kind == Kind::count) help += " (" + std::to_string(defaults.*s.count) + ")";
    std::string indent(help_column, ' ');
    // Each step jumps past the newline and the indent just inserted, to look for the next newline
    // in the help's own text.
    for (std::size_t at = 0; (at = help.find('\n', at)) != std::string::npos; at += indent.size() + 1)
      help.insert(at + 1, indent);
    // Help shares the option's line only when at least two spaces fit between them. "  --idle
    // SECONDS" is 16 long and gets 11 spaces; "  --request-timeout SECONDS" is 27 long, so its
    // help starts on the next line.
    usage += head.size() + 1 < help_column ? head + std::string(help_column - head.size(), ' ') + help + "\n"
                                           : head + "\n" + indent + help + "\n";
  }
  return usage + "  --help, --version\n";
}

// host and port are written only when the whole text is good; a malformed address leaves both as
// they were.
bool split_listen_address(const std::string& text, std::string& host, int& port) {
  if (text.rfind("unix:", 0) == 0) {
    // Seven characters is the least that leaves a name after the slash, and testing the size first
    // keeps text[5] within the string.
    if (text.size() < 7 || text[5] != '/') return false;  // a Unix socket's path is absolute
    host = text;
    port = 0;
    return true;
  }
  // The last colon is the one before the port, since an IPv6 address has colons of its own:
  // "[::1]:8080" splits into "[::1]" and "8080", and the brackets then come off.
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string h = text.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string::npos) {
    return false;  // a bare IPv6 address needs its brackets
  }
  if (!parse_count(text.c_str() + colon + 1, 0, 65535, port)) return false;
  // An empty host, as in ":8080", means every IPv4 address of the machine.
  host = h.empty() ? "0.0.0.0" : h;
  return true;
}

bool parse_web_options(int argc, char** argv, WebOptions& options, std::string& message, int& exit_status) {
  constexpr std::size_t count = sizeof settings / sizeof settings[0];
  // The extra entry stays all zero, which is how getopt_long finds the end of the array.
  option long_options[count + 1] = {};
  // Return values start at 256, above any character, so they cannot be confused with getopt's own
  // ':' and '?'. "idle", at index 3, comes back as 259.
  for (std::size_t i = 0; i < count; ++i)
    long_options[i] = {settings[i].name, settings[i].value ? required_argument : no_argument, nullptr,
                       static_cast<int>(256 + i)};
  // The struct leaves these two empty; they are filled before the loop so that --visit and --page
  // can replace them.
  options.visit_program = QV_VISIT_DEFAULT;
  options.page_dir = QV_PAGE_DEFAULT;
  // Set for errors in advance; only help and version change it. It stays 2 on success too, so it
  // means something only when false is returned.
  exit_status = 2;
  // getopt keeps its place in globals: this starts it at the first argument, and opterr at 0 stops
  // it printing messages of its own.
  optind = 1;
  opterr = 0;
  auto bad = [&](const std::string& what) {
    message = "quorvane-web: " + what + "\nusage: quorvane-web [OPTION]...\nTry 'quorvane-web --help'.\n";
    return false;
  };
  for (;;) {
    // The leading ':' has getopt tell an option without its value from an
    // unknown one.
    int c = getopt_long(argc, argv, ":", long_options, nullptr);
    if (c == -1) break;
    // getopt has already moved past the option, so the one at fault is the argument before optind.
    if (c == ':') return bad(std::string("option '") + argv[optind - 1] + "' needs an argument");
    if (c < 256 || c >= static_cast<int>(256 + count))
      return bad(std::string("unknown option '") + argv[optind - 1] + "'");
    // Undoes the numbering above; the range check just before keeps the index inside the table.
    const Setting& s = settings[c - 256];
    const char* arg = optarg;
    switch (s.kind) {
      case Kind::listen:
        if (!split_listen_address(arg, options.listen_host, options.listen_port))
          return bad(std::string("bad listen address '") + arg + "' (HOST:PORT or unix:/PATH)");
        break;
      case Kind::count:
        if (!parse_count(arg, s.low, s.high, options.*s.count))
          return bad(std::string("--") + s.name + " wants " + s.wants);
        break;
      case Kind::ipv6_prefix:
        if (!parse_prefixes(arg, options))
          return bad("--ipv6-prefix wants 1 to 128 bits, then perhaps a comma and a wider prefix");
        break;
      case Kind::text:
        // Given twice, the later value wins, whereas the repeatable options below add to their
        // list.
        options.*s.text = arg;
        break;
      case Kind::texts:
        (options.*s.texts).emplace_back(arg);
        break;
      case Kind::help:
        // Help returns at once, so later arguments go unread, but an error before it is reported
        // instead.
        message = web_usage();
        exit_status = 0;
        return false;
      case Kind::version:
        message = "quorvane-web " QV_VERSION "\n"
                  "Copyright (c) 2026 quorvane <mirthe@quorvane.example>\n"
                  "Licence: MIT (Expat) <https://opensource.org/license/mit>\n"
                  "This is free software: you are free to change and redistribute it.\n"
                  "There is NO WARRANTY, to the extent permitted by law.\n";
        exit_status = 0;
        return false;
    }
  }
  // getopt_long stops at the first argument it does not take as an option, or has moved such
  // arguments to the end; either way what is left over is refused.
  if (optind < argc) return bad(std::string("unexpected argument '") + argv[optind] + "'");
  if (!options.name.empty() && !valid_gateway_name(options.name))
    return bad("--name wants 1 to 32 letters, digits or '-'");
  // Only the form is tested here: host and port are dropped, and the text is kept as it was given.
  if (!options.figures_listen.empty()) {
    std::string host;
    int port = 0;
    if (!split_listen_address(options.figures_listen, host, port))
      return bad("bad --metrics address '" + options.figures_listen + "' (HOST:PORT or unix:/PATH)");
  }
  return true;
}

// Takes the settings as they stand and checks nothing; empty lists and an empty name are shown as
// words in brackets, while an unset metrics address is left out.
std::string describe_options(const WebOptions& o) {
  // The Unix socket is tested first because its text holds a colon too and would otherwise be
  // bracketed like IPv6. Brackets dropped in parsing are put back: "::1" and 8080 show as
  // "[::1]:8080".
  std::string listen = o.listen_host.rfind("unix:", 0) == 0 ? o.listen_host
                       : o.listen_host.find(':') != std::string::npos
                           ? "[" + o.listen_host + "]:" + std::to_string(o.listen_port)
                           : o.listen_host + ":" + std::to_string(o.listen_port);
  return "listen " + listen + ", max-visitors " + std::to_string(o.max_visitors) +
         ", max-per-address " + std::to_string(o.max_per_address) + ", idle " + std::to_string(o.idle_seconds) +
         "s, max-session " + std::to_string(o.max_session_seconds) + "s, max-waiting " + std::to_string(o.max_waiting) +
         ", max-waiting-per-address " + std::to_string(o.max_waiting_per_address) + ", request-timeout " +
         std::to_string(o.request_seconds) + "s, ipv6-prefix " + std::to_string(o.ipv6_prefix) + "," + std::to_string(o.ipv6_wide_prefix) + ", max-message " +
         std::to_string(o.max_message) + " bytes, resume-grace " + std::to_string(o.resume_grace) + "s, name " +
         (o.name.empty() ? "(none)" : o.name) + ", allow-origin " +
         join(o.origins, "(the page's own)") + ", trusted-proxy " + join(o.trusted_proxies, "(none)") +
         (o.figures_listen.empty() ? "" : ", metrics " + o.figures_listen) + ", visit " +
         o.visit_program + ", page " + o.page_dir;
}
