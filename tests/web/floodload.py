"""The loads a waiting room must hold, for the gateway's tests and the flood
benchmark: 128 kept-alive connections from 8 addresses, each asking for the
icon every 4 seconds; 128 slowloris connections from 8 more, each dripping
a header line a second; and 80 handshakes a second from one address that
already holds its sessions, every one of them refused. Each connection
closed is made again (at most 4 times a second), so the load holds for as
long as it runs. One thread drives them all through a selector. And the
probe: a visitor from another address who loads the page and waits for
its first screen.
"""
import http.client
import selectors
import socket
import threading
import time

KEEPALIVE_SOURCES = [f"127.0.0.{11 + i}" for i in range(8)]
SLOWLORIS_SOURCES = [f"127.0.0.{21 + i}" for i in range(8)]
HANDSHAKE_SOURCE = "127.0.0.31"
PROBE_SOURCE = "127.0.0.9"
PER_SOURCE = 16
HANDSHAKES_PER_SECOND = 80


def handshake_bytes(host, port, origin):
    return (f"GET /session HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
            f"Origin: {origin}\r\nSec-WebSocket-Protocol: quorvane\r\n\r\n").encode()


class Slot:
    """One connection of a load, made again when it closes."""

    def __init__(self, kind, source):
        self.kind, self.source = kind, source
        self.sock = None
        self.due = 0.0  # when it next sends, or is made again


class Flood:
    def __init__(self, host, port, origin, sessions=2):
        self.host, self.port, self.origin = host, port, origin
        self.selector = selectors.DefaultSelector()
        self.slots = [Slot("keepalive", s) for s in KEEPALIVE_SOURCES for _ in range(PER_SOURCE)]
        self.slots += [Slot("slowloris", s) for s in SLOWLORIS_SOURCES for _ in range(PER_SOURCE)]
        self.sessions = sessions
        self.held = []
        self.handshakes = []
        self.counts = {"made": 0, "closed by the server": 0, "handshakes": 0, "handshakes refused": 0}
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def start(self):
        """Holds the handshake address's sessions, then starts the loads."""
        for _ in range(self.sessions):
            s = socket.create_connection((self.host, self.port), 10, (HANDSHAKE_SOURCE, 0))
            s.sendall(handshake_bytes(self.host, self.port, self.origin))
            answer = b""
            while b"\r\n\r\n" not in answer:
                answer += s.recv(4096)
            assert answer.startswith(b"HTTP/1.1 101 "), answer[:200]
            s.setblocking(False)
            self.selector.register(s, selectors.EVENT_READ, None)
            self.held.append(s)
        self.thread.start()
        return self

    def stop(self):
        self.stopping.set()
        self.thread.join(30)
        for s in [slot.sock for slot in self.slots if slot.sock] + self.held + self.handshakes:
            s.close()
        self.selector.close()

    def connect(self, slot, now):
        try:
            s = socket.create_connection((self.host, self.port), 2, (slot.source, 0))
            s.sendall(b"GET /favicon.svg HTTP/1.1\r\nHost: x\r\n\r\n" if slot.kind == "keepalive"
                      else b"GET / HTTP/1.1\r\nHost: x\r\n")
        except OSError:
            slot.due = now + 0.25
            return
        s.setblocking(False)
        slot.sock = s
        slot.due = now + (4 if slot.kind == "keepalive" else 1)
        self.counts["made"] += 1
        self.selector.register(s, selectors.EVENT_READ, slot)

    def drop(self, sock, slot, now):
        self.selector.unregister(sock)
        sock.close()
        if slot is not None:
            slot.sock = None
            slot.due = now + 0.25
            self.counts["closed by the server"] += 1

    def handshake(self):
        try:
            s = socket.create_connection((self.host, self.port), 2, (HANDSHAKE_SOURCE, 0))
            s.sendall(handshake_bytes(self.host, self.port, self.origin))
        except OSError:
            return
        s.setblocking(False)
        self.counts["handshakes"] += 1
        self.handshakes.append(s)
        self.selector.register(s, selectors.EVENT_READ, "handshake")

    def run(self):
        next_handshake = time.monotonic()
        while not self.stopping.is_set():
            now = time.monotonic()
            while next_handshake <= now and len(self.handshakes) < 400:
                self.handshake()
                next_handshake += 1 / HANDSHAKES_PER_SECOND
            next_handshake = max(next_handshake, now - 1)
            for slot in self.slots:
                if slot.due > now:
                    continue
                if slot.sock is None:
                    self.connect(slot, now)
                    continue
                try:
                    slot.sock.send(b"GET /favicon.svg HTTP/1.1\r\nHost: x\r\n\r\n" if slot.kind == "keepalive"
                                   else b"X-a: b\r\n")
                    slot.due = now + (4 if slot.kind == "keepalive" else 1)
                except OSError:
                    self.drop(slot.sock, slot, now)
            for key, _ in self.selector.select(0.01):
                sock, what = key.fileobj, key.data
                try:
                    data = sock.recv(65536)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                if what == "handshake":
                    if not data or b" 101 " not in data.split(b"\r\n", 1)[0]:
                        self.counts["handshakes refused"] += 1 if data else 0
                        self.selector.unregister(sock)
                        sock.close()
                        self.handshakes.remove(sock)
                    continue
                if not data and what is not None:
                    self.drop(sock, what, time.monotonic())


def probe(host, port, visitor_class, front, first_screen, timeout=10):
    """A visitor from PROBE_SOURCE: the page, then a session's first screen
    (once first_screen is on it). The seconds it took, or None when it was
    not served within timeout."""
    started = time.monotonic()
    try:
        page = http.client.HTTPConnection(host, port, timeout=timeout, source_address=(PROBE_SOURCE, 0))
        page.request("GET", "/")
        answer = page.getresponse()
        answer.read()
        page.close()
        if answer.status != 200:
            return None
        v = visitor_class(front, source=PROBE_SOURCE, timeout=timeout)
        try:
            shown = v.wait_for(first_screen, timeout)
        finally:
            v.close()
        return time.monotonic() - started if shown else None
    except (OSError, http.client.HTTPException, ConnectionError):
        return None
    except Exception as e:  # the WebSocket client's own, for a refused handshake
        if "Handshake status" in str(e):
            return None
        raise
