// Each visitor's connection watched as the web library reads it (wire.h):
// an over-long request line or head is answered 414 or 431 and the
// connection then only drained until it closes or times out; a WebSocket
// frame without the client's mask fails its connection. The library has
// no hook for either, so the gateway's own recv() stands in front of it.
//
// This is where the gateway relies on how libwebsockets works inside, as
// checked against its release 4.1.6 (Debian's libwebsockets17): that it
// reads every connection's bytes, head and frames, with recv() on the
// socket the gateway adopted (found in this program before the C
// library's), never read() or recvmsg(); that it peeks only with MSG_PEEK;
// and that a recv() failing with ECONNRESET closes that connection alone.
// The tests of 414, 431 and unmasked frames fail when a release stops
// doing so, and a running gateway finds it out at the first request
// (guard_saw): it logs an error and its health answer says so.
#pragma once

#include <libwebsockets.h>

#include <string>

// Watches the accepted socket fd, whose peer is counted under key.
void guard_connection(int fd, const std::string& key);

// The connection on fd is now the library's wsi; null: the library did not
// take it (and has closed fd), which is then no longer watched.
void guard_owner(int fd, lws* wsi);

// The connection has become a WebSocket (in case its head did not say so
// in the way the watch looks for).
void guard_websocket(lws* wsi);

// The connection is gone.
void unguard(lws* wsi);

// The release the guard was checked against.
constexpr const char* guard_checked_release = "4.1.6";

// Whether the guard has read what came on the connection wsi, whose head
// the library has just parsed; false means the library read past it.
bool guard_saw(lws* wsi);
