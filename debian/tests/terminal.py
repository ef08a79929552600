"""A program of the installed package in an 80x25 pseudo-terminal, driven
with the keys a terminal sends: a join form filled in and confirmed, the
program ended through its closing screen. Every wait is bounded."""
import os
import pty
import select
import struct
import fcntl
import termios
import time

ENTER, ESC = b"\r", b"\x1b"


class Terminal:
    def __init__(self, argv, cwd, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execve(argv[0], argv, env)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.output = b""

    def settle(self, quiet=0.3, limit=10.0):
        """Reads until the program has written nothing for `quiet` seconds."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.fd], [], [], quiet)
            if not ready:
                return
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                return
            if not chunk:
                return
            self.output += chunk

    def send(self, keys):
        os.write(self.fd, keys)
        self.settle()

    def wait(self, limit=10.0):
        """The exit status, or None when the program still runs at the limit."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                return os.waitstatus_to_exitcode(status)
            self.settle(quiet=0.1, limit=0.2)
        os.kill(self.pid, 9)
        os.waitpid(self.pid, 0)
        return None


def apply_and_quit(term, alias, saved):
    """Chooses the first kind (join) in the menu, types the alias and goes
    on with Enter, line by line, until saved() says the form was saved;
    then leaves through the closing screen. Returns the exit status."""
    term.settle()
    term.send(ENTER)
    term.send(alias.encode())
    for _ in range(20):
        if saved():
            break
        term.send(ENTER)
    term.send(ENTER)  # the saving report: any key
    term.send(ESC)    # the menu: to the closing screen
    term.send(b" ")   # the closing screen: any key ends the program
    return term.wait()


def environment(home):
    return {"HOME": home, "PATH": "/usr/bin:/bin", "TERM": "xterm-256color", "LANG": "C.UTF-8"}
