// Visitor addresses and the Origin check.

#include "address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace {

std::string trim(const std::string& s) {
  auto begin = s.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  auto end = s.find_last_not_of(" \t");
  return s.substr(begin, end - begin + 1);
}

std::string lower(std::string s) {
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

std::string canonical_address(const std::string& text) {
  std::string t = trim(text);
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
  char out[INET6_ADDRSTRLEN];
  in_addr v4;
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

std::string visitor_address(const std::string& peer, const std::string& forwarded_for,
                            const std::vector<std::string>& trusted_proxies) {
  std::string from = canonical_address(peer);
  if (from.empty()) from = peer;
  bool trusted = std::any_of(trusted_proxies.begin(), trusted_proxies.end(),
                             [&](const std::string& p) { return canonical_address(p) == from; });
  if (!trusted || forwarded_for.empty()) return from;
  // The last hop is the one the trusted proxy itself appended; earlier ones
  // are whatever the client claimed.
  auto comma = forwarded_for.rfind(',');
  std::string hop = canonical_address(comma == std::string::npos ? forwarded_for : forwarded_for.substr(comma + 1));
  return hop.empty() ? from : hop;
}

bool origin_allowed(const std::string& origin, const std::string& host, const std::vector<std::string>& allowed) {
  std::string key = origin_key(origin);
  if (key.empty() || key == "null") return false;
  if (!allowed.empty())
    return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& a) { return origin_key(a) == key; });
  std::string h = lower(trim(host));
  if (h.empty()) return false;
  return key == "http://" + h || key == "https://" + h;
}
