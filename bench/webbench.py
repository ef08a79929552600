#!/usr/bin/python3
"""The web gateway side by side with its peers, on loopback, in one run:
quorvane-web, ttyd (built from its release source beside the checkout,
when it is there) and shellinabox (Debian's web terminal), the same visit
behind each, in interleaved rounds whose order turns every round. Each
figure is the median of its rounds with their range, and the machine's
load (1 min) when it was taken beside it: the round trip of a keystroke,
against the same visit on a bare pseudo-terminal timed in the same rounds;
the gateway's CPU per key with many visitors connected; its cost once its
visitors have been quiet past the ping time; the page and the first screen
on the wire; memory per visitor; and the crowd again with the gateway held
to two cores (taskset).

Each key goes only after the previous key's answer has arrived and a pause
longer than the program's burst hold, so that what is timed is the relay,
never the program waiting for more keys.

usage: webbench.py GATEWAY VISIT PAGE [--rounds N] [--short] [--no-peer] [--ttyd TARBALL]
"""
import argparse
import glob
import json
import os
import pty
import resource
import select
import selectors
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import gateway  # noqa: E402
import pyte  # noqa: E402
from wsclient import Connection  # noqa: E402

PAUSE = 0.030          # after each answer: longer than the program's 15 ms burst hold
REST = 1.0             # after a gateway's processes are gone, before the next is started
ANSWER_TIMEOUT = 5.0   # a key not answered by then counts as lost and stops the run
MENU = "I think quorvane"
FORM = "age and dob"
KEYS = (b"k", b"\x7f")  # a character on the form's line, then Backspace: the screen comes back each time


def cpu_ns(pid):
    """CPU time of a process (all its threads, not its children), in ns."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def wakeups(pid):
    """Context switches of a process, all threads: each one a wake-up or a preemption."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                total += sum(int(line.split()[1]) for line in f if "ctxt_switches" in line)
        except OSError:
            pass
    return total


def rss_pss_kb(pid):
    values = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if parts[0] in ("Rss:", "Pss:"):
                    values[parts[0]] = int(parts[1])
    except OSError:
        pass
    return values.get("Rss:", 0), values.get("Pss:", 0)


def descendants(root):
    """(pid, name) of every process below root."""
    return [(pid, name) for pid, _, name in gateway.process_tree(root)]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p / 100))] if values else float("nan")


def visit_environment(scratch):
    return {"HOME": os.path.join(scratch, "home"), "PATH": "/usr/bin:/bin", "TERM": "xterm-256color",
            "COLORTERM": "truecolor", "LANG": "C.UTF-8", "QUORVANE_VISITS": os.path.join(scratch, "visits"),
            "QUORVANE_INBOX": os.path.join(scratch, "inbox")}


# ---- visitors: one kind per gateway, all driven from one selector ----

class Visitor:
    """Common to both kinds: a screen, and the key in flight."""

    def __init__(self):
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.sent_at = None       # when the key in flight went
        self.answered_at = None   # when its answer came
        self.next_key = 0
        self.bytes_out = 0        # screen bytes on the wire since the last reset

    def text(self):
        return "\n".join(self.screen.display)

    def receive(self, sock):
        """What the socket has: bytes (counted), None when nothing yet, b"" once closed."""
        try:
            data = sock.recv(65536)
        except BlockingIOError:
            return None
        self.bytes_out += len(data)
        return data

    def output(self, data, now):
        self.stream.feed(data)
        if self.sent_at is not None and self.answered_at is None:
            self.answered_at = now


class WebVisitor(Visitor):
    def __init__(self, gw, deflate=True):
        super().__init__()
        self.conn = Connection(gw.host, gw.port, gw.origin(), deflate=deflate)
        self.conn.sock.setblocking(False)
        self.socks = [self.conn.sock]
        for opcode, payload in self.conn.feed(b""):  # what came with the handshake's answer
            if opcode == 2:
                self.output(payload, time.perf_counter())

    def readable(self, sock, now):
        data = self.receive(sock)
        if not data:
            return data is None
        for opcode, payload in self.conn.feed(data):
            if opcode == 2:
                self.output(payload, now)
        return True

    def send(self, key):
        self.conn.sock.setblocking(True)
        self.conn.send(key)
        self.conn.sock.setblocking(False)

    def close(self):
        # As a page that is closed or left closes its WebSocket: with a
        # close frame (1000), so that no visit is kept for the page's return.
        try:
            self.conn.sock.setblocking(True)
            self.conn.send(b"\x03\xe8", opcode=8)
        except OSError:
            pass
        self.conn.close()


class TtydVisitor(WebVisitor):
    """A ttyd session as its page runs it: WebSocket /ws (subprotocol tty), a
    first message with the terminal's size, then keys and screens each
    behind a one-byte command ("0": input, output)."""

    def __init__(self, peer):
        Visitor.__init__(self)
        self.conn = Connection("127.0.0.1", peer.port, f"http://127.0.0.1:{peer.port}", path="/ws",
                               protocol="tty")
        self.conn.send(json.dumps({"AuthToken": "", "columns": 80, "rows": 25}))
        self.conn.sock.setblocking(False)
        self.socks = [self.conn.sock]

    def output(self, data, now):
        if data[:1] == b"0":
            Visitor.output(self, data[1:], now)

    def send(self, key):
        WebVisitor.send(self, b"0" + key)


class ShellinaboxVisitor(Visitor):
    """A shellinabox session as its page runs it: one request held open for
    the screen (answered when there is output), one for each batch of keys."""

    def __init__(self, peer):
        super().__init__()
        self.peer = peer
        self.poll = socket.create_connection(("127.0.0.1", peer.port))
        self.keys = socket.create_connection(("127.0.0.1", peer.port))
        for s in (self.poll, self.keys):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffers = {self.poll: b"", self.keys: b""}
        self.session = None
        self.crowd = None
        self.refused = 0
        self.request(self.poll, "rooturl=" + urllib.parse.quote(f"http://127.0.0.1:{peer.port}/", safe=""))
        self.poll.settimeout(60)
        while self.session is None:  # the first answer names the session
            data = self.poll.recv(65536)
            if not data:
                raise ConnectionError("shellinabox closed the session's first request")
            self.readable(self.poll, time.perf_counter(), data)
        self.poll.setblocking(False)
        self.keys.setblocking(False)
        self.socks = [self.poll, self.keys]

    def request(self, sock, form):
        body = f"width=80&height=25&{form}".encode()
        if sock is self.poll:
            self.asked = form
        head = (f"POST /? HTTP/1.1\r\nHost: 127.0.0.1:{self.peer.port}\r\nCache-Control: no-cache\r\n"
                "Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\n"
                f"Content-Length: {len(body)}\r\n\r\n").encode()
        sock.setblocking(True)
        sock.sendall(head + body)
        sock.setblocking(False)

    def readable(self, sock, now, data=None):
        if data is None:
            data = self.receive(sock)
            if not data:
                return data is None
        else:
            self.bytes_out += len(data)
        self.buffers[sock] += data
        while True:
            buf = self.buffers[sock]
            end = buf.find(b"\r\n\r\n")
            if end < 0:
                return True
            length = 0
            for line in buf[:end].split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value)
            if len(buf) < end + 4 + length:
                return True
            body, self.buffers[sock] = buf[end + 4:end + 4 + length], buf[end + 4 + length:]
            if sock is self.poll:
                if not buf.startswith(b"HTTP/1.1 200"):
                    # shellinabox now and then refuses a session's request
                    # (400, and the connection closed); its page would end
                    # the session there. Asked again on a new connection, it
                    # answers; the times it did so are counted and shown.
                    self.peer.refusals += 1
                    self.refused += 1
                    if self.refused > 3:
                        status = buf.split(b"\r\n", 1)[0].decode(errors="replace")
                        raise RuntimeError(f"it answered a session's request {status} four times running")
                    self.reconnect_poll()
                    return True
                self.refused = 0
                try:
                    answer = json.loads(body) if body else {}
                except ValueError:
                    raise RuntimeError(f"shellinabox answered {self.asked!r} with {buf[:300]!r}") from None
                if answer.get("data"):
                    self.output(answer["data"].encode("latin-1", errors="replace"), now)
                if not answer.get("session"):
                    return False
                self.session = answer["session"]
                self.request(self.poll, "session=" + urllib.parse.quote(self.session, safe=""))

    def reconnect_poll(self):
        if self.crowd:
            self.crowd.sel.unregister(self.poll)
        self.poll.close()
        self.poll = socket.create_connection(("127.0.0.1", self.peer.port))
        self.poll.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffers[self.poll] = b""
        self.socks = [self.poll, self.keys]
        if self.crowd:
            self.crowd.sel.register(self.poll, selectors.EVENT_READ, self)
        self.request(self.poll, self.asked)

    def send(self, key):
        self.request(self.keys, f"session={urllib.parse.quote(self.session, safe='')}&keys={key.hex().upper()}")

    def close(self):
        for s in (self.poll, self.keys):
            s.close()


class Crowd:
    """Visitors of one gateway, read through one selector."""

    def __init__(self):
        self.sel = selectors.DefaultSelector()
        self.visitors = []

    def add(self, v):
        v.crowd = self
        self.visitors.append(v)
        for s in v.socks:
            self.sel.register(s, selectors.EVENT_READ, v)

    def pump_once(self, timeout):
        """Reads what has arrived, waiting at most timeout for something to."""
        for key, _ in self.sel.select(timeout):
            if not key.data.readable(key.fileobj, time.perf_counter()):
                raise RuntimeError("a visitor's connection closed")

    def pump(self, seconds):
        """Reads whatever arrives for this long."""
        deadline = time.perf_counter() + seconds
        while True:
            left = deadline - time.perf_counter()
            if left <= 0:
                return
            self.pump_once(left)

    def wait_all(self, text, timeout, visitors=None):
        deadline = time.monotonic() + timeout
        waiting = [v for v in (self.visitors if visitors is None else visitors) if text not in v.text()]
        while waiting and time.monotonic() < deadline:
            # Checked after each read: a first screen is timed to the read
            # that completes it.
            self.pump_once(min(0.05, max(0.0, deadline - time.monotonic())))
            waiting = [v for v in waiting if text not in v.text()]
        if waiting:
            raise RuntimeError(f"{len(waiting)} visitors did not reach '{text}'")

    def to_form(self, visitors, timeout=60):
        """From the menu to the form's second line, where keys are typed."""
        for v in visitors:
            v.send(b"\r")
        self.wait_all(FORM, timeout, visitors)
        for v in visitors:
            v.send(b"Zed\r")
        self.pump(0.5)

    def type(self, typists, interval, seconds):
        """Each typist sends a key every interval (evenly staggered), each only
        once the previous one is answered and PAUSE has passed; the round
        trips in ms."""
        times = []
        start = time.perf_counter()
        for i, v in enumerate(typists):
            v.due = start + interval * i / len(typists)
            v.sent_at = v.answered_at = None
        end = start + seconds
        while True:
            now = time.perf_counter()
            if now >= end:
                break
            for v in typists:
                if v.sent_at is not None and v.answered_at is not None:
                    times.append((v.answered_at - v.sent_at) * 1000)
                    v.due = max(v.due + interval, v.answered_at + PAUSE)
                    v.sent_at = v.answered_at = None
                if v.sent_at is None and now >= v.due:
                    v.sent_at = time.perf_counter()
                    v.send(KEYS[v.next_key % 2])
                    v.next_key += 1
                elif v.sent_at is not None and now - v.sent_at > ANSWER_TIMEOUT:
                    raise RuntimeError("a key went unanswered")
            wake = min([v.due for v in typists if v.sent_at is None] + [end])
            self.pump_once(max(0.0, min(wake - time.perf_counter(), 0.05)))
        # the keys still in flight are answered before the next phase
        deadline = time.perf_counter() + ANSWER_TIMEOUT
        while any(v.sent_at is not None and v.answered_at is None for v in typists):
            if time.perf_counter() > deadline:
                raise RuntimeError("a key went unanswered")
            self.pump_once(0.01)
        for v in typists:
            if v.sent_at is not None:
                times.append((v.answered_at - v.sent_at) * 1000)
            v.sent_at = v.answered_at = None
        self.pump(PAUSE)
        return times

    def close(self):
        for v in self.visitors:
            v.close()
        self.sel.close()
        self.visitors = []


def grow(crowd, make, count, text=MENU):
    """Opens visitors up to count, all at the menu, then all on the form."""
    new = []
    deadline = time.monotonic() + 120
    while len(crowd.visitors) < count:
        if time.monotonic() > deadline:
            raise RuntimeError(f"only {len(crowd.visitors)} visitors connected in 120 s")
        v = make()
        crowd.add(v)
        new.append(v)
        if len(new) % 50 == 0:
            crowd.pump(0.01)
    crowd.wait_all(text, 120, new)
    crowd.to_form(new)


# ---- the gateways ----

class Ours:
    name = "quorvane-web"
    refusals = 0

    def __init__(self, args, cores=None):
        big = str(args.most + 10)
        prefix = ("taskset", "-c", cores) if cores else ()
        self.gw = gateway.Gateway("--max-visitors", big, "--max-per-address", big, "--max-waiting", big,
                                  "--max-waiting-per-address", big, prefix=prefix)
        self.pid = self.gw.process.pid
        self.port = self.gw.port

    def visitor(self):
        return WebVisitor(self.gw)

    def helpers(self):
        return []

    def visits(self):
        return [pid for pid, name in descendants(self.pid)]

    def page(self, second_visit_tags=None):
        return page_bytes(self.port, ["/", "/page.css", "/xterm.css", "/xterm.js", "/addon-canvas.js", "/page.js",
                                      "/favicon.svg"],
                          second_visit_tags)

    def stop(self):
        self.gw.stop()


class Peer:
    """A peer serving the same visit through a script that gives it the
    environment quorvane-web gives, with the command its kind names."""
    refusals = 0

    def __init__(self, args, cores=None):
        self.scratch = tempfile.mkdtemp(prefix="qv-webbench-")
        env = visit_environment(self.scratch)
        os.makedirs(env["HOME"])
        script = os.path.join(self.scratch, "visit")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nexec env -i " + " ".join(f"{k}={v}" for k, v in env.items()) +
                    f" {gateway.VISIT}\n")
        os.chmod(script, 0o755)
        self.port = free_port()
        self.process = subprocess.Popen(
            (["taskset", "-c", cores] if cores else []) + self.command(args, script),
            cwd=self.scratch, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = self.process.pid
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)

    def helpers(self):
        return []

    def visits(self):
        helpers = set(self.helpers())
        return [pid for pid, name in descendants(self.pid) if pid not in helpers]

    def stop(self):
        pids = {pid: started(pid) for pid, _ in descendants(self.pid)}
        for pid in pids:
            try:
                os.kill(pid, 15)
            except OSError:
                pass
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        # The visits' wrappers deliver as they end: their scratch goes only
        # once they are gone, or an inbox made late would be left behind.
        settle(pids)
        shutil.rmtree(self.scratch, ignore_errors=True)


class Ttyd(Peer):
    """ttyd, built from its release source for this run (TTYD: its binary)."""
    name = "ttyd"
    binary = None

    def command(self, args, script):
        return [self.binary, "-p", str(self.port), "-i", "127.0.0.1", "-W", script]

    def visitor(self):
        return TtydVisitor(self)

    def page(self, second_visit_tags=None):
        return page_bytes(self.port, ["/", "/token"], second_visit_tags)


class Shellinabox(Peer):
    """shellinabox from Debian."""
    name = "shellinabox"

    def command(self, args, script):
        uid, gid = os.getuid(), os.getgid()
        return ["shellinaboxd", "-t", "-q", "--localhost-only", "--disable-peer-check", "-p", str(self.port),
                "-u", str(uid), "-g", str(gid), "-s", f"/:{uid}:{gid}:{self.scratch}:{script}"]

    def helpers(self):
        """The daemon's own processes (its launcher), apart from the sessions."""
        return [pid for pid, name in descendants(self.pid) if name == "shellinaboxd"]

    def visitor(self):
        return ShellinaboxVisitor(self)

    def page(self, second_visit_tags=None):
        return page_bytes(self.port, ["/", "/styles.css", "/ShellInABox.js"], second_visit_tags)


def find_ttyd_source(given):
    """The ttyd release tarball: the one given, else the first
    shared/peers/ttyd-*.tar.gz in the checkout's parent or one above it."""
    if given:
        return given if os.path.isfile(given) else None
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for up in range(3):
        here = os.path.dirname(here)
        found = sorted(glob.glob(os.path.join(here, "shared", "peers", "ttyd-*.tar.gz")))
        if found:
            return found[-1]
    return None


def build_ttyd(tarball, scratch):
    """ttyd built in scratch from its release source with Debian's packages;
    its binary, or None and why not."""
    try:
        subprocess.run(["tar", "-xzf", tarball, "-C", scratch], check=True, capture_output=True)
        source = [d for d in glob.glob(os.path.join(scratch, "ttyd-*")) if os.path.isdir(d)][0]
        build = os.path.join(scratch, "ttyd-build")
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.run(["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release", *generator],
                       check=True, capture_output=True, timeout=300)
        subprocess.run(["cmake", "--build", build], check=True, capture_output=True, timeout=600)
        return os.path.join(build, "ttyd"), None
    except (subprocess.SubprocessError, OSError, IndexError) as e:
        said = getattr(e, "stderr", b"") or b""
        return None, f"{e}: {said.decode(errors='replace')[-300:]}"


def started(pid):
    """When a process started (clock ticks since boot), None once it is gone:
    with it a pid reused by another process is not taken for the same."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[19])
    except (OSError, IndexError, ValueError):
        return None


def settle(alive, timeout=60):
    """Waits (boundedly) for the processes of a gateway just stopped ({pid:
    started(pid)}, taken before it was stopped) to be gone, so that the
    next one measured starts on a quiet machine."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and any(t is not None and started(p) == t for p, t in alive.items()):
        time.sleep(0.1)
    time.sleep(REST)


def gateway_cpu(g):
    """CPU time of the gateway and its helper processes, by process."""
    return {p: cpu_ns(p) for p in [g.pid, *g.helpers()]}


def gateway_wakeups(g):
    """Context switches of the gateway and its helper processes, by process."""
    return {p: wakeups(p) for p in [g.pid, *g.helpers()]}


def since(now, before):
    """What counters by process (gateway_cpu, gateway_wakeups) have added
    since before: a helper that has ended since is left out, never counted
    as negative."""
    return sum(n - before.get(p, 0) for p, n in now.items() if n >= before.get(p, 0))


def cpu_since(g, before):
    return since(gateway_cpu(g), before)


def page_bytes(port, paths, tags=None):
    """Bytes on the wire for the page's files over one keep-alive connection,
    gzip offered; with tags (from a first visit), the second visit's."""
    sock = socket.create_connection(("127.0.0.1", port))
    total, found = 0, {}
    for path in paths:
        extra = f"If-None-Match: {tags[path]}\r\n" if tags and tags.get(path) else ""
        sock.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept-Encoding: gzip\r\n{extra}\r\n".encode())
        buf = b""
        while b"\r\n\r\n" not in buf:
            buf += sock.recv(65536)
        head, body = buf.split(b"\r\n\r\n", 1)
        lines = head.decode().split("\r\n")
        status = int(lines[0].split()[1])
        headers = {k.strip().lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
        length = int(headers.get("content-length", 0)) if status != 304 else 0
        while len(body) < length:
            body += sock.recv(65536)
        total += len(head) + 4 + length
        found[path] = headers.get("etag")
    sock.close()
    return total, found


# ---- the bare pseudo-terminal ----

def bare_round_trips(visit, scratch, count):
    env = visit_environment(scratch)
    os.makedirs(env["HOME"], exist_ok=True)
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(visit, [visit], env)
    import fcntl
    import struct
    import termios
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    screen = pyte.Screen(80, 25)
    stream = pyte.ByteStream(screen)

    def until(text):
        deadline = time.monotonic() + 10
        while text not in "\n".join(screen.display) and time.monotonic() < deadline:
            if select.select([fd], [], [], 0.05)[0]:
                stream.feed(os.read(fd, 65536))
    until(MENU)
    os.write(fd, b"\r")
    until(FORM)
    os.write(fd, b"Zed\r")
    time.sleep(0.3)
    while select.select([fd], [], [], 0)[0]:
        os.read(fd, 65536)
    times = []
    for i in range(count):
        start = time.perf_counter()
        os.write(fd, KEYS[i % 2])
        if not select.select([fd], [], [], ANSWER_TIMEOUT)[0]:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            raise RuntimeError("a key on the bare pseudo-terminal was not answered")
        times.append((time.perf_counter() - start) * 1000)
        os.read(fd, 65536)
        time.sleep(PAUSE)
    os.close(fd)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return times


# ---- the measurements ----

KERNEL_MEMORY = ("Slab:", "PageTables:", "KernelStack:")


def kernel_kb():
    """The kernel's memory that grows with visitors (its slabs: sockets,
    terminals, tasks; page tables; stacks), machine-wide, in kB."""
    with open("/proc/meminfo") as f:
        return sum(int(line.split()[1]) for line in f if line.split()[0] in KERNEL_MEMORY)


def first_screen(g, tries):
    """Bytes on the wire and ms from connecting until the menu is drawn."""
    sizes, times = [], []
    for _ in range(tries):
        crowd = Crowd()
        start = time.perf_counter()
        v = g.visitor()
        crowd.add(v)
        crowd.wait_all(MENU, 10)
        times.append((time.perf_counter() - start) * 1000)
        sizes.append(v.conn.received if isinstance(v, WebVisitor) else v.bytes_out)
        crowd.close()
        time.sleep(0.2)
    return statistics.median(sizes), statistics.median(times)


def rt(rec, key, times):
    rec(key, statistics.median(times))
    rec(key + "_p99", percentile(times, 99))


def measure(g, args, rec, state):
    """One round of one gateway; rec(figure, value) keeps each figure with
    the load when it was taken. Steps at or beyond where the gateway gave
    up in an earlier round are left out."""
    state["stage"], state["step"] = "fetching the page", 1
    first, tags = g.page()
    second, _ = g.page(tags)
    rec("page_bytes", first)
    rec("page_again_bytes", second)
    size, ms = first_screen(g, 3 if args.short else 7)
    rec("first_screen_bytes", size)
    rec("first_screen_ms", ms)

    state["stage"] = "with one visitor"
    base_rss, base_pss = rss_pss_kb(g.pid)
    base_kernel = kernel_kb()
    base_fds = len(os.listdir(f"/proc/{g.pid}/fd"))
    crowd = Crowd()
    try:
        # One visitor: its keys timed in rounds, interleaved with the bare pseudo-terminal's.
        grow(crowd, g.visitor, 1)
        through, bare = [], []
        for _ in range(4):
            through += crowd.type(crowd.visitors[:1], PAUSE, args.solo_keys / 4 * PAUSE * 1.5)
            bare += bare_round_trips(gateway.VISIT, args.scratch, args.solo_keys // 4)
        rt(rec, "rt_1", through)
        rt(rec, "bare", bare)
        rec("added", statistics.median(through) - statistics.median(bare))
        for n in args.steps:
            if n >= state.get("stop_at", n + 1):
                return
            state["stage"], state["step"] = f"growing to {n} visitors", n
            print(f"{g.name}: {n} visitors", file=sys.stderr, flush=True)
            grow(crowd, g.visitor, n)
            if n == args.idle_at:
                # Steady: every visitor quiet past the ping time (pinged
                # since, the pongs answered), then the window.
                state["stage"] = f"{n} visitors idle"
                crowd.pump(args.quiet_seconds)
                c0, w0 = gateway_cpu(g), gateway_wakeups(g)
                crowd.pump(args.idle_seconds)
                rec("idle_cpu", cpu_since(g, c0) / 1e6 / args.idle_seconds)
                rec("idle_wakeups", since(gateway_wakeups(g), w0) / args.idle_seconds)
            # 100 keys a second in all: the first 100 (or all) visitors type.
            state["stage"] = f"{n} visitors typing"
            typists = crowd.visitors[:min(n, args.rate)]
            interval = len(typists) / args.rate
            c0 = gateway_cpu(g)
            times = crowd.type(typists, interval, args.seconds)
            rec(f"cpu_per_key_{n}", cpu_since(g, c0) / 1e3 / max(1, len(times)))
            if n == args.rate:
                rt(rec, "rt_rate", times)
            if n == args.most:
                # Every visitor types, one key a second.
                c0 = gateway_cpu(g)
                t = time.perf_counter()
                times = crowd.type(crowd.visitors, 1.0, args.seconds)
                rec("cpu_most", cpu_since(g, c0) / 1e6 / (time.perf_counter() - t))
                rt(rec, "rt_most", times)
                rec("keys_most", len(times))
        rss, pss = rss_pss_kb(g.pid)
        n = len(crowd.visitors)
        rec("gateway_rss", (rss - base_rss) / n)
        rec("gateway_pss", (pss - base_pss) / n)
        visit_rss = visit_pss = 0
        for pid in g.visits():
            a, b = rss_pss_kb(pid)
            visit_rss += a
            visit_pss += b
        rec("visit_rss", visit_rss / n)
        rec("visit_pss", visit_pss / n)
        rec("kernel_kb", (kernel_kb() - base_kernel) / n)
        # What each visitor holds of the host's limits: the gateway's
        # descriptors, and tasks (threads) in the gateway's tree.
        rec("descriptors", (len(os.listdir(f"/proc/{g.pid}/fd")) - base_fds) / n)
        tasks = sum(len(os.listdir(f"/proc/{pid}/task")) for pid in g.visits() if os.path.isdir(f"/proc/{pid}"))
        rec("tasks", tasks / n)
        before = sum(v.bytes_out for v in crowd.visitors)
        times = crowd.type(crowd.visitors[:min(n, args.rate)], 0.1, min(1.0, args.seconds))
        rec("bytes_per_key", (sum(v.bytes_out for v in crowd.visitors) - before) / max(1, len(times)))
    finally:
        crowd.close()


def measure_two_cores(g, args, rec, state):
    crowd = Crowd()
    try:
        state["step"] = 1
        state["stage"] = f"on 2 cores, growing to {args.most} visitors"
        grow(crowd, g.visitor, args.most)
        c0 = gateway_cpu(g)
        t = time.perf_counter()
        times = crowd.type(crowd.visitors, 1.0, args.seconds)
        rec("two_cores_cpu", cpu_since(g, c0) / 1e6 / (time.perf_counter() - t))
        rt(rec, "two_cores_rt", times)
    finally:
        crowd.close()


# ---- the table ----

def spread(values, fmt):
    """The median of the rounds, and their range beside it."""
    m = fmt.format(statistics.median(values))
    if len(values) < 2 or min(values) == max(values):
        return m
    lo, hi = fmt.format(min(values)), fmt.format(max(values))
    return f"{m} ({lo} to {hi})" if min(values) < 0 else f"{m} ({lo}–{hi})"


def rows(args):
    """(label, figure, format, unit) of the table, in order."""
    most, rate = f"{args.most:,}", args.rate
    table = [
        ("key round trip, 1 visitor: median", "rt_1", "{:.2f}", " ms"),
        ("the same, p99", "rt_1_p99", "{:.2f}", " ms"),
        ("the same keys on a bare pseudo-terminal: median", "bare", "{:.2f}", " ms"),
        ("the same, p99", "bare_p99", "{:.2f}", " ms"),
        ("added by the gateway (difference of the medians)", "added", "{:.2f}", " ms"),
        (f"key round trip, {rate} visitors typing: median", "rt_rate", "{:.2f}", " ms"),
        ("the same, p99", "rt_rate_p99", "{:.2f}", " ms"),
        (f"key round trip, {most} visitors at 1 key/s: median", "rt_most", "{:.2f}", " ms"),
        ("the same, p99", "rt_most_p99", "{:.2f}", " ms"),
    ]
    table += [(f"gateway CPU per key, {n:,} visitors connected ({rate} keys/s in all)", f"cpu_per_key_{n}",
               "{:.0f}", " us") for n in args.steps]
    table += [
        (f"gateway CPU, {most} visitors at 1 key/s", "cpu_most", "{:.0f}", " ms/s"),
        (f"the same on 2 cores: gateway CPU", "two_cores_cpu", "{:.0f}", " ms/s"),
        ("the same on 2 cores: round trip median", "two_cores_rt", "{:.2f}", " ms"),
        ("the same on 2 cores: round trip p99", "two_cores_rt_p99", "{:.2f}", " ms"),
        (f"{args.idle_at} idle visitors, steady: gateway CPU", "idle_cpu", "{:.2f}", " ms/s"),
        (f"{args.idle_at} idle visitors, steady: gateway wake-ups", "idle_wakeups", "{:.1f}", "/s"),
        ("page on the wire, gzip offered", "page_bytes", "{:,.0f}", " B"),
        ("the page again (a second visit)", "page_again_bytes", "{:,.0f}", " B"),
        ("first screen on the wire, from connecting", "first_screen_bytes", "{:,.0f}", " B"),
        ("first screen's time, from connecting", "first_screen_ms", "{:.1f}", " ms"),
        ("bytes on the wire per key, out", "bytes_per_key", "{:.1f}", " B"),
        (f"gateway memory per visitor ({most} connected): RSS", "gateway_rss", "{:.0f}", " kB"),
        ("the same: PSS", "gateway_pss", "{:.0f}", " kB"),
        ("each visit's processes: RSS", "visit_rss", "{:,.0f}", " kB"),
        ("each visit's processes: PSS", "visit_pss", "{:,.0f}", " kB"),
        ("the kernel's memory per visitor (machine-wide)", "kernel_kb", "{:.0f}", " kB"),
        ("the gateway's descriptors per visitor", "descriptors", "{:.1f}", ""),
        ("tasks per visitor (the visit's processes and threads)", "tasks", "{:.1f}", ""),
    ]
    return table


def commit():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    try:
        head = subprocess.run(["git", "-C", here, "rev-parse", "--short", "HEAD"], capture_output=True,
                              text=True, check=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", here, "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True).stdout.strip()
        return head + (" with changes" if dirty else "")
    except (OSError, subprocess.SubprocessError):
        return "unknown"


def show(results, states, args, load, notes):
    names = list(results)
    print(f"\nThe web gateway beside {', '.join(names[1:]) or 'no peer'}, on loopback; "
          f"{args.began}, commit {args.commit}, {args.rounds} rounds "
          f"(the order turned each round), {os.cpu_count()} cores; machine load (1 min) {load:.1f} at the start, "
          f"{os.getloadavg()[0]:.1f} at the end. Each cell: the median of the rounds (their range); "
          "beside it the load while it was taken.")
    for note in notes:
        print(note)
    print("\n| figure | " + " | ".join(f"{name} | load" for name in names) + " |")
    print("|---|" + "---|---|" * len(names))
    for label, key, fmt, unit in rows(args):
        cells = []
        for name in names:
            taken = results[name].get(key, [])
            if not taken:
                cells += ["-", ""]
                continue
            values, loads = [v for v, _ in taken], [x for _, x in taken]
            cell = spread(values, fmt) + unit
            if key == "added" and len(values) > 1 and min(values) < 0 < max(values):
                cell += ": its sign is within the noise"
            low, high = f"{min(loads):.1f}", f"{max(loads):.1f}"
            cells += [cell, low if low == high else f"{low}–{high}"]
        print(f"| {label} | " + " | ".join(cells) + " |")
    for name in names:
        for failure in states[name].get("failed", []):
            print(f"\n{name} gave up {failure}")
        if states[name].get("refusals"):
            print(f"\n{name} refused a session's request {states[name]['refusals']} times in the run (400, its "
                  "connection closed; asked again on a new one, as a reload of its page would)")
    keys = {name: statistics.median([v for v, _ in results[name]["keys_most"]])
            for name in names if results[name].get("keys_most")}
    print(f"\nKeys timed at {args.most:,} visitors in a round (median): " +
          ", ".join(f"{k} {v:.0f}" for k, v in keys.items()) +
          f"; each key after the last one's answer and a {PAUSE * 1000:.0f} ms pause. Idle: a "
          f"{args.idle_seconds:g} s window once every visitor had been quiet {args.quiet_seconds:g} s" +
          (", past the gateways' ping times (quorvane-web pings a visitor quiet for 10 s, its sweep every 5 s; "
           "ttyd every 5 s; shellinabox never)." if args.quiet_seconds >= 15 else
           ", short of the ping times: not steady."))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("gateway")
    parser.add_argument("visit")
    parser.add_argument("page")
    parser.add_argument("--short", action="store_true", help="a quick run that only shows it works")
    parser.add_argument("--rounds", type=int, help="rounds of every gateway (3; 1 with --short)")
    parser.add_argument("--no-peer", action="store_true")
    parser.add_argument("--ttyd", help="ttyd's release tarball (found beside the checkout otherwise)")
    parser.add_argument("--json", help="also write every round's figures to this file")
    args = parser.parse_args()
    # Stopped, it stops what it started and removes its scratch.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    # Absolute: the peers start the visit from a directory of their own.
    gateway.GATEWAY, gateway.VISIT, gateway.PAGE = (os.path.abspath(p) for p in (args.gateway, args.visit, args.page))
    if args.short:
        args.steps, args.rate, args.most, args.idle_at = [3, 8], 3, 8, 3
        args.seconds, args.quiet_seconds, args.idle_seconds, args.solo_keys = 0.5, 0.2, 0.5, 12
    else:
        args.steps, args.rate, args.most, args.idle_at = [10, 100, 300, 1000], 100, 1000, 100
        args.seconds, args.quiet_seconds, args.idle_seconds, args.solo_keys = 6.0, 16.0, 30.0, 200
    args.rounds = args.rounds or (1 if args.short else 3)
    global REST
    REST = 0.2 if args.short else REST
    # Two sockets a visitor for shellinabox, a thousand visitors and more.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    # The gateways get cores 0 and 1 for the two-core run; this client keeps off them throughout.
    cores = sorted(os.sched_getaffinity(0))
    if len(cores) > 3:
        os.sched_setaffinity(0, cores[2:])
    two = f"{cores[0]},{cores[1]}"
    args.scratch = tempfile.mkdtemp(prefix="qv-webbench-bare-")
    load = os.getloadavg()[0]
    # The checkout as the run starts (what was built, unless it changed since the build).
    args.began, args.commit = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), commit()
    kinds, notes = [Ours], []
    try:
        if not args.no_peer:
            tarball = find_ttyd_source(args.ttyd)
            if tarball:
                Ttyd.binary, why = build_ttyd(tarball, args.scratch)
                if Ttyd.binary:
                    kinds.append(Ttyd)
                else:
                    notes.append(f"ttyd is left out: its source ({tarball}) did not build: {why}")
            else:
                notes.append("ttyd is left out: its release source (shared/peers/ttyd-*.tar.gz beside the "
                             "checkout, or --ttyd) is not there.")
            if shutil.which("shellinaboxd"):
                kinds.append(Shellinabox)
            else:
                notes.append("shellinabox is left out: shellinaboxd is not installed.")
        for note in notes:
            print(note, file=sys.stderr)
        results = {kind.name: {} for kind in kinds}
        states = {kind.name: {} for kind in kinds}
        for turn in range(args.rounds):
            order = kinds[turn % len(kinds):] + kinds[:turn % len(kinds)]
            print(f"round {turn + 1}: " + ", ".join(kind.name for kind in order), file=sys.stderr, flush=True)
            for cores_given in (None, two):
                for kind in order:
                    run_one(kind, cores_given, args, results[kind.name], states[kind.name])
    finally:
        shutil.rmtree(args.scratch, ignore_errors=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"results": results, "states": states, "load": load}, f, indent=1)
    show(results, states, args, load, notes)


def run_one(kind, cores, args, results, state):
    """One gateway, once: the whole measurement, or with cores the crowd on
    them; a peer that gives up is noted and left out of that stage after."""
    if cores and state.get("two_cores_failed"):
        return

    def rec(key, value):
        results.setdefault(key, []).append((value, os.getloadavg()[0]))
    g = kind(args, cores)
    try:
        if cores:
            measure_two_cores(g, args, rec, state)
        else:
            measure(g, args, rec, state)
    except (RuntimeError, OSError) as e:
        if kind is Ours:
            raise
        # The peer's limits are part of what is measured: where it gives
        # up, its column says so, and later rounds stop before that step.
        state.setdefault("failed", []).append(f"{state.get('stage', '?')}: {str(e)[:160]}")
        if cores:
            state["two_cores_failed"] = True
        else:
            state["stop_at"] = min(state.get("step", 1), state.get("stop_at", args.most + 1))
    finally:
        state["refusals"] = state.get("refusals", 0) + g.refusals
        left = {pid: started(pid) for pid, _ in descendants(g.pid)}
        g.stop()
        settle(left, 0 if isinstance(g, Peer) else 60)


if __name__ == "__main__":
    main()
