"""Test support for quorvane-web: a gateway on loopback with a scratch home,
visits and inbox, scripted visitors whose screens are read back through
pyte, and the program's screens reached by name: the key-script steps and
the rows they lead to, from the table the build writes from the program's
own tables. Paths come from the environment ctest sets (QV_WEB, QV_VISIT,
QV_PAGE, QV_STEPS).
"""
import fcntl
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import termios
import threading
import time

import pyte
import websocket

GATEWAY = os.environ.get("QV_WEB", "")
VISIT = os.environ.get("QV_VISIT", "")
# 1013 (Try Again Later), the gateway's code for a refused visitor, is a
# registered close code that this client's list predates.
websocket._abnf.VALID_CLOSE_STATUS += (1013,)
PAGE = os.environ.get("QV_PAGE", "")
_TABLE = None


def _table():
    """The key-script steps, the screen rows and what each kind's screen
    shows, from the table the build writes (QV_STEPS); read when a test
    first asks, so that what uses the
    gateway alone (the web benchmark) needs no test build."""
    global _TABLE
    if _TABLE is None:
        with open(os.environ["QV_STEPS"]) as table:
            _TABLE = json.load(table)
    return _TABLE


def process_tree(root):
    """(pid, state, name) of every process below root, zombies included."""
    children = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        state, ppid = stat[stat.rindex(")") + 2:].split()[:2]
        children.setdefault(int(ppid), []).append((int(pid), state, name))
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child[0])
    return found


class Gateway:
    """quorvane-web on 127.0.0.1 with a port of its own choosing; with
    visit_script, each session runs that sh script in place of the visit;
    with prefix, started through that command (e.g. ip netns exec NAME);
    with tmpdir, that as its TMPDIR; env adds to its environment; visits and
    inbox name the visits' and the inbox's directories. With grace, a visit
    whose connection is lost waits that many seconds for its page (None:
    the gateway's default); the tests of anything else end it at once."""

    def __init__(self, *options, host="127.0.0.1", visit_script=None, prefix=(), listen=None, tmpdir=None,
                 env=None, visits=None, inbox=None, grace=0):
        extra = env or {}
        self.scratch = tempfile.mkdtemp(prefix="qv-web-")
        self.home = os.path.join(self.scratch, "home")
        self.visits = visits or os.path.join(self.scratch, "visits")
        self.inbox = inbox or os.path.join(self.scratch, "inbox")
        os.makedirs(self.home)
        env = {"HOME": self.home, "PATH": "/usr/bin:/bin", "QUORVANE_VISITS": self.visits,
               "QUORVANE_INBOX": self.inbox, "TMPDIR": tmpdir or self.scratch,
               "SECRET_OF_THE_GATEWAY": "must not reach a visit"}
        env.update(extra)
        listen = listen or (f"[{host}]:0" if ":" in host else f"{host}:0")
        # Without QV_VISIT or QV_PAGE the gateway's built-in defaults hold.
        visit = VISIT
        if visit_script is not None:
            visit = os.path.join(self.scratch, "stand-in")
            with open(visit, "w") as f:
                f.write("#!/bin/sh\n" + visit_script)
            os.chmod(visit, 0o755)
        paths = (["--visit", visit] if visit else []) + (["--page", PAGE] if PAGE else [])
        if grace is not None:
            paths += ["--resume-grace", str(grace)]
        self.process = subprocess.Popen(
            [*prefix, GATEWAY, "--listen", listen, *paths, *options],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
            errors="replace")
        self.log = []
        self._seen = threading.Condition()
        first = self.process.stderr.readline()
        self.log.append(first)
        match = re.search(r"serving on (\S+?)(?:;| and |, )", first)
        if not match:
            # A gateway that cannot start says why, then cleans up (its Unix
            # socket) and exits: it is waited for, and killed only if it hangs.
            try:
                self.process.wait(60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            said = self.process.stderr.read()
            shutil.rmtree(self.scratch, ignore_errors=True)
            raise RuntimeError("the gateway did not start: " + first + said)
        self.host = host
        bound = match.group(1)
        # Over a Unix socket: its path, and no port.
        self.socket_path = bound[5:] if bound.startswith("unix:") else None
        self.port = None if self.socket_path else int(bound.rsplit(":", 1)[1])
        threading.Thread(target=self._read_log, daemon=True).start()

    def _read_log(self):
        for line in self.process.stderr:
            with self._seen:
                self.log.append(line)
                self._seen.notify_all()

    def url(self, path="/"):
        if self.socket_path:
            return f"http://localhost{path}"
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"http://{host}:{self.port}{path}"

    def origin(self):
        return self.url("").rstrip("/")

    def wait_log(self, pattern, timeout=30):
        """Waits for a log line matching pattern; the line, or None."""
        deadline = time.monotonic() + timeout
        with self._seen:
            while True:
                for line in self.log:
                    if re.search(pattern, line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._seen.wait(left)

    def descendants(self):
        """Pids of every process below the gateway, zombies included, with their state and name."""
        return process_tree(self.process.pid)

    def wait_no_descendants(self, timeout):
        deadline = time.monotonic() + timeout
        while self.descendants() and time.monotonic() < deadline:
            time.sleep(0.01)
        return self.descendants()

    def inbox_files(self):
        if not os.path.isdir(self.inbox):
            return []
        return sorted(f for f in os.listdir(self.inbox) if not f.startswith("."))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.scratch, ignore_errors=True)
        return self.process.returncode


class Screen(pyte.Screen):
    """pyte's screen with the repeat of the last character drawn (REP, CSI
    n b), which xterm-256color's terminfo offers and the program's
    renderer takes for runs of one character."""
    last = " "

    def draw(self, data):
        if data:
            self.last = data[-1]
        super().draw(data)

    def repeat_last(self, count=1, *args, **kwargs):
        super().draw(self.last * max(1, count))


class ScreenStream(pyte.ByteStream):
    csi = dict(pyte.ByteStream.csi, b="repeat_last")


class PtyTerminal:
    """A command on an 80x25 pseudo-terminal of its own (its controlling
    terminal, in a session of its own), its screen read back through pyte;
    the same calls as a web visitor's. Its screen is pyte's plain one: the
    tests that use it look for texts, not for whole screens."""

    def __init__(self, argv, env, cwd=None):
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.lock = threading.Lock()
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.process = subprocess.Popen(argv, env=env, cwd=cwd, stdin=slave, stdout=slave, stderr=slave,
                                        start_new_session=True,
                                        preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        self.master = master
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                data = b""
            if not data:
                return
            with self.lock:
                self.stream.feed(data)

    def text(self):
        with self.lock:
            return "\n".join(self.screen.display)

    def wait_for(self, text, timeout=30):
        """Whether text is on the screen, waiting for it while the command runs."""
        deadline = time.monotonic() + timeout
        while text not in self.text() and time.monotonic() < deadline and self.process.poll() is None:
            time.sleep(0.02)
        self.drain()
        return text in self.text()

    def drain(self):
        """Once the command has exited, waits for the reader to take in the
        last of what it wrote, which may still be in the pseudo-terminal."""
        if self.process.poll() is not None:
            self.reader.join(30)

    def send(self, keys):
        os.write(self.master, keys.encode())

    def wait_exit(self, timeout=90):
        status = self.process.wait(timeout)
        self.reader.join(5)
        os.close(self.master)
        return status

    def kill_group(self):
        os.killpg(self.process.pid, signal.SIGKILL)
        self.wait_exit(15)


class Visitor:
    """A scripted browser tab: a WebSocket to /session and an 80x25 screen;
    with token, a page coming back to that visit."""

    def __init__(self, gateway, origin=None, headers=None, timeout=30, source=None, token=None):
        self.gateway = gateway
        self.screen = Screen(80, 25)
        self.stream = ScreenStream(self.screen)
        self.line = None          # the text message: the line under the terminal
        self.token = None         # from the gateway's "#token TOKEN GRACE KEYS"
        self.grace = None
        self.keys_taken = None
        self.received = 0         # bytes of screen so far
        self.close_code = None
        self.close_reason = None
        # From source, a loopback address of the test's choosing, when given.
        sock = None
        if source:
            sock = socket.create_connection((gateway.host, gateway.port), timeout, (source, 0))
        elif gateway.socket_path:
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            sock.settimeout(timeout)
            sock.connect(gateway.socket_path)
        self.ws = websocket.create_connection(
            gateway.url("/session").replace("http:", "ws:"), timeout=timeout,
            origin=gateway.origin() if origin is None else origin,
            subprotocols=["quorvane"] + ([f"resume.{token}"] if token else []), header=headers or [], socket=sock)

    def text(self):
        return "\n".join(self.screen.display)

    def pump(self, done, timeout=30):
        """Reads from the gateway until done() or the session closes or the time is up; done()."""
        deadline = time.monotonic() + timeout
        while not done() and self.close_code is None:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            self.ws.settimeout(left)
            try:
                opcode, data = self.ws.recv_data(control_frame=True)
            except (websocket.WebSocketTimeoutException, socket.timeout):
                break
            except (websocket.WebSocketConnectionClosedException, ConnectionError, OSError):
                self.close_code = self.close_code or 1006
                break
            if opcode == websocket.ABNF.OPCODE_BINARY:
                self.received += len(data)
                self.stream.feed(data)
            elif opcode == websocket.ABNF.OPCODE_TEXT and data.startswith(b"#token "):
                self.token, grace, taken = data.decode().split()[1:]
                self.grace, self.keys_taken = int(grace), int(taken)
            elif opcode == websocket.ABNF.OPCODE_TEXT and not data.startswith(b"#"):
                self.line = data.decode()
            elif opcode == websocket.ABNF.OPCODE_CLOSE:
                self.close_code = int.from_bytes(data[:2], "big") if len(data) >= 2 else 1005
                self.close_reason = data[2:].decode(errors="replace")
                break
        return done()

    def wait_for(self, text, timeout=30):
        return self.pump(lambda: text in self.text(), timeout)

    def wait_closed(self, timeout=30):
        return self.pump(lambda: False, timeout) or self.close_code is not None

    def send(self, keys):
        self.ws.send_binary(keys.encode() if isinstance(keys, str) else keys)

    def vanish(self):
        """The network drops: no close frame, the socket just goes."""
        self.ws.sock.shutdown(socket.SHUT_RDWR)
        self.ws.sock.close()

    def cursor(self):
        return (self.screen.cursor.x, self.screen.cursor.y)

    def close(self):
        """The tab is closed: a close frame, then the socket goes."""
        try:
            self.ws.close(timeout=1)
        except Exception:
            pass


def handshake_answer(gateway, headers=(), source="127.0.0.1", path="/session"):
    """The status and body of the answer to a WebSocket handshake from
    source: 101 and "" for a session, else why it was refused."""
    s = socket.create_connection((gateway.host, gateway.port), 10, (source, 0))
    lines = [f"GET {path} HTTP/1.1", f"Host: {gateway.host}:{gateway.port}", "Upgrade: websocket",
             "Connection: Upgrade", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version: 13",
             f"Origin: {gateway.origin()}", "Sec-WebSocket-Protocol: quorvane", *headers]
    s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
    answer = b""
    # A refusal's answer ends with the connection; a session's head, at its blank line.
    while not (b"\r\n\r\n" in answer and answer.startswith(b"HTTP/1.1 101 ")):
        chunk = s.recv(65536)
        if not chunk:
            break
        answer += chunk
    s.close()
    head, _, body = answer.partition(b"\r\n\r\n")
    status = int(head.split()[1]) if head else 0
    return status, ("" if status == 101 else body.decode(errors="replace").strip())


class Proxy:
    """A relay on loopback between visitors and a gateway, standing for the
    network between them: frozen, it moves no byte either way (a phone in
    a lift, asleep, between networks); cut, every connection through it is
    dropped without a close, a reset to either end. Visitors reach it as
    they would the gateway (its url, origin, host and port)."""

    def __init__(self, gateway):
        self.gateway = gateway
        self.host = "127.0.0.1"
        self.socket_path = None
        self.listener = socket.create_server((self.host, 0))
        self.port = self.listener.getsockname()[1]
        self.frozen = False
        self.pairs = []
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    url = Gateway.url
    origin = Gateway.origin

    def _accept(self):
        while True:
            try:
                visitor, _ = self.listener.accept()
            except OSError:
                return
            try:
                upstream = socket.create_connection((self.gateway.host, self.gateway.port), 10)
            except OSError:
                visitor.close()
                continue
            with self.lock:
                self.pairs.append((visitor, upstream))
            for a, b in ((visitor, upstream), (upstream, visitor)):
                threading.Thread(target=self._relay, args=(a, b), daemon=True).start()

    def _relay(self, source, sink):
        source.settimeout(0.05)
        while True:
            if self.frozen:
                time.sleep(0.05)
                continue
            try:
                data = source.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                data = b""
            if not data:
                try:
                    sink.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return
            # Bytes read as the network froze wait with it, lost if it is cut.
            while self.frozen and sink.fileno() >= 0:
                time.sleep(0.05)
            try:
                sink.sendall(data)
            except OSError:
                return

    def freeze(self):
        self.frozen = True

    def thaw(self):
        self.frozen = False

    def cut(self):
        """Drops every connection through the relay, each end reset."""
        with self.lock:
            pairs, self.pairs = self.pairs, []
        for pair in pairs:
            for sock in pair:
                try:
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
                    sock.close()
                except OSError:
                    pass

    def close(self):
        self.cut()
        self.listener.close()


TERMINAL_KEYS = {"Up": "\x1b[A", "Down": "\x1b[B", "Enter": "\r"}


def step_keys(step):
    """The names of the keys a step stands for, from wherever the menu or the
    form is: <open:NAME> and <menu:NAME> (NAME join, dist, want, roster or
    closing), <line:N> and <line:last>. Up, Down and Enter, as the page's
    buttons are named."""
    return re.findall(r"<(\w+)>", _table()["steps"][step])


def keys(step):
    """The bytes a terminal sends for a step."""
    return "".join(TERMINAL_KEYS[k] for k in step_keys(step))


def row(name):
    """The index, from 0 as in a screen's list of rows, of the title bar
    ("title"), of a kind's menu line ("<menu:NAME>") or of a form line
    ("<line:N>", "<line:last>")."""
    return _table()["rows"][name] - 1


def version():
    """The program's version, as the start screen and --version give it."""
    return _table()["version"]


def menu_line(kind="join"):
    """The menu line of kind (join, dist, want, roster or closing), as the
    content's table has it: the menu is up when join's is shown."""
    return _table()["screens"][kind]["menu"]


def form_label(kind="join", line="last"):
    """The label of form line N (from 1) or "last" of kind's form, as the
    content's table has it: the form is drawn once its last label is shown."""
    labels = _table()["screens"][kind]["labels"]
    return labels[-1] if line == "last" else labels[line - 1]


def fill_join_form(visitor, alias, answer):
    """From the menu: the join form with alias and a second answer, confirmed."""
    assert visitor.wait_for(menu_line()), visitor.text()
    visitor.send(keys("<open:join>"))
    assert visitor.wait_for(form_label()), visitor.text()
    visitor.send(alias + "\r" + answer + keys("<line:last>") + "\r")
    assert visitor.wait_for("Saving file:"), visitor.text()


def quit_program(visitor):
    """After a message: back to the menu, Esc, and a key on the closing screen."""
    visitor.send("x")
    assert visitor.wait_for(menu_line()), visitor.text()
    visitor.send("\x1b")
    assert visitor.wait_for("Quorvane 1997"), visitor.text()
    visitor.send("x")
