"""A small WebSocket client for the gateway's tests and benchmark: the
handshake (with permessage-deflate offered or not), masked binary frames
out (compressed when the extension is on), and a parser fed whatever the
socket gives, so that one thread can drive many visitors through a selector.
Counts every byte received, handshake included.
"""
import base64
import os
import socket
import struct
import zlib

TAIL = b"\x00\x00\xff\xff"


class Connection:
    def __init__(self, host, port, origin, path="/session", deflate=True, offer=None, timeout=10,
                 protocol="quorvane"):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.received = 0
        key = base64.b64encode(os.urandom(16)).decode()
        if offer is None and deflate:
            offer = "permessage-deflate; client_max_window_bits"
        lines = [f"GET {path} HTTP/1.1", f"Host: {host}:{port}", "Upgrade: websocket", "Connection: Upgrade",
                 f"Sec-WebSocket-Key: {key}", "Sec-WebSocket-Version: 13", f"Origin: {origin}",
                 f"Sec-WebSocket-Protocol: {protocol}"]
        if offer:
            lines.append(f"Sec-WebSocket-Extensions: {offer}")
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("closed during the handshake")
            answer += chunk
        self.received += len(answer)
        head, self.pending = answer.split(b"\r\n\r\n", 1)
        head = head.decode()
        self.status = int(head.split()[1])
        self.headers = {}
        for line in head.split("\r\n")[1:]:
            name, _, value = line.partition(":")
            self.headers[name.strip().lower()] = value.strip()
        self.extension = self.headers.get("sec-websocket-extensions", "")
        self.window_bits = 15
        for part in self.extension.split(";"):
            name, _, value = part.strip().partition("=")
            if name == "server_max_window_bits":
                self.window_bits = int(value)
        self.compressed = self.extension.startswith("permessage-deflate")
        self.inflater = zlib.decompressobj(-self.window_bits)
        self.deflater = zlib.compressobj(6, zlib.DEFLATED, -self.window_bits)
        self.fragments = []
        self.fragment_compressed = False

    def send(self, data, opcode=2):
        data = data.encode() if isinstance(data, str) else data
        first = 0x80 | opcode
        if self.compressed and opcode in (1, 2):
            data = self.deflater.compress(data) + self.deflater.flush(zlib.Z_SYNC_FLUSH)
            data = data[:-4] if data.endswith(TAIL) else data
            first |= 0x40
        mask = os.urandom(4)
        n = len(data)
        if n < 126:
            header = struct.pack("!BB", first, 0x80 | n)
        elif n < 65536:
            header = struct.pack("!BBH", first, 0x80 | 126, n)
        else:
            header = struct.pack("!BBQ", first, 0x80 | 127, n)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        self.sock.sendall(header + mask + masked)

    def feed(self, data):
        """The complete messages in what has arrived so far: (opcode, payload) pairs."""
        self.received += len(data)
        self.pending += data
        messages = []
        while True:
            buf = self.pending
            if len(buf) < 2:
                break
            n = buf[1] & 0x7F
            at = 2
            if n == 126:
                if len(buf) < 4:
                    break
                n, at = struct.unpack("!H", buf[2:4])[0], 4
            elif n == 127:
                if len(buf) < 10:
                    break
                n, at = struct.unpack("!Q", buf[2:10])[0], 10
            if len(buf) < at + n:
                break
            fin, rsv1, opcode = buf[0] & 0x80, buf[0] & 0x40, buf[0] & 0x0F
            payload = buf[at:at + n]
            self.pending = buf[at + n:]
            if opcode >= 8:
                if opcode == 9:  # the gateway's ping, answered as a browser does
                    self.send(payload, opcode=10)
                messages.append((opcode, payload))
                continue
            if opcode:
                self.fragment_opcode, self.fragment_compressed, self.fragments = opcode, bool(rsv1), []
            self.fragments.append(payload)
            if fin:
                whole = b"".join(self.fragments)
                if self.fragment_compressed:
                    whole = self.inflater.decompress(whole + TAIL)
                messages.append((self.fragment_opcode, whole))
        return messages

    def receive(self, timeout=10):
        """Blocks for the next batch of messages; [] when the connection closed."""
        self.sock.settimeout(timeout)
        data = self.sock.recv(65536)
        return self.feed(data) if data else []

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass
