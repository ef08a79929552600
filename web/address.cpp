// Visitor addresses and the Origin check.

#include "address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace {

// Decides which address a connection counts as, which key groups it, whether an Origin may open a
// session, and what outside text looks like in a log. canonical_address is the base: peers,
// forwarded hops, listed proxies and Host names pass through it so that different spellings
// compare equal as plain strings. is_loopback_address and address_key expect text already in that
// form. The functions keep no state between calls, and bad input shows in the result, as an empty
// string, false or a fallback, not as an exception of their own.
std::string trim(const std::string& s) {
  auto begin = s.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  auto end = s.find_last_not_of(" \t");
  return s.substr(begin, end - begin + 1);
}

std::string lower(std::string s) {
  // tolower is defined only for EOF and unsigned char values, hence the parameter type for bytes
  // of 80h and up.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Origins compare as their scheme://host[:port], case aside, without a
// trailing slash.
std::string origin_key(const std::string& origin) {
  std::string s = lower(trim(origin));
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

bool is_loopback_address(const std::string& canonical);

namespace {

// Whether a Host header's name (its port aside) is loopback's.
bool names_loopback(const std::string& host) {
  std::string name = host;
  // An IPv6 host needs brackets to set its own colons apart from the port's: "[::1]:8080" yields
  // "::1". Anything but a colon after the bracket is refused.
  if (!name.empty() && name.front() == '[') {
    auto close = name.find(']');
    if (close == std::string::npos || (close + 1 < name.size() && name[close + 1] != ':')) return false;
    name = name.substr(1, close - 1);
  } else if (auto colon = name.rfind(':'); colon != std::string::npos) {
    name = name.substr(0, colon);
  }
  // The size test demands at least one character in front of ".localhost".
  if (name == "localhost" || (name.size() > 10 && name.compare(name.size() - 10, 10, ".localhost") == 0)) return true;
  std::string a = canonical_address(name);
  return !a.empty() && is_loopback_address(a);
}

}  // namespace

std::string canonical_address(const std::string& text) {
  std::string t = trim(text);
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
  char out[INET6_ADDRSTRLEN];
  in_addr v4;
  // Printing the parsed bytes again is what makes the text canonical; for IPv6 below,
  // "2001:DB8:0::1" comes out as "2001:db8::1".
  if (inet_pton(AF_INET, t.c_str(), &v4) == 1) return inet_ntop(AF_INET, &v4, out, sizeof out);
  in6_addr v6;
  if (inet_pton(AF_INET6, t.c_str(), &v6) != 1) return "";
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(mapped, mapped + 12, v6.s6_addr)) {
    std::copy(v6.s6_addr + 12, v6.s6_addr + 16, reinterpret_cast<unsigned char*>(&v4.s_addr));
    return inet_ntop(AF_INET, &v4, out, sizeof out);
  }
  return inet_ntop(AF_INET6, &v6, out, sizeof out);
}

bool is_trusted_proxy(const std::string& peer, const std::vector<std::string>& trusted_proxies) {
  return std::any_of(trusted_proxies.begin(), trusted_proxies.end(),
                     [&](const std::string& p) { return p == peer || canonical_address(p) == peer; });
}

std::string visitor_address(const std::string& peer, const std::string& forwarded_for,
                            const std::vector<std::string>& trusted_proxies) {
  std::string from = canonical_address(peer);
  // A peer that does not parse keeps its own text, so that "unix" can still match the list.
  if (from.empty()) from = peer;
  if (!is_trusted_proxy(from, trusted_proxies) || forwarded_for.empty()) return from;
  // The last hop is the one the trusted proxy itself appended; earlier ones
  // are whatever the client claimed.
  auto comma = forwarded_for.rfind(',');
  std::string hop = canonical_address(comma == std::string::npos ? forwarded_for : forwarded_for.substr(comma + 1));
  // A last hop that is not an address, such as "unknown", leaves the visitor under the proxy's own
  // address.
  return hop.empty() ? from : hop;
}

bool origin_allowed(const std::string& origin, const std::string& host, const std::vector<std::string>& allowed,
                    bool loopback_only) {
  std::string key = origin_key(origin);
  // Browsers send "null" for an origin they will not name; it is refused even when the list
  // contains it.
  if (key.empty() || key == "null") return false;
  // A configured list replaces the comparison with Host, and loopback_only then plays no part.
  if (!allowed.empty())
    return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& a) { return origin_key(a) == key; });
  std::string h = lower(trim(host));
  if (h.empty()) return false;
  if (loopback_only && !names_loopback(h)) return false;
  // Host carries any port that is not the default, so the port has to match too.
  return key == "http://" + h || key == "https://" + h;
}

bool is_loopback_address(const std::string& canonical) {
  in_addr v4;
  if (inet_pton(AF_INET, canonical.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return canonical == "::1";
}

std::string address_key(const std::string& canonical, int prefix_bits) {
  in6_addr v6;
  if (canonical.find(':') == std::string::npos || inet_pton(AF_INET6, canonical.c_str(), &v6) != 1) return canonical;
  int bits = std::clamp(prefix_bits, 0, 128);
  for (int i = 0; i < 16; ++i) {
    // With 60 bits, bytes 0 to 6 keep 8, byte 7 keeps 60 - 56 = 4 and the rest 0. The low byte of
    // ff00h >> 4 is the mask f0h, and of ff00h >> 0 it is 0.
    int keep = std::clamp(bits - i * 8, 0, 8);
    v6.s6_addr[i] &= static_cast<unsigned char>(0xff00 >> keep);
  }
  char out[INET6_ADDRSTRLEN];
  return std::string(inet_ntop(AF_INET6, &v6, out, sizeof out)) + "/" + std::to_string(bits);
}

AddressKeys address_keys(const std::string& canonical, int narrow, int wide) {
  AddressKeys keys{address_key(canonical, narrow), ""};
  // address_key returns anything but IPv6 unchanged, so a differing narrow key marks an IPv6
  // address. In other cases wide stays empty.
  if (wide < narrow && keys.narrow != canonical) keys.wide = address_key(canonical, wide);
  return keys;
}

std::string loggable(const std::string& text, std::size_t max_bytes) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && out.size() < max_bytes;) {
    auto c = static_cast<unsigned char>(text[i]);
    // The length of the UTF-8 sequence starting here, 0 when it is none.
    std::size_t n = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 && c >= 0xc2 ? 2 : (c & 0xf0) == 0xe0 ? 3
                               : (c & 0xf8) == 0xf0 && c <= 0xf4 ? 4 : 0;
    for (std::size_t k = 1; k < n; ++k)
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) n = 0;
    if (n == 3 && ((c == 0xe0 && static_cast<unsigned char>(text[i + 1]) < 0xa0) ||
                   (c == 0xed && static_cast<unsigned char>(text[i + 1]) >= 0xa0)))
      n = 0;  // overlong, or a UTF-16 surrogate
    if (n == 4 && ((c == 0xf0 && static_cast<unsigned char>(text[i + 1]) < 0x90) ||
                   (c == 0xf4 && static_cast<unsigned char>(text[i + 1]) >= 0x90)))
      n = 0;
    // Only the one byte is passed over, and the next is judged afresh: E2h followed by 'A' becomes
    // "?A".
    if (n == 0) {
      if (c >= 0xa0) out += '?';  // a lone byte 80h..9Fh is a C1 control: left out
      ++i;
      continue;
    }
    // Line feeds are among the characters dropped, so the text cannot start a new log line. C2h
    // 85h is a C1 control in UTF-8.
    bool control = (n == 1 && (c < 0x20 || c == 0x7f)) ||
                   (n == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0);
    if (!control) {
      // A character that would cross the limit ends the output, so no sequence is cut in half.
      if (out.size() + n > max_bytes) break;
      out.append(text, i, n);
    }
    i += n;
  }
  return out;
}
