// The gateway's event loop on libwebsockets: the page's files over HTTP and
// one WebSocket endpoint, /session, where every connection is one visit in a
// pseudo-terminal of its own, relayed byte for byte.
#pragma once

#include "options.h"

// Serves until SIGTERM or SIGINT, then hangs up every visit and waits
// briefly for them to end; the process's exit status.
int run_gateway(const WebOptions& options);
