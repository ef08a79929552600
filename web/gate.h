// The gateway's door: accepting on the listening sockets, admitting each
// connection against the caps on those not yet sessions (per address, IPv6
// by its prefix and the wider one of its line, and in all, with a quarter
// of the room kept for addresses that hold little), and closing any whose
// requests are not done by its deadline. Descriptors for the sessions are
// kept free: connections beyond the caps are closed as they are accepted,
// after the idle ones of the addresses that hold the most.
#pragma once

#include <libwebsockets.h>

#include <string>
#include <vector>

#include "admission.h"
#include "listen.h"
#include "options.h"

// The listening sockets' protocol; it belongs on a vhost that listens on
// nothing itself, so that no request can reach it.
int gate_callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t len);

// Joins the listeners to the loop through internal; connections accepted
// are served by serving. False and error set when that fails.
bool gate_open(lws_context* context, lws_vhost* serving, lws_vhost* internal, const std::vector<Listener>& listeners,
               const WebOptions& options, std::string& error);

// A connection's deadlines both run from its accept, whatever it sends: its
// requests must have come within --request-timeout, and the answers to
// them been taken within answer_seconds.
constexpr int answer_seconds = 60;

// A request has come on the connection: its answer is under way.
void gate_request(lws* wsi);

// The answer has gone; the connection may send another request (it is then
// idle, and closed first when the room is full).
void gate_answered(lws* wsi);

// A trusted proxy's connection has named its visitor: counted under that
// address from now on. False when that address is at its cap (the
// connection is then to be refused).
bool gate_name_visitor(lws* wsi, const std::string& visitor);

// The connection has become a session: counted and timed no more.
void gate_admitted(lws* wsi);

// The connection is gone.
void gate_forget(lws* wsi);

// The peer of a connection not yet a session, as accepted: its canonical
// address, or "unix" over a Unix socket.
std::string gate_peer(lws* wsi);

// Whether the connection came in on a loopback listener (or a Unix
// socket), and whether on the operator's.
bool gate_on_loopback(lws* wsi);
bool gate_on_figures(lws* wsi);

// Connections not yet sessions now, on the visitors' listeners.
int gate_waiting();

// Stops accepting and the sweep of deadlines.
void gate_shut();
