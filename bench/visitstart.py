#!/usr/bin/python3
"""The time from a pseudo-terminal opening to the visit's first screen.

Side by side in one run, each round in turn: the program alone on a bare
pseudo-terminal, the same program through quorvane-visit (a spare
directory taken and the program started, its lock, record and dated name
made meanwhile), and /bin/echo, the cost of this harness itself (the pty,
a process, an exec). Each is timed from before the
pty opens until the first screen's last words have been read, and then ended
from the menu (Esc, a key); the figures are the median, the 10th and the
90th percentile, in milliseconds.

usage: visitstart.py PROGRAM VISIT [--rounds N] [--short]
"""
import fcntl
import os
import select
import shutil
import statistics
import struct
import sys
import tempfile
import termios
import time

SCREEN_END = b"joined!"  # the menu's last words, in the first screen


def first_screen(argv, env, cwd, wait_for):
    """Milliseconds from opening the pty to wait_for in the output; then ends it."""
    start = time.perf_counter()
    fd, tty = os.openpty()
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    # Started as a server starts a visit: a new session whose controlling
    # terminal is the pty, the child running none of this interpreter's code
    # (a fork of it alone costs more than the program's start).
    pid = os.posix_spawn(argv[0], argv, env, setsid=True, file_actions=[
        (os.POSIX_SPAWN_CLOSE, fd), (os.POSIX_SPAWN_CLOSE, tty),
        (os.POSIX_SPAWN_OPEN, 0, os.ttyname(tty), os.O_RDWR, 0),
        (os.POSIX_SPAWN_DUP2, 0, 1), (os.POSIX_SPAWN_DUP2, 0, 2)])
    os.close(tty)
    seen = b""
    while wait_for not in seen:
        if not select.select([fd], [], [], 10)[0]:
            raise SystemExit("no first screen from %s: %r" % (argv[0], seen[-200:]))
        try:
            seen += os.read(fd, 65536)
        except OSError:
            break
    elapsed = (time.perf_counter() - start) * 1000
    if wait_for == SCREEN_END:
        os.write(fd, b"\x1b")
        time.sleep(0.05)
        os.write(fd, b"x")
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if select.select([fd], [], [], 0.2)[0]:
            try:
                if not os.read(fd, 65536):
                    break
            except OSError:
                break
    os.close(fd)
    os.waitpid(pid, 0)
    return elapsed


def main():
    args = sys.argv[1:]
    short = "--short" in args
    rounds = 3 if short else 40
    if "--rounds" in args:
        rounds = int(args[args.index("--rounds") + 1])
    program, visit = os.path.abspath(args[0]), os.path.abspath(args[1])
    scratch = tempfile.mkdtemp(prefix="qv-visitstart-")
    try:
        env = {"HOME": scratch, "PATH": "/usr/bin:/bin", "TERM": "xterm-256color", "LANG": "C.UTF-8",
               "QUORVANE_VISITS": scratch + "/visits", "QUORVANE_INBOX": scratch + "/inbox"}
        runs = {"echo (the harness)": ([shutil.which("echo"), SCREEN_END.decode()], b"joined!\r\n"),
                "the program alone": ([program], SCREEN_END),
                "through quorvane-visit": ([visit], SCREEN_END)}
        times = {name: [] for name in runs}
        for _ in range(rounds):
            for name, (argv, wait_for) in runs.items():
                times[name].append(first_screen(argv, env, scratch, wait_for))
        left = os.listdir(scratch + "/visits") if os.path.isdir(scratch + "/visits") else []
        spares = [n for n in left if n.startswith(".spare-") and not os.listdir(scratch + "/visits/" + n)]
        assert len(left) == len(spares) <= 1, "a visit left its directory: %r" % left
    finally:
        shutil.rmtree(scratch)
    print("first screen after the pty opens, %d rounds, load %.1f:" % (rounds, os.getloadavg()[0]))
    for name, xs in times.items():
        xs.sort()
        print("  %-24s median %6.2f ms   p10 %6.2f   p90 %6.2f" %
              (name, statistics.median(xs), xs[len(xs) // 10], xs[len(xs) * 9 // 10]))
    print("  added by quorvane-visit: %.2f ms (medians)" %
          (statistics.median(times["through quorvane-visit"]) - statistics.median(times["the program alone"])))


if __name__ == "__main__":
    main()
