"""quorvane-web's protocol and limits, driven by scripted WebSocket clients:
a whole application, the Origin check, the caps on visitors, oversized
messages, visitors who vanish, idle sessions, 100 visitors at once, and a
clean stop.
"""
import ctypes
import gzip
import http.client
import os
import shutil
import socket
import tempfile
import subprocess
import threading
import time
import unittest
import urllib.error
import urllib.request

import websocket
import zlib

import pyte

from gateway import TERMINAL_KEYS, Gateway, Visitor, fill_join_form, form_label, handshake_answer, keys, menu_line, quit_program, row
from wsclient import Connection


def brotli_decompress(data):
    return subprocess.run(["brotli", "-d", "-c"], input=data, capture_output=True, check=True).stdout


class Application(unittest.TestCase):
    def test_a_visitor_applies_and_is_told_what_reached_the_group(self):
        gw = Gateway()
        try:
            v = Visitor(gw)
            fill_join_form(v, "Zed", "22")
            quit_program(v)
            self.assertTrue(v.wait_closed(), v.text())
            self.assertEqual(v.close_code, 1000)
            files = gw.inbox_files()
            self.assertEqual(len(files), 2, files)
            application = [f for f in files if f.endswith("Zed-join.qrv")]
            self.assertEqual(len(application), 1, files)
            self.assertEqual(v.line, f"Your application reached the group: {application[0]}.")
            with open(os.path.join(gw.inbox, application[0]), "rb") as f:
                data = f.read()
            self.assertEqual(len(data), 2025)
            self.assertIn(b"Zed", data)
            with open(os.path.join(gw.inbox, application[0] + ".txt")) as f:
                record = f.read()
            self.assertIn("address: 127.0.0.1", record)
            self.assertIn("terminal: xterm-256color", record)
            self.assertEqual(gw.wait_no_descendants(5), [])
        finally:
            self.assertEqual(gw.stop(), 0)

    def test_behind_a_trusted_proxy_the_record_names_the_forwarded_visitor(self):
        gw = Gateway("--trusted-proxy", "127.0.0.1")
        try:
            v = Visitor(gw, headers=["X-Forwarded-For: 198.51.100.1, 203.0.113.9"])
            fill_join_form(v, "Zed", "22")
            quit_program(v)
            self.assertTrue(v.wait_closed(), v.text())
            records = [f for f in gw.inbox_files() if f.endswith(".txt")]
            self.assertEqual(len(records), 1, gw.inbox_files())
            with open(os.path.join(gw.inbox, records[0])) as f:
                self.assertIn("address: 203.0.113.9\n", f.read())
        finally:
            gw.stop()

    def test_on_ipv6_loopback_too(self):
        gw = Gateway(host="::1")
        try:
            v = Visitor(gw)
            self.assertTrue(v.wait_for(menu_line()), v.text())
            self.assertTrue(gw.wait_log(r"session 1 from ::1 started"))
        finally:
            gw.stop()

    def test_the_visit_gets_only_its_own_environment(self):
        # The visit runs in the terminal; what it sees is printed by a stand-in.
        gw = Gateway(visit_script="env | sort | tr '\\n' ' '\nprintf 'SIZE %s\\n' \"$(stty size)\"\nsleep 0.2\n")
        try:
            v = Visitor(gw)
            self.assertTrue(v.wait_closed(), v.text())
            screen = v.text().replace("\n", "")
            for expected in ("TERM=xterm-256color", "COLORTERM=truecolor", "LANG=C.UTF-8", "QUORVANE_PEER=127.0.0.1",
                             "QUORVANE_INBOX=" + gw.inbox, "QUORVANE_VISITS=" + gw.visits, "HOME=" + gw.home,
                             "QUORVANE_REPORT=", "SIZE 25 80"):
                self.assertIn(expected, screen)
            self.assertNotIn("SECRET_OF_THE_GATEWAY", screen)
            self.assertNotIn("TMPDIR", screen)
        finally:
            gw.stop()


def socket_option_in(pid, peer, level, option):
    """An option of the socket of process pid connected to peer (an
    address and port), read through a copy of its descriptor."""
    libc = ctypes.CDLL(None, use_errno=True)
    pidfd = os.pidfd_open(pid)
    try:
        for name in os.listdir(f"/proc/{pid}/fd"):
            if not os.readlink(f"/proc/{pid}/fd/{name}").startswith("socket:"):
                continue
            fd = libc.syscall(438, pidfd, int(name), 0)  # pidfd_getfd
            if fd < 0:
                continue
            s = socket.socket(fileno=fd)
            try:
                if s.family in (socket.AF_INET, socket.AF_INET6) and s.getpeername()[:2] == peer:
                    return s.getsockopt(level, option)
            except OSError:
                pass
            finally:
                s.close()
    finally:
        os.close(pidfd)
    return None


class Wire(unittest.TestCase):
    def test_a_visitors_socket_sends_each_message_at_once(self):
        # Without it, a screen sent in several messages waits with the rest
        # for the browser's acknowledgement of the first: a round trip, or
        # the browser's delayed acknowledgement.
        gw = Gateway()
        try:
            v = Visitor(gw)
            self.assertTrue(v.wait_for(menu_line()))
            here = v.ws.sock.getsockname()[:2]
            self.assertEqual(socket_option_in(gw.process.pid, here, socket.IPPROTO_TCP, socket.TCP_NODELAY), 1)
        finally:
            gw.stop()


    def test_a_visitor_slow_to_read_gets_the_whole_screen_once_it_reads(self):
        # 16 MB of screen at once: more than the sockets between hold, so
        # the gateway stops reading the visit, and must resume.
        gw = Gateway(visit_script="head -c 16000000 /dev/zero | tr '\\0' x; echo; echo END; sleep 30\n")
        try:
            conn = Connection(gw.host, gw.port, gw.origin(), deflate=False)
            time.sleep(1)  # not reading, as a slow link: the sockets' buffers fill
            tail, screen = b"", 0
            deadline = time.monotonic() + 30
            while b"END" not in tail and time.monotonic() < deadline:
                for opcode, payload in conn.receive(deadline - time.monotonic()):
                    if opcode == 2:
                        screen += len(payload)
                        tail = (tail + payload)[-16:]
            self.assertIn(b"END", tail)
            self.assertGreater(screen, 16000000)
            conn.close()
        finally:
            gw.stop()


class OriginAndPaths(unittest.TestCase):
    def handshake_status(self, gw, origin, path="/session"):
        try:
            ws = websocket.create_connection(gw.url(path).replace("http:", "ws:"), timeout=5,
                                             subprotocols=["quorvane"], **({"origin": origin} if origin else
                                                                           {"suppress_origin": True}))
        except websocket.WebSocketBadStatusException as e:
            return e.status_code
        ws.close()
        return 101

    def test_only_the_pages_own_origin_opens_a_session(self):
        gw = Gateway()
        try:
            cases = [(gw.origin(), "/session", 101),
                     ("http://evil.example", "/session", 403),
                     (f"http://127.0.0.1:{gw.port}.evil.example", "/session", 403),
                     ("null", "/session", 403),
                     (None, "/session", 403),
                     (gw.origin(), "/other", 404)]
            for origin, path, status in cases:
                with self.subTest(origin=origin, path=path):
                    self.assertEqual(self.handshake_status(gw, origin, path), status)
            self.assertTrue(gw.wait_log(r"refused a WebSocket .* Origin 'http://evil.example'"))
        finally:
            gw.stop()

    def test_a_configured_list_replaces_the_pages_own(self):
        gw = Gateway("--allow-origin", "https://apply.example.org")
        try:
            self.assertEqual(self.handshake_status(gw, "https://apply.example.org"), 101)
            self.assertEqual(self.handshake_status(gw, "https://APPLY.example.org/"), 101)
            self.assertEqual(self.handshake_status(gw, gw.origin()), 403)
        finally:
            gw.stop()

    def test_only_the_pages_files_are_served(self):
        gw = Gateway()
        try:
            with urllib.request.urlopen(gw.url("/")) as r:
                csp = r.headers["Content-Security-Policy"]
                self.assertIn("script-src 'self'", csp)
                self.assertIn("default-src 'none'", csp)
                self.assertEqual(r.headers["X-Content-Type-Options"], "nosniff")
            for path in ("/page.js", "/xterm.js", "/xterm.css", "/page.css", "/addon-canvas.js", "/favicon.svg"):
                with urllib.request.urlopen(gw.url(path)) as r:
                    self.assertEqual(r.status, 200)
            # Beside the page: its health, and /session asked without an
            # upgrade, which says why a session would be refused (nothing here).
            for path, said in (("/healthz", b"ok\n"), ("/session", b"")):
                with urllib.request.urlopen(gw.url(path)) as r:
                    self.assertEqual((r.status, r.read()), (200, said))
            for path in ("/index.html", "/../CMakeLists.txt", "/%2e%2e/CMakeLists.txt", "/page.js/", "/page.js.map",
                         "/favicon.ico", "/metrics", "/session/"):
                with self.subTest(path=path):
                    with self.assertRaises(urllib.error.HTTPError) as e:
                        urllib.request.urlopen(gw.url(path))
                    self.assertIn(e.exception.code, (400, 403, 404))
            with self.assertRaises(urllib.error.HTTPError) as e:
                urllib.request.urlopen(urllib.request.Request(gw.url("/"), data=b"x", method="POST"))
            self.assertIn(e.exception.code, (405, 404))
        finally:
            gw.stop()

    def test_the_page_goes_compressed_and_a_kept_copy_is_revalidated(self):
        gw = Gateway()
        try:
            def get(path, **headers):
                try:
                    with urllib.request.urlopen(urllib.request.Request(gw.url(path), headers=headers)) as r:
                        return r.status, r.headers, r.read()
                except urllib.error.HTTPError as e:
                    return e.code, e.headers, e.read()
            for path in ("/", "/xterm.js"):
                with self.subTest(path=path):
                    status, plain_headers, plain = get(path)
                    self.assertEqual(status, 200)
                    self.assertIsNone(plain_headers["Content-Encoding"])
                    for offered, coding, unpack in (("gzip", "gzip", gzip.decompress),
                                                    ("gzip, deflate, br", "br", brotli_decompress)):
                        status, headers, body = get(path, **{"Accept-Encoding": offered})
                        self.assertEqual(headers["Content-Encoding"], coding)
                        self.assertEqual(headers["Vary"], "Accept-Encoding")
                        self.assertLess(len(body), len(plain))
                        self.assertEqual(unpack(body), plain)
                        tag = headers["ETag"]
                        self.assertNotEqual(tag, plain_headers["ETag"])
                        status, again, body = get(path, **{"Accept-Encoding": offered, "If-None-Match": tag})
                        self.assertEqual((status, body, again["ETag"]), (304, b"", tag))
                        self.assertIn("no-cache", again["Cache-Control"])
                    status, _, body = get(path, **{"If-None-Match": '"not-this-one"'})
                    self.assertEqual((status, body), (200, plain))
        finally:
            gw.stop()


class Caps(unittest.TestCase):
    def test_visitors_beyond_each_cap_are_refused_with_a_clear_message(self):
        # Behind a trusted proxy on loopback, X-Forwarded-For names the visitors.
        gw = Gateway("--max-visitors", "3", "--max-per-address", "2", "--trusted-proxy", "127.0.0.1")
        try:
            def visitor(address):
                v = Visitor(gw, headers=[f"X-Forwarded-For: 192.0.2.77, {address}"])
                v.pump(lambda: menu_line() in v.text() or v.line is not None, 10)
                return v

            def refusal(address):
                return handshake_answer(gw, [f"X-Forwarded-For: 192.0.2.77, {address}"])
            a1, a2 = visitor("10.0.0.1"), visitor("10.0.0.1")
            # Refused before it is a WebSocket, its answer saying why; the
            # page asks /session the same and is told the same.
            status, why = refusal("10.0.0.1")
            self.assertEqual(status, 503)
            self.assertIn("Too many sessions from your address (2 at once)", why)
            page = http.client.HTTPConnection(gw.host, gw.port, timeout=10)
            page.request("GET", "/session", headers={"X-Forwarded-For": "10.0.0.1"})
            answer = page.getresponse()
            self.assertEqual((answer.status, answer.read().decode().strip()), (200, why))
            page.close()
            b1 = visitor("10.0.0.2")
            self.assertIsNone(b1.line)
            status, why = refusal("10.0.0.3")
            self.assertEqual(status, 503)
            self.assertIn("The gateway is full: 3 visitors", why)
            for v in (a1, a2, b1):
                self.assertIn(menu_line(), v.text())
                self.assertIsNone(v.close_code)
            # The refused handshakes hold no place in the waiting room.
            self.assertTrue(gw.wait_log(r"refused a visitor from 10\.0\.0\.3: The gateway is full"))
            # A place comes free when a visitor leaves.
            a1.close()
            self.assertTrue(gw.wait_log(r"session 1 from 10\.0\.0\.1 ended"))
            again = visitor("10.0.0.1")
            self.assertIsNone(again.line, again.line)
            self.assertIn(menu_line(), again.text())
        finally:
            gw.stop()

    def test_x_forwarded_for_counts_only_from_the_trusted_proxy(self):
        gw = Gateway("--max-per-address", "1")
        try:
            first = Visitor(gw, headers=["X-Forwarded-For: 10.0.0.1"])
            self.assertTrue(first.wait_for(menu_line()))
            status, why = handshake_answer(gw, ["X-Forwarded-For: 10.0.0.2"])
            self.assertIn("Too many sessions from your address", why)
            self.assertTrue(gw.wait_log(r"session 1 from 127\.0\.0\.1 started"))
        finally:
            gw.stop()


class Abuse(unittest.TestCase):
    def test_an_oversized_message_closes_that_session_only(self):
        gw = Gateway("--max-message", "4096", "--max-per-address", "3")
        try:
            big, other = Visitor(gw), Visitor(gw)
            self.assertTrue(big.wait_for(menu_line()) and other.wait_for(menu_line()))
            # Each message is counted from its own start: many small ones
            # are more than the cap in all.
            for _ in range(6):
                other.send((TERMINAL_KEYS["Down"] + TERMINAL_KEYS["Up"]) * 150)
            other.pump(lambda: False, 0.5)
            self.assertIsNone(other.close_code, "small messages counted together")
            big.send(b"a" * 5000)
            self.assertTrue(big.wait_closed())
            self.assertEqual(big.close_code, 1009)
            # The other visitor carries on: into the form, typing.
            other.send(keys("<open:join>"))
            self.assertTrue(other.wait_for(form_label()), other.text())
            other.send("Kay")
            self.assertTrue(other.pump(lambda: "Kay" in other.screen.display[row("<line:1>")]))
            self.assertEqual(sum(1 for p in gw.descendants() if p[2] == "quorvane-apply"), 1)
            # Fragments count towards the message they belong to.
            frag = Visitor(gw)
            self.assertTrue(frag.wait_for(menu_line()))
            frag.ws.send_frame(websocket.ABNF.create_frame(b"b" * 3000, websocket.ABNF.OPCODE_BINARY, fin=0))
            frag.ws.send_frame(websocket.ABNF.create_frame(b"b" * 3000, websocket.ABNF.OPCODE_CONT, fin=1))
            self.assertTrue(frag.wait_closed())
            self.assertEqual(frag.close_code, 1009)
        finally:
            gw.stop()

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"), "needs root for a pseudo-terminal file system")
    def test_a_visit_that_cannot_start_is_refused_with_a_clear_message(self):
        # Pseudo-terminals of the gateway's own, one at most: the second
        # visit cannot have one.
        one_terminal = ("unshare", "-m", "sh", "-c",
                        "mount -t devpts -o newinstance,ptmxmode=0666,max=1 devpts /dev/pts && "
                        "mount --bind /dev/pts/ptmx /dev/ptmx && exec \"$@\"", "sh")
        gw = Gateway(prefix=one_terminal)
        try:
            first = Visitor(gw)
            self.assertTrue(first.wait_for(menu_line()))
            second = Visitor(gw)
            self.assertTrue(second.wait_closed())
            self.assertEqual(second.close_code, 1013)
            self.assertEqual(second.line, "The application program could not be started. Please try again later.")
            self.assertTrue(gw.wait_log(r"cannot open a pseudo-terminal"))
        finally:
            gw.stop()

    def test_a_visitor_who_goes_ends_the_program_within_a_second(self):
        gw = Gateway()
        try:
            for how in ("vanish", "close"):
                with self.subTest(how=how):
                    v = Visitor(gw)
                    self.assertTrue(v.wait_for(menu_line()))
                    v.send(keys("<open:join>"))
                    self.assertTrue(v.wait_for(form_label()))
                    v.send("Ze")
                    self.assertTrue(v.pump(lambda: "Ze" in v.screen.display[row("<line:1>")]))
                    self.assertTrue(any(p[2] == "quorvane-apply" for p in gw.descendants()))
                    gone = time.monotonic()
                    getattr(v, how)()
                    while any(p[2] == "quorvane-apply" for p in gw.descendants()):
                        self.assertLess(time.monotonic() - gone, 1.0, gw.descendants())
                        time.sleep(0.005)
                    self.assertEqual(gw.wait_no_descendants(3), [], "a process or zombie is left")
            self.assertEqual(gw.inbox_files(), [])
        finally:
            gw.stop()

    def test_an_application_saved_before_the_tab_closes_still_reaches_the_group(self):
        gw = Gateway()
        try:
            v = Visitor(gw)
            fill_join_form(v, "Zed", "22")
            v.vanish()
            self.assertEqual(gw.wait_no_descendants(5), [])
            self.assertTrue(gw.wait_log(r"session 1 from 127\.0\.0\.1 ended .*delivered 1"))
            self.assertEqual([f for f in gw.inbox_files() if f.endswith("Zed-join.qrv")].__len__(), 1)
        finally:
            gw.stop()

    def test_a_visit_that_ignores_the_hang_up_is_killed(self):
        gw = Gateway(visit_script="trap '' HUP\necho ready\nexec sleep 60\n")
        try:
            v = Visitor(gw)
            self.assertTrue(v.wait_for("ready"))
            v.close()
            self.assertTrue(gw.wait_log(r"did not end on SIGHUP; killed", 10))
            self.assertEqual(gw.wait_no_descendants(3), [])
        finally:
            gw.stop()

    def test_an_idle_session_ends_and_says_why(self):
        gw = Gateway("--idle", "1")
        try:
            v = Visitor(gw)
            self.assertTrue(v.wait_for(menu_line()))
            started = time.monotonic()
            self.assertTrue(v.wait_closed(10))
            self.assertGreater(time.monotonic() - started, 0.8)
            self.assertEqual(v.line, "The session ended after 1 second without a key. "
                                     "The visit has ended; no application was sent to the group.")
            self.assertEqual(gw.wait_no_descendants(3), [])
        finally:
            gw.stop()


class Crowd(unittest.TestCase):
    def test_a_hundred_visitors_at_once_each_save_one_form(self):
        count = int(os.environ.get("QV_WEB_VISITORS", "100"))
        # All from one address: its hour's budget of applications raised too.
        gw = Gateway("--max-visitors", str(count), "--max-per-address", str(count),
                     env={"QUORVANE_MAX_PER_HOUR": str(count)})
        try:
            visitors = [Visitor(gw, timeout=60) for _ in range(count)]
            results = [None] * count

            def apply(i):
                try:
                    v = visitors[i]
                    fill_join_form(v, f"V{i:02d}", f"answer of visitor {i:03d}")
                    quit_program(v)
                    v.wait_closed(60)
                    results[i] = v.line
                except Exception as e:
                    results[i] = "failed: " + repr(e)
            threads = [threading.Thread(target=apply, args=(i,)) for i in range(count)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(120)
            applications = [f for f in gw.inbox_files() if f.endswith(".qrv")]
            self.assertEqual(len(applications), count)
            for i, line in enumerate(results):
                self.assertTrue(line and line.startswith("Your application reached the group: "), (i, line))
                name = line[len("Your application reached the group: "):-1]
                self.assertTrue(name.endswith(f"V{i:02d}-join.qrv"), (i, name))
                with open(os.path.join(gw.inbox, name), "rb") as f:
                    data = f.read()
                self.assertEqual(len(data), 2025)
                self.assertIn(f"answer of visitor {i:03d}".encode(), data)
                self.assertEqual(data.count(b"answer of visitor"), 1)
            self.assertEqual(gw.wait_no_descendants(10), [])
        finally:
            gw.stop()


class Stop(unittest.TestCase):
    def test_sigterm_hangs_up_the_visits_and_leaves_nothing_behind(self):
        gw = Gateway()
        v = Visitor(gw)
        self.assertTrue(v.wait_for(menu_line()))
        self.assertEqual(gw.stop(), 0)
        self.assertTrue(v.wait_closed(5))
        self.assertTrue(v.line.startswith("The server is shutting down."), v.line)
        self.assertEqual(gw.descendants(), [])


if __name__ == "__main__":
    unittest.main()


class Compression(unittest.TestCase):
    def read_until(self, conn, stream, screen, text, timeout=10):
        deadline = time.monotonic() + timeout
        while text not in "\n".join(screen.display) and time.monotonic() < deadline:
            for opcode, payload in conn.receive(deadline - time.monotonic()):
                if opcode == 2:
                    stream.feed(payload)
        return text in "\n".join(screen.display)

    def test_screens_go_compressed_in_small_windows_and_keys_come_back_compressed(self):
        gw = Gateway()
        try:
            conn = Connection(gw.host, gw.port, gw.origin())
            self.assertEqual(conn.status, 101)
            self.assertIn("server_max_window_bits=10", conn.extension)
            self.assertIn("client_max_window_bits=10", conn.extension)
            screen = pyte.Screen(80, 25)
            stream = pyte.ByteStream(screen)
            # The client's decompressor has the 1 kB window the answer named:
            # a screen compressed with a wider one fails to inflate here.
            self.assertTrue(self.read_until(conn, stream, screen, menu_line()))
            self.assertLess(conn.received, 1600)
            conn.send(keys("<open:join>"))
            self.assertTrue(self.read_until(conn, stream, screen, form_label()))
            conn.send("Zed" * 400)  # 1,200 keys in one message, compressed across the window
            self.assertTrue(self.read_until(conn, stream, screen, "ZedZed"))
            conn.close()
        finally:
            gw.stop()

    def test_a_message_that_inflates_past_the_cap_is_refused_at_the_cap(self):
        # 8 MB of keys in one compressed message of a few kilobytes: refused
        # once it passes 4096 bytes inflated, the rest never inflated.
        gw = Gateway()
        try:
            conn = Connection(gw.host, gw.port, gw.origin())
            self.assertTrue(conn.compressed)
            screen = pyte.Screen(80, 25)
            self.assertTrue(self.read_until(conn, pyte.ByteStream(screen), screen, menu_line()))
            with open(f"/proc/{gw.process.pid}/stat") as f:
                before = sum(int(n) for n in f.read().rsplit(")", 1)[1].split()[11:13])
            conn.send(b"a" * 8_000_000)
            closing = None
            deadline = time.monotonic() + 10
            while closing is None and time.monotonic() < deadline:
                for opcode, payload in conn.receive(deadline - time.monotonic()):
                    if opcode == 8:
                        closing = int.from_bytes(payload[:2], "big")
            self.assertEqual(closing, 1009)
            # What it cost, once the connection is gone.
            try:
                while conn.receive(max(0.01, deadline - time.monotonic())):
                    pass
            except OSError:
                pass
            with open(f"/proc/{gw.process.pid}/stat") as f:
                after = sum(int(n) for n in f.read().rsplit(")", 1)[1].split()[11:13])
            # Inflating it all took the gateway some 5 s of its core.
            self.assertLess((after - before) / os.sysconf("SC_CLK_TCK"), 1.0)
            self.assertEqual(sum("over 4096 bytes" in line for line in gw.log), 1)
            conn.close()
        finally:
            gw.stop()

    def test_a_browser_whose_window_cannot_be_bounded_gets_the_screen_as_it_is(self):
        gw = Gateway("--max-per-address", "4")
        try:
            offers = ("permessage-deflate", "permessage-deflate; server_no_context_takeover", "x-webkit-deflate-frame")
            for session, offer in enumerate(offers, 1):
                with self.subTest(offer=offer):
                    conn = Connection(gw.host, gw.port, gw.origin(), offer=offer)
                    self.assertEqual((conn.status, conn.extension), (101, ""))
                    screen = pyte.Screen(80, 25)
                    self.assertTrue(self.read_until(conn, pyte.ByteStream(screen), screen, menu_line()))
                    conn.close()
                    # Gone before the next, which the cap per address would refuse.
                    self.assertTrue(gw.wait_log(rf"session {session} from \S+ ended"))
        finally:
            gw.stop()

    def test_a_screen_that_compresses_poorly_arrives_whole(self):
        # Far more than the compressor's output buffer takes at once, in
        # bursts: a piece is still going out when more arrives.
        import random
        rng = random.Random(7)
        letters = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
        scratch = tempfile.mkdtemp(prefix="qv-web-deflate-")
        self.addCleanup(shutil.rmtree, scratch, True)
        bursts = []
        for i in range(10):
            bursts.append("".join(rng.choice(letters) for _ in range(6000)))
            with open(os.path.join(scratch, str(i)), "w") as f:
                f.write(bursts[-1])
        gw = Gateway(visit_script=f"stty raw -echo; cd {scratch}; for i in 0 1 2 3 4 5 6 7 8 9; do cat $i; "
                                  "sleep 0.01; done; sleep 5\n")
        text = "".join(bursts)
        try:
            conn = Connection(gw.host, gw.port, gw.origin())
            self.assertIn("permessage-deflate", conn.extension)
            got = b""
            deadline = time.monotonic() + 15
            while len(got) < len(text) and time.monotonic() < deadline:
                for opcode, payload in conn.receive(deadline - time.monotonic()):
                    if opcode == 2:
                        got += payload
            self.assertEqual(got.decode(), text)
            conn.close()
        finally:
            gw.stop()


class Pings(unittest.TestCase):
    def test_a_quiet_visitor_who_answers_the_pings_stays(self):
        gw = Gateway("--max-per-address", "10")
        try:
            conn = Connection(gw.host, gw.port, gw.origin())
            screen = pyte.Screen(80, 25)
            stream = pyte.ByteStream(screen)
            pings = 0
            deadline = time.monotonic() + 26  # past the point where a silent visitor is closed
            next_newcomer = time.monotonic()
            while time.monotonic() < deadline:
                # A busy gateway: a session starts every second, which must
                # not put off the sweep that pings the quiet one.
                if time.monotonic() >= next_newcomer:
                    Connection(gw.host, gw.port, gw.origin()).close()
                    next_newcomer += 1
                try:
                    messages = conn.receive(max(0.01, min(next_newcomer, deadline) - time.monotonic()))
                except socket.timeout:
                    continue
                self.assertTrue(messages or time.monotonic() >= deadline, "the gateway closed the session")
                for opcode, payload in messages:
                    pings += opcode == 9  # answered inside receive, as a browser does
                    if opcode == 2:
                        stream.feed(payload)
            self.assertGreaterEqual(pings, 2)
            conn.send(keys("<open:join>"))
            self.assertTrue(Compression.read_until(self, conn, stream, screen, form_label()))
            self.assertIsNone(gw.wait_log(r"no answer from the visitor", 0))
            conn.close()
        finally:
            gw.stop()
