// The gateway's door: accepting on the listening sockets, admitting each
// connection against the caps on those not yet sessions (per address, IPv6
// by its prefix, and in all), and closing any whose request is not done by
// its deadline. Descriptors for the sessions are kept free: connections
// beyond the caps are closed as they are accepted.
#pragma once

#include <libwebsockets.h>

#include <string>
#include <vector>

#include "listen.h"
#include "options.h"

// The listening sockets' protocol; it belongs on a vhost that listens on
// nothing itself, so that no request can reach it.
int gate_callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t len);

// Joins the listeners to the loop through internal; connections accepted
// are served by serving. False and error set when that fails.
bool gate_open(lws_context* context, lws_vhost* serving, lws_vhost* internal, const std::vector<Listener>& listeners,
               const WebOptions& options, std::string& error);

// The connection's request (or its answer) must be done within seconds;
// between_requests when it has been answered and may send another (closed
// unlogged when it does not).
void gate_deadline(lws* wsi, int seconds, bool between_requests);

// The connection has become a session: counted and timed no more.
void gate_admitted(lws* wsi);

// The connection is gone.
void gate_forget(lws* wsi);

// The peer of a connection not yet a session, as accepted: its canonical
// address, or "unix" over a Unix socket.
std::string gate_peer(lws* wsi);

// Stops accepting and the sweep of deadlines.
void gate_shut();
