// The gateway's pure parts: options, visitor addresses, the Origin check,
// the visit's environment and report, the line a visitor is shown, and the
// ended visits kept over a restart.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>

#include "address.h"
#include "ended.h"
#include "options.h"
#include "visit.h"

namespace {

// Lays the words out as main would get them: the program's name first and a null pointer last,
// which argc does not count. With no words argc is 1. The exit status is dropped here, so a test
// that checks it calls parse_web_options itself.
bool parse(std::vector<std::string> args, WebOptions& o, std::string& message) {
  args.insert(args.begin(), "quorvane-web");
  std::vector<char*> argv;
  // The pointers are taken only after the name is inserted, since inserting moves the strings.
  // They point into args, this function's own copy, and so hold only until it returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = -1;
  return parse_web_options(static_cast<int>(args.size()), argv.data(), o, message, status);
}

// An empty command line must leave a gateway that listens on loopback alone, lists no origin and
// trusts no proxy. A changed default has to be changed here too.
TEST(WebOptions, DefaultsAreSafe) {
  WebOptions o;
  std::string message;
  ASSERT_TRUE(parse({}, o, message)) << message;
  EXPECT_EQ(o.listen_host, "127.0.0.1");
  EXPECT_EQ(o.listen_port, 8080);
  EXPECT_EQ(o.max_visitors, 32);
  EXPECT_EQ(o.max_per_address, 2);
  EXPECT_EQ(o.idle_seconds, 600);
  EXPECT_EQ(o.max_message, 4096);
  EXPECT_TRUE(o.origins.empty());
  EXPECT_TRUE(o.trusted_proxies.empty());
  // Only this stretch of the description is compared, so text before or after it may change, but
  // not the order or wording within.
  EXPECT_NE(describe_options(o).find("listen 127.0.0.1:8080, max-visitors 32, max-per-address 2, idle 600s"),
            std::string::npos);
}

TEST(WebOptions, EachOptionAndEachMistake) {
  WebOptions o;
  std::string message;
  // A repeated --allow-origin adds to the list in the order given. The brackets around an IPv6
  // host are taken off, and a grace of 0 is accepted, unlike an idle time of 0 below.
  ASSERT_TRUE(parse({"--listen", "[::1]:9000", "--max-visitors", "100", "--max-per-address", "5", "--idle", "30",
                     "--max-message", "100", "--allow-origin", "https://a.example", "--allow-origin",
                     "https://b.example", "--trusted-proxy", "10.0.0.1", "--visit", "/v", "--page", "/p",
                     "--resume-grace", "0", "--name", "web-2"},
                    o, message))
      << message;
  EXPECT_EQ(o.listen_host, "::1");
  EXPECT_EQ(o.listen_port, 9000);
  EXPECT_EQ(o.max_visitors, 100);
  EXPECT_EQ(o.max_per_address, 5);
  EXPECT_EQ(o.idle_seconds, 30);
  EXPECT_EQ(o.max_message, 100);
  EXPECT_EQ(o.origins, (std::vector<std::string>{"https://a.example", "https://b.example"}));
  EXPECT_EQ(o.trusted_proxies, std::vector<std::string>{"10.0.0.1"});
  EXPECT_EQ(o.visit_program, "/v");
  EXPECT_EQ(o.page_dir, "/p");
  EXPECT_EQ(o.resume_grace, 0);
  EXPECT_EQ(o.name, "web-2");
  // Each row is one command line that must be refused. An IPv6 host without brackets cannot be
  // told from its port, 99999 is beyond the largest port, 65535, a unix: path must be absolute,
  // and a number must be digits to its end, so 12x is not read as 12.
  const std::vector<std::vector<std::string>> bad = {
      {"--listen", "8080"},           {"--listen", "::1:8080"},     {"--listen", "host:99999"},
      {"--listen", "unix:relative"},  {"--listen", "unix:"},
      {"--max-visitors", "0"},        {"--max-visitors", "many"},   {"--max-per-address", "-1"},
      {"--idle", "0"},                {"--max-message", "8"},       {"--bogus"},
      {"stray"},                      {"--max-visitors", "12x"},    {"--idle"},
      {"--resume-grace", "-1"},       {"--name", "web.1"},
      {"--name", "web 1"},            {"--name", std::string(33, 'w')}};
  for (const auto& args : bad) {
    // Fresh options for each row, so that nothing set by one command line reaches the next.
    WebOptions again;
    EXPECT_FALSE(parse(args, again, message)) << args[0];
    EXPECT_NE(message.find("quorvane-web: "), std::string::npos);
  }
  // An option whose value is missing is told as such, not as unknown.
  for (const char* option : {"--listen", "--idle", "--visit"}) {
    WebOptions again;
    EXPECT_FALSE(parse({option}, again, message));
    // Only the first line is compared, as further text may follow it; with no newline, substr
    // takes the whole message.
    EXPECT_EQ(message.substr(0, message.find('\n')), std::string("quorvane-web: option '") + option + "' needs an argument");
  }
  // An unknown option or an argument: the usage, for standard error, and status 2.
  for (const char* arg : {"--bogus", "stray"}) {
    // Starts at 0 so that the 2 can only have come from the call.
    int status = 0;
    WebOptions again;
    std::vector<char*> argv = {const_cast<char*>("quorvane-web"), const_cast<char*>(arg), nullptr};
    EXPECT_FALSE(parse_web_options(2, argv.data(), again, message, status));
    EXPECT_EQ(status, 2) << arg;
    EXPECT_NE(message.find("\nusage: quorvane-web [OPTION]...\n"), std::string::npos) << message;
  }
  int status = 0;
  WebOptions again;
  // A false return means the gateway must not start, not that something went wrong: --version also
  // returns false, with status 0 and its text in message.
  std::vector<char*> argv = {const_cast<char*>("quorvane-web"), const_cast<char*>("--version"), nullptr};
  EXPECT_FALSE(parse_web_options(2, argv.data(), again, message, status));
  EXPECT_EQ(status, 0);
  EXPECT_NE(message.find("Licence: MIT (Expat)"), std::string::npos) << message;
}

// The forwarded header counts only when the peer is in the trusted list; then its last entry is
// the visitor. Anything else gives the peer's own address.
TEST(WebAddress, VisitorAddressFromPeerOrTrustedProxy) {
  struct Case {
    const char* peer;
    const char* forwarded;
    std::vector<std::string> trusted;
    const char* visitor;
  };
  const Case cases[] = {
      {"127.0.0.1", "", {}, "127.0.0.1"},
      {"::ffff:127.0.0.1", "", {}, "127.0.0.1"},
      {"::1", "", {}, "::1"},
      {"192.0.2.1", "10.0.0.9", {}, "192.0.2.1"},                        // no proxy trusted
      {"192.0.2.1", "10.0.0.9", {"192.0.2.2"}, "192.0.2.1"},             // not from the trusted one
      {"192.0.2.2", "10.0.0.9", {"192.0.2.2"}, "10.0.0.9"},
      {"::ffff:192.0.2.2", "1.1.1.1, 10.0.0.9", {"192.0.2.2"}, "10.0.0.9"},  // the last hop counts
      {"192.0.2.2", "198.51.100.1, 10.0.0.5, 10.0.0.9", {"192.0.2.2"}, "10.0.0.9"},  // not the first comma
      {"unix", "203.0.113.9", {"unix"}, "203.0.113.9"},  // whatever connects to the Unix socket
      {"unix", "203.0.113.9", {"127.0.0.1"}, "unix"},
      {"192.0.2.2", " 2001:DB8::1 ", {"192.0.2.2"}, "2001:db8::1"},
      {"192.0.2.2", "10.0.0.9, not-an-address", {"192.0.2.2"}, "192.0.2.2"},
      {"192.0.2.2", "10.0.0.9\nQUORVANE_X=1", {"192.0.2.2"}, "192.0.2.2"},
  };
  for (const auto& c : cases) EXPECT_EQ(visitor_address(c.peer, c.forwarded, c.trusted), c.visitor) << c.forwarded;
}

TEST(WebAddress, OriginMustBeThePagesOwnOrListed) {
  struct Case {
    const char* origin;
    const char* host;
    std::vector<std::string> allowed;
    bool ok;
  };
  // With the scheme taken off, the origin must equal the whole Host, port included and case
  // ignored; a Host that is merely its beginning does not match. An empty origin, an empty Host
  // and the origin "null" fail even where the two sides agree. The list adds to the page's own
  // origin rather than replacing it, and a closing slash is ignored.
  const Case cases[] = {
      {"http://127.0.0.1:8080", "127.0.0.1:8080", {}, true},
      {"https://apply.example.org", "apply.example.org", {}, true},
      {"HTTP://Apply.Example.org", "apply.example.org", {}, true},
      {"http://evil.example", "127.0.0.1:8080", {}, false},
      {"http://127.0.0.1:8080.evil.example", "127.0.0.1:8080", {}, false},
      {"http://127.0.0.1:8081", "127.0.0.1:8080", {}, false},
      {"", "127.0.0.1:8080", {}, false},
      {"null", "null", {}, false},
      {"http://127.0.0.1:8080", "", {}, false},
      {"https://apply.example.org", "127.0.0.1:8080", {"https://apply.example.org"}, true},
      {"https://apply.example.org/", "127.0.0.1:8080", {"https://apply.example.org"}, true},
      {"http://127.0.0.1:8080", "127.0.0.1:8080", {"https://apply.example.org"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_allowed(c.origin, c.host, c.allowed), c.ok) << c.origin;
  // On a loopback listener the page's own is a loopback name's: a name an
  // attacker's DNS points at 127.0.0.1 is not.
  struct Loopback {
    const char* host;
    bool ok;
  };
  const Loopback on_loopback[] = {
      {"127.0.0.1:8080", true},     {"127.0.0.2", true},      {"localhost:8080", true},
      {"apply.localhost", true},    {"[::1]:8080", true},     {"rebound.example:8080", false},
      {"localhost.example", false}, {"[::2]:8080", false},    {"128.0.0.1", false}};
  // Origin and Host agree in every row, so the last argument alone decides: the same pair that
  // fails with true must pass with false.
  for (const auto& c : on_loopback) {
    std::string origin = std::string("http://") + c.host;
    EXPECT_EQ(origin_allowed(origin, c.host, {}, true), c.ok) << c.host;
    EXPECT_TRUE(origin_allowed(origin, c.host, {}, false)) << c.host;
  }
  // A listed origin passes on a loopback listener even when the Host is no loopback name.
  EXPECT_TRUE(origin_allowed("https://apply.example.org", "rebound.example", {"https://apply.example.org"}, true));
}

TEST(WebVisit, EnvironmentIsBuiltFromScratch) {
  std::map<std::string, std::string> outside = {{"HOME", "/srv/apply"}, {"QUORVANE_INBOX", "/srv/inbox"},
                                                {"QUORVANE_NOTIFY", "mail-it"}, {"SECRET", "x"},
                                                {"QUORVANE_MAIL_TO", "group@example.org"},
                                                {"QUORVANE_SENDMAIL", "/usr/bin/msmtp"},
                                                {"LD_PRELOAD", "/evil.so"}, {"TERM", "dumb"},
                                                {"QUORVANE_MAX_APPLICATIONS", "3"}, {"QUORVANE_MAX_PER_HOUR", "20"}};
  // Answers as getenv does, with nullptr for a name that is not set. The pointers lead into the
  // map, which must stay unchanged while they are used.
  auto lookup = [&](const char* name) -> const char* {
    auto it = outside.find(name);
    return it == outside.end() ? nullptr : it->second.c_str();
  };
  // The whole list is compared, so one more variable or another order fails. SECRET and LD_PRELOAD
  // must not pass, and TERM is set afresh although "dumb" is offered.
  EXPECT_EQ(visit_environment("10.0.0.9", "/run/r/1", lookup),
            (std::vector<std::string>{"HOME=/srv/apply", "PATH=/usr/local/bin:/usr/bin:/bin", "TERM=xterm-256color",
                                      "COLORTERM=truecolor", "LANG=C.UTF-8", "QUORVANE_INBOX=/srv/inbox",
                                      "QUORVANE_MAX_APPLICATIONS=3", "QUORVANE_MAX_PER_HOUR=20", "QUORVANE_NOTIFY=mail-it", "QUORVANE_MAIL_TO=group@example.org",
                                      "QUORVANE_SENDMAIL=/usr/bin/msmtp", "QUORVANE_PEER=10.0.0.9",
                                      "QUORVANE_REPORT=/run/r/1"}));
}

TEST(WebVisit, ReportAndTheVisitorsLastLine) {
  std::string path = testing::TempDir() + "/qv-report";
  std::remove(path.c_str());
  // Starts true, so the false below must be set by read_report.
  bool found = true;
  EXPECT_TRUE(read_report(path, found).empty());
  EXPECT_FALSE(found);
  // A missing report and an empty one read differently: here nothing reached the group, while
  // found with no names says that no application was sent.
  EXPECT_EQ(ending_line(EndCause::visit_ended, 600, found, {}), "The visit has ended; nothing reached the group.");
  // The unnamed stream closes at the end of the statement, so the bytes are in the file before it
  // is read. The blank line gives no name and the carriage return is dropped, which leaves two
  // names.
  std::ofstream(path) << "a-Zed-join.qrv\n\nb-Zed-dist.qrv\r\n";
  auto names = read_report(path, found);
  EXPECT_TRUE(found);
  EXPECT_EQ(names, (std::vector<std::string>{"a-Zed-join.qrv", "b-Zed-dist.qrv"}));
  EXPECT_EQ(ending_line(EndCause::visit_ended, 600, true, {"a-Zed-join.qrv"}),
            "Your application reached the group: a-Zed-join.qrv.");
  EXPECT_EQ(ending_line(EndCause::visit_ended, 600, true, names),
            "Your 2 applications reached the group: a-Zed-join.qrv, b-Zed-dist.qrv.");
  // Whole minutes are told as minutes, 600 / 60 = 10; 90 is not a whole number of them and stays
  // in seconds.
  EXPECT_EQ(ending_line(EndCause::idle, 600, true, {}),
            "The session ended after 10 minutes without a key. The visit has ended; no application was sent to the "
            "group.");
  EXPECT_EQ(ending_line(EndCause::idle, 90, true, {"x"}),
            "The session ended after 90 seconds without a key. Your application reached the group: x.");
  EXPECT_EQ(ending_line(EndCause::shutdown, 600, true, {}).rfind("The server is shutting down. ", 0), 0u);
  // The "kept: " mark sets a name apart as not yet sent: it is taken off, and the name is left out
  // of the count, so two entries here make one application.
  EXPECT_EQ(ending_line(EndCause::visit_ended, 600, true, {"a-Zed-join.qrv", "kept: Bo-dist.qrv"}),
            "Your application reached the group: a-Zed-join.qrv. Not sent yet, kept for later: Bo-dist.qrv.");
  EXPECT_EQ(ending_line(EndCause::visit_ended, 600, true, {"kept: Zed-join.qrv"}),
            "The visit has ended; your application could not be sent yet and is kept for later: Zed-join.qrv.");
  EXPECT_EQ(ending_line(EndCause::visit_ended, 600, true, {"kept: Zed-join.qrv", "kept: Bo-dist.qrv"}),
            "The visit has ended; your 2 applications could not be sent yet and are kept for later: Zed-join.qrv, "
            "Bo-dist.qrv.");
  std::ofstream(path) << std::string(200000, 'n') << "\n";
  names = read_report(path, found);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].size(), 255u);  // bounded, whatever the file holds
  std::remove(path.c_str());
}

}  // namespace

// Takes ended visits through remember, save and load with a made-up clock, so that each expiry can
// be worked out by hand.
TEST(EndedVisits, KeptOverARestartAndNothingMalformedReadBack) {
  // mkdtemp writes the chosen name over the X's in this string, so the file's path can be built
  // only afterwards.
  std::string dir = ::testing::TempDir() + "qv-ended-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string path = dir + "/ended";
  std::time_t now = 1000000;
  std::deque<EndedVisit> visits;
  remember_ended(visits, {"web1.00ff", "Your application reached the group: a.", now + 600}, 2, now);
  // Its time ran out a second before now, so it is not kept.
  remember_ended(visits, {"old", "gone", now - 1}, 2, now);
  EXPECT_EQ(visits.size(), 1u);
  ASSERT_TRUE(save_ended_visits(path, visits, now));
  // Ten seconds later 590 of the 600 are left. The end is stored as a moment, not a duration, and
  // comes back unchanged.
  auto back = load_ended_visits(path, now + 10);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].token, "web1.00ff");
  EXPECT_EQ(back[0].line, "Your application reached the group: a.");
  EXPECT_EQ(back[0].until, now + 600);
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "read once, then removed";
  // What another hand wrote: past, too far ahead, a token of other
  // characters, a line with a control character, no line at all.
  {
    std::ofstream out(path);
    // A line is the end time, the token and then the text, parted by spaces. Only this first one
    // passes; the far one lies ten days ahead, and "soon" is no number.
    out << (now + 5) << " tok ok\n"
        << (now - 5) << " past line\n"
        << (now + 10 * 86400) << " far line\n"
        << (now + 5) << " bad/token line\n"
        << (now + 5) << " tok line\x1b[2J\n"
        << (now + 5) << " tok\n"
        << "soon tok line\n";
  }
  back = load_ended_visits(path, now);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].line, "ok");
  // rmdir removes only an empty directory, so this relies on the load having removed the file.
  rmdir(dir.c_str());
}
