// The gateway's door, its pure parts: where it listens, what a visitor is
// counted under, the caps on connections not yet sessions, the refusals'
// log, outside text made fit for the log, and the watch on the wire.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "address.h"
#include "admission.h"
#include "listen.h"
#include "options.h"
#include "visit.h"
#include "wire.h"

namespace {

// Exercises the gateway's building blocks one at a time: opening listeners, keying addresses,
// cleaning text for the log, counting connections, and judging a client's bytes. The listener
// tests open real sockets and skip where the IPv6 loopback cannot be bound. The admission tests
// share counters that outlive a test, so each begins with reset_admission. The wire tests send the
// same bytes in pieces of several sizes, because the verdict must not depend on how the reads are
// cut.
std::string bound(int fd) {
  sockaddr_storage sa{};
  socklen_t length = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
  int v6only = 0;
  socklen_t size = sizeof v6only;
  // The option exists at the IPv6 level, so it is asked for on an IPv6 socket alone; for IPv4
  // v6only stays 0.
  if (sa.ss_family == AF_INET6) getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &size);
  return std::to_string(sa.ss_family) + (v6only ? " v6only" : "");
}

// Whether this machine's loopback is up, with IPv6: not in a build with no
// network (unshare -n leaves the new namespace's loopback down).
bool loopback_is_up() {
  // The port stays 0, so the kernel picks a free one and the bind cannot fail on a port in use. A
  // failed socket call, as where IPv6 is off, also counts as down.
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_addr = in6addr_loopback;
  bool up = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  if (fd >= 0) close(fd);
  return up;
}

TEST(WebListen, BindsExactlyTheAddressAsked) {
  if (!loopback_is_up()) GTEST_SKIP() << "no loopback interface up";
  struct Case {
    const char* host;
    const char* address_start;
    std::string family;
    bool loopback;
  };
  const Case cases[] = {{"127.0.0.1", "127.0.0.1:", std::to_string(AF_INET), true},
                        {"::1", "[::1]:", std::to_string(AF_INET6) + " v6only", true},
                        {"0.0.0.0", "0.0.0.0:", std::to_string(AF_INET), false}};
  for (const auto& c : cases) {
    std::vector<Listener> listeners;
    std::string error;
    ASSERT_TRUE(open_listeners(c.host, 0, listeners, error)) << c.host << ": " << error;
    ASSERT_EQ(listeners.size(), 1u) << c.host;
    EXPECT_EQ(listeners[0].address.rfind(c.address_start, 0), 0u) << listeners[0].address;
    // Port 0 was asked for, so the address must name the port the kernel chose, not the 0.
    EXPECT_NE(listeners[0].address.substr(std::string(c.address_start).size()), "0");
    EXPECT_EQ(bound(listeners[0].fd), c.family) << c.host;
    EXPECT_EQ(listeners[0].loopback, c.loopback) << c.host;
    // The caller owns the descriptors that open_listeners hands out.
    close(listeners[0].fd);
  }
}

TEST(WebListen, FailsWithAClearMessageAndNothingOpen) {
  if (!loopback_is_up()) GTEST_SKIP() << "no loopback interface up";
  // This listener stays open until the cases are done: its port, read from after the last colon,
  // is the one the second case finds in use.
  std::vector<Listener> taken;
  std::string error;
  ASSERT_TRUE(open_listeners("127.0.0.1", 0, taken, error));
  int port = std::stoi(taken[0].address.substr(taken[0].address.rfind(':') + 1));
  struct Case {
    const char* host;
    int port;
    const char* said;
  };
  const Case cases[] = {{"no-such-host.invalid", 0, "cannot listen on no-such-host.invalid: "},
                        {"127.0.0.1", port, "cannot listen on 127.0.0.1:"},
                        {"192.0.2.1", 0, "cannot listen on 192.0.2.1:0 (192.0.2.1): "}};
  for (const auto& c : cases) {
    std::vector<Listener> listeners;
    EXPECT_FALSE(open_listeners(c.host, c.port, listeners, error)) << c.host;
    EXPECT_EQ(error.rfind(c.said, 0), 0u) << error;
    EXPECT_TRUE(listeners.empty());
  }
  close(taken[0].fd);
  EXPECT_EQ(listener_names({{-1, "127.0.0.1:1", true}, {-1, "[::1]:1", true}, {-1, "10.0.0.1:1", false}}),
            "127.0.0.1:1, [::1]:1 and 10.0.0.1:1");
}

TEST(WebListen, AUnixSocketIsNamedByItsPath) {
  std::string host;
  int port = -1;
  // A socket path has no port to split off, so host takes the whole text, prefix included.
  ASSERT_TRUE(split_listen_address("unix:/run/quorvane-web/http.sock", host, port));
  EXPECT_EQ(host, "unix:/run/quorvane-web/http.sock");
  WebOptions o;
  o.listen_host = host;
  EXPECT_EQ(describe_options(o).rfind("listen unix:/run/quorvane-web/http.sock, ", 0), 0u);
}

TEST(WebListen, AUnixSocketPathLongerThanTheAddressHoldsIsRefused) {
  // sun_path holds 108 bytes with the path's terminating NUL.
  char made[] = "/tmp/qv-listen-XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  std::string dir = made;
  for (std::size_t length : {std::size_t{107}, std::size_t{108}}) {
    std::string path = dir + "/" + std::string(length - dir.size() - 1, 's');
    std::vector<Listener> listeners;
    std::string error;
    bool opened = open_listeners("unix:" + path, 0, listeners, error);
    EXPECT_EQ(opened, length == 107) << length << ": " << error;
    if (!opened) {
      EXPECT_EQ(error, "cannot listen on unix:" + path + ": the path is too long");
    }
    for (auto& l : listeners) close(l.fd);
    remove_socket_files(listeners);
  }
  rmdir(made);
}

TEST(WebAddress, KeysCountIpv6ByItsPrefix) {
  // An IPv4 address is its own key, whatever the prefix length given.
  EXPECT_EQ(address_key("192.0.2.7", 64), "192.0.2.7");
  EXPECT_EQ(address_key("2001:db8:1:2:3:4:5:6", 64), "2001:db8:1:2::/64");
  EXPECT_EQ(address_key("2001:db8:1:2:ffff::1", 64), "2001:db8:1:2::/64");
  EXPECT_NE(address_key("2001:db8:1:3::1", 64), address_key("2001:db8:1:2::1", 64));
  // A 56-bit prefix ends inside the fourth group: 02ff keeps its high byte 02 and loses ff, which
  // leaves 200.
  EXPECT_EQ(address_key("2001:db8:1:2ff::1", 56), "2001:db8:1:200::/56");
  EXPECT_EQ(address_key("::1", 128), "::1/128");
  EXPECT_TRUE(is_loopback_address("127.0.0.2"));
  EXPECT_TRUE(is_loopback_address("::1"));
  EXPECT_FALSE(is_loopback_address("128.0.0.1"));
  EXPECT_FALSE(is_loopback_address("::2"));
}

TEST(WebAddress, OutsideTextReachesTheLogWithoutControls) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Control characters vanish, other bytes that are not UTF-8 turn into a question mark each, and
  // the result holds at most 200 bytes. 199 letters and a two-byte é would make 201, so the é goes
  // entirely. Some literals are split after a hex escape because a following b, c or digit would
  // be read as part of it.
  const Case cases[] = {
      {"https://apply.example.org", "https://apply.example.org"},
      {"a\nquorvane-web: session 9 from 1.2.3.4 started", "aquorvane-web: session 9 from 1.2.3.4 started"},
      {"a\r\x1b[2J\x7f" "b", "a[2Jb"},
      {"a\x9b" "31mb\x85" "c", "a31mbc"},               // C1 as bytes
      {"a\xc2\x9b" "31mb\xc2\x85" "c", "a31mbc"},       // C1 encoded in UTF-8
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // letters beyond ASCII stay
      {"a\xff\xc0\xafz\xed\xa0\x80", "a???z??"},        // not UTF-8 (the last byte a lone C1)
      {std::string(300, 'x'), std::string(200, 'x')},
      {std::string(199, 'x') + "\xc3\xa9", std::string(199, 'x')},  // never half a character
  };
  for (const auto& c : cases) EXPECT_EQ(loggable(c.in), c.out) << c.in;
}

TEST(WebAdmission, CapsPerAddressAndInAll) {
  reset_admission(AdmissionCaps{8, 2});
  const AddressKeys a{"a", ""}, b{"b", ""}, c{"c", ""}, proxy{"proxy", ""};
  EXPECT_EQ(admit_connection(a, false), Admission::admitted);
  EXPECT_EQ(admit_connection(a, false), Admission::admitted);
  EXPECT_EQ(admit_connection(a, false), Admission::address_busy);
  EXPECT_EQ(admit_connection(b, false), Admission::admitted);
  // A trusted proxy carries many visitors: only the cap in all holds it.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(admit_connection(proxy, true), Admission::admitted);
  EXPECT_EQ(connections_waiting(), 8);
  EXPECT_EQ(admit_connection(c, false), Admission::all_busy);
  release_connection(a, false);
  EXPECT_EQ(admit_connection(c, false), Admission::admitted);
  EXPECT_EQ(admit_connection(a, false), Admission::all_busy);
  release_connection(proxy, true);
  EXPECT_EQ(admit_connection(a, false), Admission::admitted);
  EXPECT_EQ(connections_waiting(), 8);
}

TEST(WebAdmission, AQuarterOfTheRoomIsKeptForAddressesThatHoldLittle) {
  // Eight addresses that hold the most they may fill three quarters of the
  // room; a newcomer still gets the connections a browser opens for the page.
  reset_admission(AdmissionCaps{128, 16});
  int admitted = 0;
  for (int i = 0; i < 16; ++i)
    for (int address = 0; address < 8; ++address)
      admitted += admit_connection({"10.0.0." + std::to_string(address), ""}, false) == Admission::admitted;
  EXPECT_EQ(admitted, 96);
  for (int i = 0; i < reserve_below; ++i) EXPECT_EQ(admit_connection({"visitor", ""}, false), Admission::admitted);
  EXPECT_EQ(admit_connection({"visitor", ""}, false), Admission::all_busy);
  EXPECT_EQ(admit_connection({"10.0.0.0", ""}, false), Admission::all_busy);
  EXPECT_EQ(admit_connection({"10.0.0.9", ""}, false), Admission::admitted);
}

TEST(WebAdmission, AnIpv6LineIsCountedAsWellAsEachOfItsAddresses) {
  reset_admission(AdmissionCaps{128, 2});
  // Sixteen /64s of one /56: the line holds twice an address's cap in all.
  int admitted = 0;
  for (int i = 0; i < 16; ++i) {
    AddressKeys keys = address_keys("2001:db8:1:2" + std::to_string(10 + i) + "::1", 64, 56);
    EXPECT_EQ(keys.wide, "2001:db8:1:200::/56");
    admitted += admit_connection(keys, false) == Admission::admitted;
  }
  EXPECT_EQ(admitted, 4);
  EXPECT_EQ(admit_connection(address_keys("2001:db8:1:300::1", 64, 56), false), Admission::admitted);
  EXPECT_TRUE(address_keys("192.0.2.7", 64, 56).wide.empty());
  EXPECT_TRUE(address_keys("2001:db8::1", 56, 56).wide.empty());
  // A trusted proxy's connection moves to the visitor it names, within
  // that visitor's cap; the room in all is unchanged.
  reset_admission(AdmissionCaps{8, 1});
  ASSERT_EQ(admit_connection({"proxy", ""}, true), Admission::admitted);
  ASSERT_EQ(admit_connection({"proxy", ""}, true), Admission::admitted);
  EXPECT_EQ(move_connection({"proxy", ""}, true, {"203.0.113.9", ""}), Admission::admitted);
  EXPECT_EQ(move_connection({"proxy", ""}, true, {"203.0.113.9", ""}), Admission::address_busy);
  EXPECT_EQ(connections_under("203.0.113.9"), 1);
  EXPECT_EQ(connections_waiting(), 2);
}

TEST(WebAdmission, RefusalsAreToldOncePerAddressAndMinute) {
  reset_admission(AdmissionCaps{});
  EXPECT_EQ(note_refusal("a connection", "10.0.0.1", "16 are waiting", 100),
            "refused a connection from 10.0.0.1: 16 are waiting");
  // The last argument is the time in seconds. Within the minute that began at 100 the repeats give
  // an empty line and are only counted.
  for (int i = 0; i < 1999; ++i) EXPECT_EQ(note_refusal("a connection", "10.0.0.1", "16 are waiting", 101), "");
  EXPECT_NE(note_refusal("a visitor", "10.0.0.1", "full", 101), "");  // another kind
  EXPECT_NE(note_refusal("a connection", "10.0.0.2", "16 are waiting", 101), "");
  // At 159 the minute is still running; at 161 it is over and the 1999 repeats come out as one
  // line. The two others, refused once each, add none.
  EXPECT_TRUE(refusal_summaries(159).empty());
  auto lines = refusal_summaries(161);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "refused 1999 more from 10.0.0.1 within 60s (a connection: 16 are waiting)");
  // Once the summary is out, the next refusal is told in full again.
  EXPECT_EQ(note_refusal("a connection", "10.0.0.1", "16 are waiting", 161).empty(), false);
  // However many addresses, the table and the log stay bounded.
  reset_admission(AdmissionCaps{});
  int told = 0;
  // Every address here is new, so without a bound told would reach 20000.
  for (int i = 0; i < 20000; ++i) told += !note_refusal("a connection", "10." + std::to_string(i), "x", 5).empty();
  EXPECT_LE(told, 4097);
  EXPECT_LE(refusal_summaries(100).size(), 4097u);
}

TEST(WebVisit, TheLongestSessionSaysWhyItEnded) {
  // The limit is given in seconds: 1800 is told as 30 minutes, while 90 is no whole number of
  // minutes and stays in seconds. The empty list at the end means that nothing was sent.
  EXPECT_EQ(ending_line(EndCause::too_long, 1800, true, {}),
            "The session ended: a visit may last 30 minutes at most. The visit has ended; no application was sent "
            "to the group.");
  EXPECT_EQ(ending_line(EndCause::too_long, 90, true, {"x"}),
            "The session ended: a visit may last 90 seconds at most. Your application reached the group: x.");
}

}  // namespace

namespace {

// The WireWatch carries the state from one piece to the next, so one watch stands for one
// connection. Feeding stops at the first verdict that is not fine.
WireVerdict feed(WireWatch& w, const std::string& bytes, std::size_t piece = 1) {
  // In pieces of the given size, as the library may read them.
  for (std::size_t i = 0; i < bytes.size(); i += piece) {
    auto v = watch_wire(w, reinterpret_cast<const unsigned char*>(bytes.data()) + i,
                        std::min(piece, bytes.size() - i));
    if (v != WireVerdict::fine) return v;
  }
  return WireVerdict::fine;
}

// Builds a final binary frame with the shortest length form that fits: 7 bits below 126, 16 bits
// below 65536, else 64 bits, high byte first. A length of 300 becomes 126, 0x01, 0x2c.
std::string frame(bool masked, std::size_t length) {
  std::string f(1, '\x82');
  unsigned char m = masked ? 0x80 : 0;
  if (length < 126) {
    f += static_cast<char>(m | length);
  } else if (length < 65536) {
    f += static_cast<char>(m | 126);
    f += static_cast<char>(length >> 8);
    f += static_cast<char>(length & 0xff);
  } else {
    f += static_cast<char>(m | 127);
    // Widened first, because shifting a 32-bit size_t by 32 or more would be undefined.
    for (int i = 7; i >= 0; --i) f += static_cast<char>((static_cast<std::uint64_t>(length) >> (8 * i)) & 0xff);
  }
  // The four-byte mask key. The payload is not combined with it, as these tests look at headers
  // alone.
  if (masked) f += "abcd";
  // A payload that looks like a frame header without a mask: it must be
  // skipped, not read as one.
  return f + std::string(length, '\x02');
}

const std::string upgrade =
    "GET /session HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

TEST(WebWire, HeadsWithinTheirLimitsAndBeyond) {
  struct Case {
    std::string bytes;
    WireVerdict verdict;
  };
  const std::string get = "GET /";
  // Heads and request lines of exactly their limit, and one byte more.
  auto head_of = [](std::size_t bytes) {
    std::string head = "GET / HTTP/1.1\r\nX: ";
    return head + std::string(bytes - head.size() - 4, 'b') + "\r\n\r\n";
  };
  auto line_of = [](std::size_t bytes) { return "GET /" + std::string(bytes - 14, 'a') + " HTTP/1.1\r\n\r\n"; };
  const Case cases[] = {
      {head_of(largest_head), WireVerdict::fine},
      {head_of(largest_head + 1), WireVerdict::head_too_large},
      {line_of(longest_request_line), WireVerdict::fine},
      {line_of(longest_request_line + 1), WireVerdict::uri_too_long},
      {get + std::string(longest_request_line - 20, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", WireVerdict::fine},
      {get + std::string(longest_request_line, 'a') + " HTTP/1.1\r\n", WireVerdict::uri_too_long},
      {"GET / HTTP/1.1\r\nX: " + std::string(largest_head, 'b') + "\r\n\r\n", WireVerdict::head_too_large},
      {[] {
         std::string head = "GET / HTTP/1.1\r\n";
         for (int i = 0; i < most_head_lines; ++i) head += "X: b\r\n";
         return head + "\r\n";
       }(),
       WireVerdict::head_too_large},
      // Each head of a kept-alive connection has the whole room again.
      {std::string("GET / HTTP/1.1\r\nX: ") + std::string(largest_head / 2, 'b') + "\r\n\r\n" +
           "GET / HTTP/1.1\r\nX: " + std::string(largest_head / 2, 'b') + "\r\n\r\n",
       WireVerdict::fine},
      // Without asking for a WebSocket, what follows is another head.
      {"GET / HTTP/1.1\r\n\r\n" + frame(false, 3), WireVerdict::fine},
  };
  for (const auto& c : cases)
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      WireWatch w;
      EXPECT_EQ(feed(w, c.bytes, piece), c.verdict) << c.bytes.substr(0, 40) << " in pieces of " << piece;
    }
}

TEST(WebWire, EveryClientFrameMustBeMasked) {
  struct Case {
    std::string frames;
    WireVerdict verdict;
  };
  const Case cases[] = {
      {frame(true, 0) + frame(true, 5) + frame(true, 300) + frame(true, 70000), WireVerdict::fine},
      {frame(false, 5), WireVerdict::unmasked_frame},
      {frame(true, 125) + frame(true, 126) + frame(false, 0), WireVerdict::unmasked_frame},
      {frame(true, 70000) + frame(false, 1), WireVerdict::unmasked_frame},
      {frame(true, 3) + std::string("\x88\x02\x03\xe8", 4), WireVerdict::unmasked_frame},  // a close frame too
  };
  for (const auto& c : cases)
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{65536}}) {
      WireWatch w;
      EXPECT_EQ(feed(w, upgrade + c.frames, piece), c.verdict) << c.frames.size() << " in pieces of " << piece;
    }
  // The frames are read from the head's end, however the Upgrade line puts
  // its value, and when they come in one piece with the head.
  const std::vector<std::string> upgrade_lines = {"upgrade:WebSocket", "Upgrade: " + std::string(40, ' ') + "websocket",
                                                 "Upgrade: h2c, webwebsocket", "UPGRADE:\tWEBSOCKET, x"};
  for (const std::string& line : upgrade_lines) {
    WireWatch w;
    EXPECT_EQ(feed(w, "GET /session HTTP/1.1\r\nHost: x\r\n" + line + "\r\n\r\n" + frame(false, 1), 65536),
              WireVerdict::unmasked_frame)
        << line;
  }
  // Neither another header naming it nor the request line makes frames.
  for (const std::string& head : std::vector<std::string>{"GET /websocket HTTP/1.1\r\nX-Upgrade: websocket\r\n\r\n",
                                 "GET / HTTP/1.1\r\nUpgradex: websocket\r\n\r\n"}) {
    WireWatch w;
    EXPECT_EQ(feed(w, head + "GET / HTTP/1.1\r\n\r\n", 65536), WireVerdict::fine) << head;
    EXPECT_FALSE(w.frames) << head;
  }
}

}  // namespace
