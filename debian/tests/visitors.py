"""Visitors through nginx on 127.0.0.1:443 (TLS, apply.example.org), each
from a loopback address of its own: ten at once reach the program's menu;
a third session from an address that holds two is refused. Argument: the
gateway's log, which says when it serves."""
import re
import socket
import ssl
import sys
import time

import pyte
import websocket

log = sys.argv[1]
deadline = time.monotonic() + 20
while not re.search(r"serving on", open(log).read()):
    assert time.monotonic() < deadline, "the gateway did not start: " + open(log).read()
    time.sleep(0.1)
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE


class Visitor:
    def __init__(self, source):
        deadline = time.monotonic() + 20
        while True:  # nginx may still be starting
            try:
                raw = socket.create_connection(("127.0.0.1", 443), 10, (source, 0))
                break
            except ConnectionRefusedError:
                assert time.monotonic() < deadline, "nginx does not listen"
                time.sleep(0.1)
        sock = context.wrap_socket(raw, server_hostname="apply.example.org")
        self.ws = websocket.create_connection("wss://apply.example.org/session", socket=sock, timeout=10,
                                              origin="https://apply.example.org", subprotocols=["quorvane"])
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.line = None
        self.closed = None

    def wait(self, text, limit=20):
        """Reads until text is on the screen, or the session closes, or the limit."""
        deadline = time.monotonic() + limit
        while text not in "\n".join(self.screen.display) and self.closed is None and time.monotonic() < deadline:
            self.ws.settimeout(max(0.1, deadline - time.monotonic()))
            try:
                opcode, data = self.ws.recv_data(control_frame=True)
            except (websocket.WebSocketTimeoutException, socket.timeout):
                break
            if opcode == websocket.ABNF.OPCODE_BINARY:
                self.stream.feed(data)
            elif opcode == websocket.ABNF.OPCODE_TEXT:
                self.line = data.decode()
            elif opcode == websocket.ABNF.OPCODE_CLOSE:
                self.closed = int.from_bytes(data[:2], "big") if len(data) >= 2 else 1005
        return text in "\n".join(self.screen.display)


visitors = [Visitor(f"127.0.0.{n}") for n in range(2, 12)]
for n, v in enumerate(visitors, 2):
    assert v.wait("I think quorvane"), f"visitor from 127.0.0.{n}: {v.line!r}, closed {v.closed}"
second = Visitor("127.0.0.2")
assert second.wait("I think quorvane"), f"second from 127.0.0.2: {second.line!r}"
# The third is answered 503 before its WebSocket is one.
try:
    Visitor("127.0.0.2")
    raise AssertionError("a third session from 127.0.0.2 was let in")
except websocket.WebSocketBadStatusException as refused:
    assert refused.status_code == 503, refused
text = open(log).read()
assert "refused a visitor from 127.0.0.2: Too many sessions from your address" in text, text
assert re.search(r"\(11 at once\)", text), text
assert all(f"from 127.0.0.{n} started" in text for n in range(2, 12)), text
print("through nginx: ten visitors from ten addresses at once, a third from one address refused")
