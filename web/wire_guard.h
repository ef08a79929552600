// Each visitor's connection watched as the web library reads it (wire.h):
// an over-long request line or head is answered 414 or 431 and the
// connection then only drained until it closes or times out; a WebSocket
// frame without the client's mask fails its connection. The library has
// no hook for either, so the gateway's own recv() stands in front of it.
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
