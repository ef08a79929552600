"""quorvane-web against an attacker: it listens only where told (read back
in a network namespace of the test's own), one address's thousands of
hostile connections neither lock out another visitor nor fill the log,
sessions end at their longest and when their visitor vanishes, and what
comes from outside reaches the log without control characters.
"""
import grp
import http.client
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import types
import unittest

import websocket

import floodload
from gateway import TERMINAL_KEYS, Gateway, Visitor, fill_join_form, menu_line, quit_program

HOSTILE = int(os.environ.get("QV_WEB_HOSTILE", "2000"))
REQUEST_TIMEOUT = 2


def can_make_namespaces():
    return os.geteuid() == 0 and shutil.which("ip") is not None


class Namespace:
    """A network namespace of the test's own: loopback up, a second address
    on it, and a hosts file in which qv-gateway names 127.0.0.1 and ::1."""

    SECOND = "192.0.2.10"

    def __init__(self):
        self.name = f"qv-gwsafe-{os.getpid()}-{threading.get_ident() % 10000}"
        self.etc = f"/etc/netns/{self.name}"
        subprocess.run(["ip", "netns", "add", self.name], check=True)
        self.run("ip", "link", "set", "lo", "up")
        self.run("ip", "addr", "add", f"{self.SECOND}/32", "dev", "lo")
        os.makedirs(self.etc)
        with open(f"{self.etc}/hosts", "w") as f:
            f.write("127.0.0.1 localhost qv-gateway\n::1 qv-gateway\n")
        with open(f"{self.etc}/host.conf", "w") as f:
            f.write("multi on\n")

    def prefix(self):
        return ("ip", "netns", "exec", self.name)

    def run(self, *command):
        return subprocess.run([*self.prefix(), *command], check=True, capture_output=True, text=True).stdout

    def listening(self, port):
        """The addresses listening on port, read from /proc/net/tcp and tcp6."""
        found = set()
        for table, width in (("tcp", 8), ("tcp6", 32)):
            for line in self.run("cat", f"/proc/net/{table}").splitlines()[1:]:
                local, state = line.split()[1], line.split()[3]
                address, hex_port = local.split(":")
                if state != "0A" or int(hex_port, 16) != port:
                    continue
                raw = bytes.fromhex(address)
                # The kernel writes each 32-bit word in host (little-endian) order.
                raw = b"".join(raw[i:i + 4][::-1] for i in range(0, len(raw), 4))
                found.add(socket.inet_ntop(socket.AF_INET if width == 8 else socket.AF_INET6, raw))
        return found

    def connect_status(self, address, port):
        """'refused', or the HTTP status line, of a request from inside."""
        script = ("import socket,sys\n"
                  "try:\n"
                  f"  s=socket.create_connection(({address!r},{port}),3)\n"
                  "except ConnectionRefusedError: print('refused'); sys.exit()\n"
                  "s.sendall(b'GET / HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n')\n"
                  "print(s.recv(100).split(b'\\r\\n')[0].decode())\n")
        return self.run("/usr/bin/python3", "-c", script).strip()

    def remove(self):
        subprocess.run(["ip", "netns", "del", self.name], check=False)
        shutil.rmtree(self.etc, ignore_errors=True)


@unittest.skipUnless(can_make_namespaces(), "needs root and ip(8) for a network namespace")
class Listen(unittest.TestCase):
    def setUp(self):
        self.ns = Namespace()
        self.addCleanup(self.ns.remove)

    def test_exactly_the_addresses_asked_are_bound(self):
        for listen, bound, told in (("127.0.0.1:0", {"127.0.0.1"}, "127.0.0.1:{p}"),
                                    ("[::1]:0", {"::1"}, "[::1]:{p}"),
                                    ("qv-gateway:0", {"127.0.0.1", "::1"}, None)):
            with self.subTest(listen=listen):
                gw = Gateway(prefix=self.ns.prefix(), listen=listen)
                try:
                    self.assertEqual(self.ns.listening(gw.port), bound)
                    names = told.format(p=gw.port) if told else f"[::1]:{gw.port} and 127.0.0.1:{gw.port}"
                    self.assertIn(f"serving on {names}; ", gw.log[0])
                    self.assertEqual(self.ns.connect_status(self.ns.SECOND, gw.port), "refused")
                    if "127.0.0.1" in bound:
                        self.assertEqual(self.ns.connect_status("127.0.0.1", gw.port), "HTTP/1.1 200 OK")
                    self.assertNotIn("warning", "".join(gw.log))
                finally:
                    gw.stop()

    def test_what_cannot_be_bound_fails_at_start_with_status_1(self):
        taken = Gateway(prefix=self.ns.prefix())
        try:
            for listen, said in ((f"127.0.0.1:{taken.port}", f"cannot listen on 127.0.0.1:{taken.port}"),
                                 ("no-such-name.invalid:0", "cannot listen on no-such-name.invalid: "),
                                 ("198.51.100.1:0", "cannot listen on 198.51.100.1:0")):
                with self.subTest(listen=listen):
                    run = subprocess.run([*self.ns.prefix(), os.environ["QV_WEB"], "--listen", listen,
                                          "--visit", "/bin/true", "--page", os.environ["QV_PAGE"]],
                                         capture_output=True, text=True, timeout=10)
                    self.assertEqual(run.returncode, 1)
                    self.assertIn(said, run.stderr)
                    self.assertNotIn("serving", run.stderr)
        finally:
            taken.stop()

    def test_an_ipv6_visitor_is_counted_by_the_64_and_the_56_of_its_address(self):
        gateway = "2001:db8:1:2::a"
        # Three of one /64, then other /64s of the same /56 (one home line),
        # then one of another /56.
        visitors = ("2001:db8:1:2::1", "2001:db8:1:2::2", "2001:db8:1:2:ffff::3", "2001:db8:1:3::1",
                    "2001:db8:1:4::1", "2001:db8:1:5::1", "2001:db8:1:105::1")
        for address in (gateway, *visitors):
            self.ns.run("ip", "addr", "add", f"{address}/128", "dev", "lo", "nodad")
        gw = Gateway(prefix=self.ns.prefix(), listen=f"[{gateway}]:0")
        try:
            # Each visitor opens a session from its own address and holds it;
            # the first message says which were let in.
            script = ("import socket, sys, time, websocket\n"
                      f"url, origin, held = 'ws://[{gateway}]:{gw.port}/session', 'http://[{gateway}]:{gw.port}', []\n"
                      f"for source in {visitors!r}:\n"
                      f"    s = socket.create_connection(({gateway!r}, {gw.port}), 5, (source, 0))\n"
                      "    try:\n"
                      "        ws = websocket.create_connection(url, socket=s, origin=origin,"
                      " subprotocols=['quorvane'], timeout=5)\n"
                      "    except websocket.WebSocketBadStatusException:\n"
                      "        print('refused')\n"
                      "        continue\n"
                      "    opcode, data = ws.recv_data()\n"
                      "    print('session' if opcode == 2 else 'refused')\n"
                      "    held.append(ws)\n")
            self.assertEqual(self.ns.run("/usr/bin/python3", "-c", script).split(),
                             ["session", "session", "refused", "session", "session", "refused", "session"])
            self.assertTrue(gw.wait_log(r"refused a visitor from 2001:db8:1:2::/64: Too many sessions"))
        finally:
            gw.stop()

    def test_beyond_loopback_without_a_named_origin_it_warns(self):
        for options, warned in (((), True), (("--allow-origin", "https://apply.example.org"), False)):
            gw = Gateway(*options, prefix=self.ns.prefix(), listen=f"{self.ns.SECOND}:0")
            try:
                said = gw.wait_log(r"warning: listening beyond loopback with no --allow-origin", 2 if warned else 0.5)
                self.assertEqual(said is not None, warned)
            finally:
                gw.stop()


def handshake(port, origin, more=b""):
    """A WebSocket handshake for /session, its Origin as bytes may have them."""
    return (f"GET /session HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: ").encode() + \
        (origin if isinstance(origin, bytes) else origin.encode()) + b"\r\n" + more + b"\r\n"


def hostile(kind, port, origin):
    """One hostile connection of kind from 127.0.0.1, its first bytes sent."""
    s = socket.create_connection(("127.0.0.1", port), 5)
    if kind == "pty subprotocol":
        s.sendall(handshake(port, origin, b"Sec-WebSocket-Protocol: pty\r\n"))
    elif kind == "dripped headers":
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
    elif kind == "dripped body":
        s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n")
    s.setblocking(False)
    return s


def closed_by_gateway(s):
    try:
        return s.recv(65536) == b"" or closed_by_gateway(s)
    except BlockingIOError:
        return False
    except OSError:
        return True


class Flood(unittest.TestCase):
    KINDS = ("pty subprotocol", "dripped headers", "dripped body", "idle handshake")

    def setUp(self):
        # Every hostile socket is held open by this process: room for them.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        need = HOSTILE * len(self.KINDS) + 256
        if soft < need:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(need, hard), hard))
            self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))

    def test_one_address_cannot_lock_out_another(self):
        gw = Gateway("--request-timeout", str(REQUEST_TIMEOUT))
        sockets = {kind: [] for kind in self.KINDS}
        opened = {}
        try:
            for kind in self.KINDS:
                for _ in range(HOSTILE):
                    sockets[kind].append(hostile(kind, gw.port, gw.origin()))
                opened[kind] = time.monotonic()
            # The drippers go on sending, a byte a quarter second, for longer
            # than any timeout.
            stop_dripping = time.monotonic() + REQUEST_TIMEOUT + 3

            def drip():
                while time.monotonic() < stop_dripping:
                    for kind, byte in (("dripped headers", b"X"), ("dripped body", b"x")):
                        for s in sockets[kind]:
                            try:
                                s.send(byte)
                            except OSError:
                                pass
                    time.sleep(0.25)
            dripper = threading.Thread(target=drip)
            dripper.start()

            # Meanwhile a visitor from another address loads the page and applies.
            page = http.client.HTTPConnection("127.0.0.1", gw.port, timeout=10, source_address=("127.0.0.2", 0))
            for path in ("/", "/page.js", "/xterm.js"):
                page.request("GET", path)
                answer = page.getresponse()
                answer.read()
                self.assertEqual(answer.status, 200, path)
            page.close()
            v = Visitor(gw, source="127.0.0.2")
            fill_join_form(v, "Zed", "22")
            quit_program(v)
            self.assertTrue(v.wait_closed(), v.text())
            self.assertTrue(v.line.startswith("Your application reached the group: "), v.line)
            dripper.join()

            # Every hostile connection has been closed, each within its timeout.
            deadline = max(opened.values()) + REQUEST_TIMEOUT + 2
            for kind in self.KINDS:
                left = [s for s in sockets[kind] if not closed_by_gateway(s)]
                while left and time.monotonic() < deadline:
                    time.sleep(0.1)
                    left = [s for s in left if not closed_by_gateway(s)]
                self.assertEqual(len(left), 0, f"{kind}: {len(left)} still open")
            self.assertIn("session 1 from 127.0.0.2 started", "".join(gw.log))
            about_them = [line for line in gw.log if "127.0.0.1" in line and "serving on" not in line]
            self.assertLessEqual(len(about_them), 8, "".join(about_them))
            fds = len(os.listdir(f"/proc/{gw.process.pid}/fd"))
            self.assertLess(fds, 128 + 64, "descriptors held")
        finally:
            for kind in self.KINDS:
                for s in sockets[kind]:
                    s.close()
            gw.stop()


class Timers(unittest.TestCase):
    def test_keys_restart_the_idle_timer(self):
        gw = Gateway("--idle", "2")
        try:
            v = Visitor(gw)
            self.assertTrue(v.wait_for(menu_line()))
            typing_ends = time.monotonic() + 4
            while time.monotonic() < typing_ends:
                v.send(TERMINAL_KEYS["Down"] + TERMINAL_KEYS["Up"])
                v.pump(lambda: False, 0.5)
                self.assertIsNone(v.close_code, "ended while the visitor typed")
            self.assertTrue(v.wait_closed(5))
            self.assertGreater(time.monotonic() - typing_ends, 1.5)
            self.assertTrue(v.line.startswith("The session ended after 2 seconds without a key."), v.line)
        finally:
            gw.stop()

    def test_a_session_ends_at_its_longest_and_the_visitor_is_told(self):
        gw = Gateway("--max-session", "2")
        try:
            v = Visitor(gw)
            started = time.monotonic()
            self.assertTrue(v.wait_for(menu_line()))
            while v.close_code is None and time.monotonic() - started < 6:
                v.send(TERMINAL_KEYS["Down"] + TERMINAL_KEYS["Up"])
                v.pump(lambda: False, 0.3)
            self.assertIsNotNone(v.close_code, "the session outlived its longest")
            self.assertGreater(time.monotonic() - started, 1.8)
            self.assertEqual(v.line, "The session ended: a visit may last 2 seconds at most. "
                                     "The visit has ended; no application was sent to the group.")
            self.assertTrue(gw.wait_log(r"session 1: reached its 2s; hung up"))
        finally:
            gw.stop()


class Room(unittest.TestCase):
    """The waiting room's rules, one connection at a time."""

    def test_a_connection_that_sends_nothing_is_closed_in_its_time(self):
        gw = Gateway("--request-timeout", "1")
        try:
            s = socket.create_connection(("127.0.0.1", gw.port), 5)
            started = time.monotonic()
            s.settimeout(10)
            self.assertEqual(s.recv(100), b"")
            self.assertLess(time.monotonic() - started, 4)
            s.close()
        finally:
            gw.stop()

    def test_requests_on_a_kept_alive_connection_do_not_renew_its_time(self):
        gw = Gateway("--request-timeout", "2")
        try:
            s = socket.create_connection(("127.0.0.1", gw.port), 5)
            started = time.monotonic()
            answers = 0
            s.settimeout(0.5)
            while time.monotonic() - started < 8:
                try:
                    s.sendall(b"GET /favicon.svg HTTP/1.1\r\nHost: x\r\n\r\n")
                    got = s.recv(65536)
                except socket.timeout:
                    continue
                except ConnectionError:
                    break
                if not got:
                    break
                answers += got.count(b"HTTP/1.1 200 ")
                time.sleep(0.3)
            self.assertGreaterEqual(answers, 3)
            self.assertLess(time.monotonic() - started, 5, "its requests kept it open")
            s.close()
        finally:
            gw.stop()

    def test_when_the_room_is_full_an_idle_connection_makes_way(self):
        # Four places, one kept for addresses holding few: 127.0.0.1 holds
        # three between requests, 127.0.0.2 one; a newcomer takes the place
        # of one of 127.0.0.1's.
        gw = Gateway("--max-waiting", "4")
        held = []
        try:
            for source in ("127.0.0.1",) * 3 + ("127.0.0.2",):
                s = socket.create_connection(("127.0.0.1", gw.port), 5, (source, 0))
                s.sendall(b"GET /favicon.svg HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertIn(b" 200 ", s.recv(65536))
                held.append(s)
            page = http.client.HTTPConnection("127.0.0.1", gw.port, timeout=10, source_address=("127.0.0.5", 0))
            page.request("GET", "/")
            self.assertEqual(page.getresponse().status, 200)
            page.close()
            for s in held:
                s.setblocking(False)
            time.sleep(0.2)
            closed = [closed_by_gateway(s) for s in held]
            self.assertEqual((closed[:3].count(True), closed[3]), (1, False), closed)
        finally:
            for s in held:
                s.close()
            gw.stop()

    def test_a_trusted_proxys_connections_count_against_the_visitor_they_name(self):
        gw = Gateway("--trusted-proxy", "127.0.0.1", "--max-waiting-per-address", "2")
        held = []
        try:
            def ask(visitor):
                s = socket.create_connection(("127.0.0.1", gw.port), 5)
                s.sendall(f"GET /favicon.svg HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: {visitor}\r\n\r\n".encode())
                held.append(s)
                return s.recv(65536).split(b"\r\n")[0]
            self.assertEqual([ask("10.0.0.1") for _ in range(3)],
                             [b"HTTP/1.1 200 OK", b"HTTP/1.1 200 OK", b"HTTP/1.1 503 Service Unavailable"])
            self.assertEqual(ask("10.0.0.2"), b"HTTP/1.1 200 OK")
            self.assertTrue(gw.wait_log(r"refused a connection from 10\.0\.0\.1: 2 connections are waiting"))
        finally:
            for s in held:
                s.close()
            gw.stop()


class Vanished(unittest.TestCase):
    def test_a_visitor_gone_without_a_close_is_noticed_within_30_seconds(self):
        gw = Gateway()
        try:
            v = Visitor(gw)
            self.assertTrue(v.wait_for(menu_line()))
            gone = time.monotonic()
            # The client no longer reads, so it answers no ping; its socket
            # stays open as a dead peer's would.
            self.assertTrue(gw.wait_log(r"session 1 from 127\.0\.0\.1 ended", 35))
            self.assertLess(time.monotonic() - gone, 30)
        finally:
            gw.stop()


class Killed(unittest.TestCase):
    def test_the_reports_directory_does_not_outlive_a_killed_gateway(self):
        tmpdir = tempfile.mkdtemp(prefix="qv-gwsafe-")
        self.addCleanup(shutil.rmtree, tmpdir, True)

        def report_dirs():
            return sorted(n for n in os.listdir(tmpdir) if n.startswith("quorvane-web-"))
        killed = Gateway(tmpdir=tmpdir)
        left = report_dirs()
        self.assertEqual(len(left), 1)
        killed.process.kill()
        killed.stop()
        self.assertEqual(report_dirs(), left)
        running = Gateway(tmpdir=tmpdir)
        try:
            time.sleep(2.2)  # the next one to start finds it settled
            again = Gateway(tmpdir=tmpdir)
            mine = set(report_dirs())
            self.assertNotIn(left[0], mine)
            self.assertEqual(len(mine), 2, "a running gateway's directory was taken")
            again.stop()
        finally:
            running.stop()
        self.assertEqual(report_dirs(), [])


def nginx_over_unix(folder, port, sock, worker_connections=64):
    """nginx with the guide's example (docs/nginx-quorvane-web.conf): its
    limits per client address and its server block's location passing to
    the Unix socket, without TLS, on a port and in a folder of the test's
    own."""
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "../../docs/nginx-quorvane-web.conf")) as f:
        example = f.read()
    zones = "".join(f"    {line}\n" for line in example.splitlines() if line.startswith("limit_"))
    server = example[example.index("server {"):example.index("    location / {")]
    timeouts = "".join(line + "\n" for line in server.splitlines() if line.strip().startswith("client_"))
    assert zones.count("zone=") == 2 and timeouts.count("timeout") == 2
    location = example[example.index("    location / {"):example.index("    }\n", example.index("    location / {")) + 6]
    location = location.replace("proxy_pass http://127.0.0.1:8080;", f"proxy_pass http://unix:{sock};")
    assert f"unix:{sock}" in location
    temp = "".join(f"    {kind}_temp_path {folder}/tmp/{kind};\n"
                   for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    return (f"daemon off;\nworker_processes 1;\npid {folder}/nginx.pid;\nerror_log {folder}/error.log;\n"
            f"events {{ worker_connections {worker_connections}; }}\nhttp {{\n    access_log {folder}/access.log;\n"
            f"{temp}{zones}    server {{\n    listen 127.0.0.1:{port};\n{timeouts}{location}    }}\n}}\n")


def start_front(folder, port, sock, worker_connections=64):
    """nginx_over_unix's nginx started in folder as the guide sets it up (its
    workers may only pass through the socket's directory: its group, mode
    0710; here the workers' group is nogroup, as nginx runs them as nobody
    when started as root), once it listens; the process and the front a
    Visitor connects to."""
    conf = os.path.join(folder, "nginx.conf")
    with open(conf, "w") as f:
        f.write(nginx_over_unix(folder, port, sock, worker_connections))
    os.makedirs(os.path.join(folder, "tmp"))
    os.chown(folder, -1, grp.getgrnam("nogroup").gr_gid)
    os.chmod(folder, 0o710)
    nginx = subprocess.Popen(["/usr/sbin/nginx", "-e", f"{folder}/error.log", "-p", folder, "-c", conf],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), 1).close()
            break
        except OSError:
            if time.monotonic() > deadline or nginx.poll() is not None:
                nginx.terminate()
                nginx.wait(10)
                raise AssertionError("nginx does not listen on %d" % port)
            time.sleep(0.05)
    origin = f"http://127.0.0.1:{port}"
    front = types.SimpleNamespace(host="127.0.0.1", port=port, socket_path=None, origin=lambda: origin,
                                  url=lambda path="/": origin + path)
    return nginx, front


class UnixSocket(unittest.TestCase):
    """A proxy on the same machine reaches the gateway through a Unix socket,
    which no other local user can be let into by the gateway's port."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qv-gwsafe-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.path = os.path.join(self.dir, "http.sock")

    def get(self, path="/"):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(5)
        s.connect(self.path)
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n".encode())
        answer = b""
        while chunk := s.recv(65536):
            answer += chunk
        s.close()
        return answer.split(b"\r\n")[0]

    def test_a_gateway_that_cannot_start_leaves_no_socket_behind(self):
        # Its reports' directory cannot be made: a file stands where it goes.
        blocked = os.path.join(self.dir, "not-a-directory")
        with open(blocked, "w"):
            pass
        with self.assertRaises(RuntimeError):
            Gateway(listen="unix:" + self.path, tmpdir=blocked)
        self.assertFalse(os.path.exists(self.path))

    def test_the_proxys_socket_names_the_visitor_and_is_the_directorys_to_guard(self):
        gw = Gateway("--trusted-proxy", "unix", listen=f"unix:{self.path}")
        try:
            self.assertIn(f"serving on unix:{self.path}; ", gw.log[0])
            self.assertEqual(os.stat(self.path).st_mode & 0o777, 0o666)
            self.assertEqual(self.get(), b"HTTP/1.1 200 OK")
            v = Visitor(gw, headers=["X-Forwarded-For: 198.51.100.1, 203.0.113.9"])
            self.assertTrue(v.wait_for(menu_line()))
            self.assertTrue(gw.wait_log(r"session 1 from 203\.0\.113\.9 started"))
            v.close()
        finally:
            gw.stop()
        self.assertFalse(os.path.exists(self.path), "the socket outlived its gateway")
        # Not trusted, the header names no one.
        gw = Gateway(listen=f"unix:{self.path}")
        try:
            v = Visitor(gw, headers=["X-Forwarded-For: 203.0.113.9"])
            self.assertTrue(v.wait_for(menu_line()))
            self.assertTrue(gw.wait_log(r"session 1 from unix started"))
        finally:
            gw.stop()

    @unittest.skipUnless(os.path.exists("/usr/sbin/nginx"), "needs Debian's nginx")
    def test_nginx_through_the_socket_as_the_guide_sets_it_up(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        origin = f"http://127.0.0.1:{port}"
        gw = Gateway("--trusted-proxy", "unix", "--allow-origin", origin, listen=f"unix:{self.path}")
        nginx = None
        try:
            nginx, front = start_front(self.dir, port, self.path)
            page = http.client.HTTPConnection("127.0.0.1", port, timeout=10, source_address=("127.0.0.2", 0))
            page.request("GET", "/")
            self.assertEqual(page.getresponse().status, 200)
            page.close()
            v = Visitor(front, source="127.0.0.2")
            fill_join_form(v, "Zed", "22")
            quit_program(v)
            self.assertTrue(v.wait_closed(), v.text())
            self.assertTrue(gw.wait_log(r"session 1 from 127\.0\.0\.2 started"), "".join(gw.log))
            records = [f for f in gw.inbox_files() if f.endswith(".txt")]
            with open(os.path.join(gw.inbox, records[0])) as f:
                self.assertIn("address: 127.0.0.2\n", f.read())
        finally:
            if nginx:
                nginx.terminate()
                nginx.wait(10)
            gw.stop()
            with open(f"{self.dir}/error.log") as f:
                errors = f.read()
        self.assertNotIn("[crit]", errors)

    def test_a_killed_gateways_socket_is_replaced_and_nothing_else_is(self):
        killed = Gateway(listen=f"unix:{self.path}")
        killed.process.kill()
        killed.stop()
        self.assertTrue(os.path.exists(self.path))
        again = Gateway(listen=f"unix:{self.path}")
        try:
            self.assertEqual(self.get(), b"HTTP/1.1 200 OK")
            for path, said in ((self.path, "another server listens there"),
                               (os.path.join(self.dir, "file"), "something that is not a socket is in the way")):
                if not os.path.exists(path):
                    open(path, "w").close()
                run = subprocess.run([os.environ["QV_WEB"], "--listen", f"unix:{path}", "--visit", "/bin/true",
                                      "--page", os.environ["QV_PAGE"]], capture_output=True, text=True, timeout=10)
                self.assertEqual(run.returncode, 1)
                self.assertIn(said, run.stderr)
                self.assertTrue(os.path.exists(path))
            self.assertEqual(self.get(), b"HTTP/1.1 200 OK")
        finally:
            again.stop()


class WaitingRoom(unittest.TestCase):
    """The room for connections not yet sessions holds, directly and behind
    the guide's nginx on its Unix socket, while eight addresses keep 128
    connections alive, eight more drip 128 heads, and one address that holds
    its sessions sends 80 handshakes a second: a visitor from another address
    gets the page and a first screen, every time."""

    PROBES = 20

    def setUp(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < 4096:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(4096, hard), hard))
            self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))

    def probe_under_load(self, gw, front):
        flood = floodload.Flood(front.host, front.port, front.origin()).start()
        try:
            # The loads fill the room before the first probe.
            deadline = time.monotonic() + 10
            while flood.counts["made"] < 256 and time.monotonic() < deadline:
                time.sleep(0.05)
            times = []
            # One every half second, past the time a connection may wait:
            # the loads' connections are closed and made again meanwhile.
            for i in range(self.PROBES):
                next_probe = time.monotonic() + 0.5
                took = floodload.probe(front.host, front.port, Visitor, front, menu_line())
                self.assertIsNotNone(took, f"probe {i + 1} was not served; {flood.counts}\n" + "".join(gw.log[-20:]))
                times.append(took)
                # Its session has ended before the next probe comes.
                self.assertTrue(gw.wait_log(rf"session \d+ from {floodload.PROBE_SOURCE} ended.*", 10))
                gw.log = [line for line in gw.log if f"from {floodload.PROBE_SOURCE} ended" not in line]
                time.sleep(max(0, next_probe - time.monotonic()))
            times.sort()
            print(f"\n{self.id()}: {len(times)} of {self.PROBES} probes served; page and first screen in "
                  f"{times[len(times) // 2] * 1000:.0f} ms (median), {times[-1] * 1000:.0f} ms at the slowest, "
                  f"{sum(t < 1 for t in times)} within 1 s; load {flood.counts}", file=sys.stderr)
        finally:
            flood.stop()

    def test_directly(self):
        gw = Gateway()
        try:
            self.probe_under_load(gw, gw)
        finally:
            gw.stop()

    @unittest.skipUnless(os.path.exists("/usr/sbin/nginx"), "needs Debian's nginx")
    def test_through_nginx_and_its_unix_socket(self):
        folder = tempfile.mkdtemp(prefix="qv-gwsafe-")
        self.addCleanup(shutil.rmtree, folder, True)
        sock = os.path.join(folder, "http.sock")
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        origin = f"http://127.0.0.1:{port}"
        gw = Gateway("--trusted-proxy", "unix", "--allow-origin", origin, listen=f"unix:{sock}")
        nginx = None
        try:
            nginx, front = start_front(folder, port, sock, worker_connections=4096)
            self.probe_under_load(gw, front)
        finally:
            if nginx:
                nginx.terminate()
                nginx.wait(10)
            gw.stop()


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("mkfs.ext4"), "needs root to mount file systems")
class Storage(unittest.TestCase):
    def test_a_visit_applies_with_the_guides_visits_and_inbox(self):
        scratch = tempfile.mkdtemp(prefix="qv-gwsafe-")
        self.addCleanup(shutil.rmtree, scratch, True)
        visits, inbox = (os.path.join(scratch, n) for n in ("visits", "inbox"))
        # docs/web.md's visits and inbox, in a scratch folder in place of /var/lib.
        for part in (visits, inbox):
            os.makedirs(part)
            image = part + ".img"
            subprocess.run(["truncate", "-s", "64M", image], check=True)
            subprocess.run(["mkfs.ext4", "-q", "-m", "0", "-N", "20000", image], check=True)
            subprocess.run(["mount", "-o", "loop,nodev,nosuid,noexec", image, part], check=True)
            self.addCleanup(subprocess.run, ["umount", part], check=False)
        os.chmod(visits, 0o700)
        os.chmod(inbox, 0o750)
        gw = Gateway(visits=visits, inbox=inbox)
        try:
            v = Visitor(gw)
            fill_join_form(v, "Zed", "22")
            self.assertTrue(any(os.scandir(visits)), "no visit directory on the visits' file system")
            quit_program(v)
            self.assertTrue(v.wait_closed(), v.text())
            self.assertTrue(v.line.startswith("Your application reached the group: "), v.line)
            self.assertEqual(len([f for f in gw.inbox_files() if f.endswith("Zed-join.qrv")]), 1, gw.inbox_files())
        finally:
            gw.stop()


class Outside(unittest.TestCase):
    def raw(self, gw, request):
        s = socket.create_connection(("127.0.0.1", gw.port), 5)
        s.sendall(request)
        answer = b""
        try:
            while chunk := s.recv(65536):
                answer += chunk
        except (socket.timeout, ConnectionResetError):
            pass
        s.close()
        return answer

    def test_with_few_descriptors_the_sessions_keep_their_room(self):
        gw = Gateway(prefix=("prlimit", "--nofile=420:420"))
        try:
            self.assertTrue(gw.wait_log(r"warning: only 420 descriptors may be open: --max-waiting lowered to 36"))
            self.assertIn("max-waiting 36, max-waiting-per-address 16,", gw.log[0])
            v = Visitor(gw)
            self.assertTrue(v.wait_for(menu_line()))
        finally:
            gw.stop()

    def test_with_more_descriptors_allowed_than_it_has_room_for_it_keeps_to_its_room(self):
        # libwebsockets searches its whole table of descriptors on each event
        # when that table is smaller than the limit: the limit comes down to it.
        most = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        if most < 4096:
            self.skipTest(f"descriptors limited to {most} here")
        gw = Gateway(prefix=("prlimit", f"--nofile={most}:{most}"))
        try:
            v = Visitor(gw)
            self.assertTrue(v.wait_for(menu_line()))
            with open(f"/proc/{gw.process.pid}/limits") as f:
                soft, hard = next(l for l in f if l.startswith("Max open files")).split()[3:5]
            self.assertEqual(int(hard), most)
            self.assertLess(int(soft), most)
            self.assertGreaterEqual(int(soft), 1024)
        finally:
            gw.stop()

    def test_every_websocket_is_a_visitors_session_or_refused(self):
        gw = Gateway()
        try:
            for protocol in ("pty", "listener"):
                with self.subTest(protocol=protocol):
                    answer = self.raw(gw, handshake(gw.port, gw.origin(),
                                                    f"Sec-WebSocket-Protocol: {protocol}\r\n".encode()))
                    self.assertNotIn(b" 101 ", answer.split(b"\r\n")[0])
            self.assertEqual(gw.descendants(), [])
        finally:
            gw.stop()

    def test_error_answers_carry_the_pages_security_headers(self):
        gw = Gateway()
        try:
            for request, status in ((b"GET /nope HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", b"404"),
                                    (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcde", b"405"),
                                    (handshake(gw.port, "http://evil.example"), b"403")):
                with self.subTest(status=status):
                    head = self.raw(gw, request).split(b"\r\n\r\n")[0].lower()
                    self.assertIn(b" " + status + b" ", head.split(b"\r\n")[0])
                    for header in (b"content-security-policy: default-src 'none'", b"x-content-type-options: nosniff",
                                   b"x-frame-options: deny", b"referrer-policy: no-referrer"):
                        self.assertIn(header, head)
        finally:
            gw.stop()

    def test_an_over_long_address_or_head_gets_414_or_431(self):
        gw = Gateway()
        try:
            for request, status in ((f"GET /{'a' * 3000} HTTP/1.1\r\nHost: x\r\n\r\n", b"414"),
                                    (f"GET / HTTP/1.1\r\nHost: x\r\nX-Big: {'b' * 10000}\r\n\r\n", b"431"),
                                    ("GET / HTTP/1.1\r\nHost: x\r\n" + "X-Many: b\r\n" * 1000 + "\r\n", b"431")):
                with self.subTest(status=status):
                    head = self.raw(gw, request.encode()).split(b"\r\n\r\n")[0].lower()
                    self.assertIn(b" " + status + b" ", head.split(b"\r\n")[0])
                    self.assertIn(b"content-security-policy: default-src 'none'", head)
            # Within the limits, the page.
            self.assertIn(b" 200 ", self.raw(gw, f"GET / HTTP/1.1\r\nHost: x\r\nX-Big: {'b' * 6000}\r\n"
                                                 "Connection: close\r\n\r\n".encode()).split(b"\r\n")[0])
        finally:
            gw.stop()

    def test_a_frame_without_the_clients_mask_ends_the_session(self):
        gw = Gateway()
        try:
            v = Visitor(gw)
            self.assertTrue(v.wait_for(menu_line()))
            v.ws.sock.sendall(b"\x82\x01\r")  # Enter, unmasked
            self.assertTrue(v.wait_closed(5))
            self.assertTrue(gw.wait_log(r"refused a WebSocket from 127\.0\.0\.1: a frame came without the mask"))
            self.assertEqual(gw.wait_no_descendants(3), [])
        finally:
            gw.stop()

    def test_a_rebound_name_on_loopback_opens_no_session(self):
        gw = Gateway()
        try:
            for host, status in ((f"rebound.example:{gw.port}", b"403"), (f"localhost:{gw.port}", b"101")):
                with self.subTest(host=host):
                    request = handshake(gw.port, f"http://{host}").replace(
                        f"Host: 127.0.0.1:{gw.port}".encode(), f"Host: {host}".encode())
                    s = socket.create_connection(("127.0.0.1", gw.port), 5)
                    s.sendall(request)
                    self.assertIn(b" " + status + b" ", s.recv(4096).split(b"\r\n")[0])
                    s.close()
        finally:
            gw.stop()

    def test_outside_text_reaches_the_log_without_control_characters(self):
        gw = Gateway()
        try:
            # A header's value ends at its line, so what an Origin can carry
            # into the log is every other control: C0, DEL, C1 as bytes and
            # in UTF-8.
            origin = b"http://evil\x1b[2J\x07\x0b\x01\x7f\xc2\x9b31m\x9b\x85caf\xc3\xa9"
            self.raw(gw, handshake(gw.port, origin))
            line = gw.wait_log(r"refused a WebSocket")
            self.assertIsNotNone(line, "".join(gw.log))
            self.assertIn("Origin 'http://evil[2J31mcaf\u00e9' is not allowed", line)
            for control in ("\x1b", "\x07", "\x0b", "\x01", "\x7f", "\u009b", "\u0085", "\ufffd"):
                self.assertNotIn(control, line)
        finally:
            gw.stop()


if __name__ == "__main__":
    unittest.main()
