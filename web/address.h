// Who a visitor is and where a session may be opened from: the visitor's
// address (the socket's peer, or X-Forwarded-For's last hop from a trusted
// proxy), the key it is counted under, the Origin check of the WebSocket
// handshake, and outside text made fit for the log. Pure functions.
#pragma once

#include <string>
#include <vector>

#include "admission.h"

// The canonical text of an IPv4 or IPv6 address (IPv4-mapped IPv6 as plain
// IPv4); empty when text is not an address.
std::string canonical_address(const std::string& text);

// The visitor's address: X-Forwarded-For's last hop when the peer is one of
// the trusted proxies and that hop is an address, else the peer itself.
// A peer that is no address ("unix", over a Unix socket) is trusted when
// listed as it is.
// Whether peer (canonical, or "unix") is one of the trusted proxies, each
// written as an address in any form, or "unix".
bool is_trusted_proxy(const std::string& peer, const std::vector<std::string>& trusted_proxies);

std::string visitor_address(const std::string& peer, const std::string& forwarded_for,
                            const std::vector<std::string>& trusted_proxies);

// True when a WebSocket handshake with this Origin may open a session: it is
// one of the allowed origins, or, when none are configured, the page's own
// (http:// or https:// followed by the request's Host), and on a loopback
// listener (loopback_only) only where that Host names loopback: localhost,
// a name under .localhost, or a loopback address. A name an attacker's DNS
// points at 127.0.0.1 is then not the page's own.
bool origin_allowed(const std::string& origin, const std::string& host, const std::vector<std::string>& allowed,
                    bool loopback_only = false);

// True for 127.0.0.0/8 and ::1 (canonical text).
bool is_loopback_address(const std::string& canonical);

// What a visitor's connections and sessions are counted under: an IPv4
// address itself, an IPv6 address by its first prefix_bits bits (as
// "2001:db8::/64"); anything else as it is.
std::string address_key(const std::string& canonical, int prefix_bits);

// Both keys of a visitor's address: address_key() by narrow bits and, for
// IPv6 when wide is shorter, by wide bits.
AddressKeys address_keys(const std::string& canonical, int narrow, int wide);

// Outside text for the log: control characters (C0, DEL, C1 as a byte or
// UTF-8 encoded) left out, a byte that is not UTF-8 shown as '?', at most
// max_bytes bytes.
std::string loggable(const std::string& text, std::size_t max_bytes = 200);
