#!/usr/bin/python3
"""The web gateway's cost, on loopback: the round trip of one keystroke
through quorvane-web (WebSocket in, pseudo-terminal, WebSocket out) against
the same visit in a pseudo-terminal of its own, and the memory each visitor
costs (the gateway's growth, and the visit's own processes), with as many
visitors at once as --visitors says, each of them answered.

usage: webbench.py GATEWAY VISIT PAGE [--keys N] [--visitors N] [--short]
"""
import argparse
import os
import pty
import select
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import gateway  # noqa: E402


def rss_pss_kb(pid):
    """(RSS, PSS) of one process in kB, from smaps_rollup."""
    values = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if parts[0] in ("Rss:", "Pss:"):
                    values[parts[0]] = int(parts[1])
    except OSError:
        return 0, 0
    return values.get("Rss:", 0), values.get("Pss:", 0)


def keystrokes(send, wait_output, count):
    """Round trips in ms: a character, then Backspace, alternately, on line 2 of the form."""
    times = []
    for i in range(count):
        key = b"k" if i % 2 == 0 else b"\x7f"
        start = time.perf_counter()
        send(key)
        wait_output()
        times.append((time.perf_counter() - start) * 1000)
    return times


def through_gateway(gw, count):
    v = gateway.Visitor(gw)
    assert v.wait_for("I think quorvane")
    v.send("\r")
    assert v.wait_for("age and dob")
    v.send("Zed\r")
    time.sleep(0.3)
    v.pump(lambda: False, 0.2)
    sock = v.ws

    def wait_output():
        sock.settimeout(5)
        sock.recv_data()
    result = keystrokes(v.send, wait_output, count)
    v.close()
    return result


def direct(gw, count):
    env = {"HOME": gw.home, "PATH": "/usr/bin:/bin", "TERM": "xterm-256color", "COLORTERM": "truecolor",
           "LANG": "C.UTF-8", "QUORVANE_VISITS": gw.visits, "QUORVANE_INBOX": gw.inbox}
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(gateway.VISIT, [gateway.VISIT], env)
    import fcntl
    import struct
    import termios
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    os.kill(pid, 28)  # SIGWINCH: the size set after the start

    def drain(seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if select.select([fd], [], [], 0.05)[0]:
                os.read(fd, 65536)
    drain(0.5)
    os.write(fd, b"\r")
    drain(0.3)
    os.write(fd, b"Zed\r")
    drain(0.3)

    def wait_output():
        select.select([fd], [], [], 5)
        os.read(fd, 65536)
    result = keystrokes(lambda b: os.write(fd, b), wait_output, count)
    os.close(fd)
    os.waitpid(pid, 0)
    return result


def memory(gw, count):
    """Visitors opened one after another, each answered at the menu; the memory figures."""
    before_rss, before_pss = rss_pss_kb(gw.process.pid)
    visitors = []
    start = time.monotonic()
    for _ in range(count):
        v = gateway.Visitor(gw, timeout=30)
        visitors.append(v)
    for v in visitors:
        assert v.wait_for("I think quorvane", 30), "a visitor got no screen"
    opened = time.monotonic() - start
    for v in visitors:  # each one still answers a key
        v.before = v.received
        v.send("\x1bOB")
    for v in visitors:
        assert v.pump(lambda: v.received > v.before, 30), "a visitor got no answer"
    after_rss, after_pss = rss_pss_kb(gw.process.pid)
    visit_rss = visit_pss = 0
    for pid, state, name in gw.descendants():
        r, p = rss_pss_kb(pid)
        visit_rss += r
        visit_pss += p
    for v in visitors:
        v.close()
    gw.wait_no_descendants(30)
    return {
        "visitors": count,
        "open_s": opened,
        "gateway_rss_kb_per_visitor": (after_rss - before_rss) / count,
        "gateway_rss_kb": after_rss,
        "visit_rss_kb_per_visitor": visit_rss / count,
        "visit_pss_kb_per_visitor": visit_pss / count,
    }


def summary(name, values):
    values = sorted(values)
    return f"{name}: median {statistics.median(values):.3f} ms (p10 {values[len(values) // 10]:.3f}, " \
           f"p90 {values[len(values) * 9 // 10]:.3f})"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("gateway")
    parser.add_argument("visit")
    parser.add_argument("page")
    parser.add_argument("--keys", type=int, default=400)
    parser.add_argument("--visitors", type=int, default=200)
    parser.add_argument("--short", action="store_true", help="a quick run that only shows it works")
    args = parser.parse_args()
    if args.short:
        args.keys, args.visitors = 20, 5
    gateway.GATEWAY, gateway.VISIT, gateway.PAGE = args.gateway, args.visit, args.page
    gw = gateway.Gateway("--max-visitors", str(args.visitors + 2), "--max-per-address", str(args.visitors + 2))
    try:
        web, pty_only = [], []
        for _ in range(4):  # interleaved rounds
            web += through_gateway(gw, args.keys // 4)
            pty_only += direct(gw, args.keys // 4)
        print(summary("keystroke round trip, through the gateway", web))
        print(summary("keystroke round trip, the visit's own pseudo-terminal", pty_only))
        print(f"added by the gateway: {statistics.median(web) - statistics.median(pty_only):.3f} ms per keystroke")
        m = memory(gw, args.visitors)
        print(f"{m['visitors']} visitors at once, all at the menu and answering, opened in {m['open_s']:.1f} s")
        print(f"gateway: {m['gateway_rss_kb_per_visitor']:.0f} kB resident per visitor "
              f"({m['gateway_rss_kb']} kB in all)")
        print(f"each visit (quorvane-visit and quorvane-apply): {m['visit_rss_kb_per_visitor']:.0f} kB resident, "
              f"{m['visit_pss_kb_per_visitor']:.0f} kB proportional")
    finally:
        gw.stop()


if __name__ == "__main__":
    main()
