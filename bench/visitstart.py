#!/usr/bin/python3
"""A visit's start and its whole cost to the host, the program alone beside
the same program through quorvane-visit, in interleaved rounds:

- the time from a pseudo-terminal opening to the visit's first screen,
  warm (a spare directory left by the visit before, as in steady use) and
  cold (none there: the first visit after a start, and all but one of a
  burst), with /bin/echo as the cost of this harness itself (the pty, a
  process, an exec);
- a burst: visits started all at once, each timed from the burst's start
  to its first screen: the first, the median and the last;
- the CPU of a whole visit, from its start until it is reaped (the
  wrapper's own and every command it runs), and the time from the last key
  to the visit's end;
- the commands the wrapper runs in one visit (under strace), where its CPU
  goes.

Each visit is started as a server starts one (a new session on the pty,
spawned with no interpreter code in the child) and ended from the menu
(Esc, a key) with nothing saved. Times in milliseconds; a figure is the
median with the 10th and 90th percentiles. The goals the project holds the
visit to are checked at the end and said met or missed.

usage: visitstart.py PROGRAM VISIT [--rounds N] [--burst N] [--short]
"""
import collections
import fcntl
import os
import re
import select
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

SCREEN_END = b"joined!"  # the menu's last words, in the first screen
# The goals: a whole visit through the wrapper at most this many times the
# program's own CPU; a cold start at most this many times a warm one; every
# visitor of a burst of BURST_GOAL at once with a first screen within this
# many ms of the first one's.
CPU_GOAL, COLD_GOAL, BURST_GOAL, BURST_SPREAD_GOAL = 2.0, 1.5, 50, 100.0


def spawn(argv, env, cwd, gate=None):
    """The pty's master and the child's pid, the child on the pty in a new
    session; with gate (a pipe's reading end), the child is a shell that
    waits for a line from it, then execs argv."""
    fd, tty = os.openpty()
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    # No code of this interpreter runs in the child (a fork of it alone
    # costs more than the program's start).
    actions = [(os.POSIX_SPAWN_CLOSE, fd), (os.POSIX_SPAWN_CLOSE, tty),
               (os.POSIX_SPAWN_OPEN, 0, os.ttyname(tty), os.O_RDWR, 0),
               (os.POSIX_SPAWN_DUP2, 0, 1), (os.POSIX_SPAWN_DUP2, 0, 2)]
    if gate is not None:
        argv = ["/bin/sh", "-c", 'read -r _ <&3; exec "$0" "$@" 3<&-', *argv]
        actions.append((os.POSIX_SPAWN_DUP2, gate, 3))
    pid = os.posix_spawn(argv[0], argv, env, setsid=True, file_actions=actions)
    os.close(tty)
    return fd, pid


def read_some(fd):
    try:
        return os.read(fd, 65536)
    except OSError:
        return b""


def end(fd, pid, quit_keys):
    """Quits from the menu, reads to the end and reaps: (ms from the last
    key to the pty's end, CPU ms of the whole visit: user and system of the
    child and all it waited for)."""
    if quit_keys:
        os.write(fd, b"\x1b")
        time.sleep(0.05)
        os.write(fd, b"x")
    quit_at = time.perf_counter()
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if select.select([fd], [], [], 0.2)[0] and not read_some(fd):
            break
    ended = (time.perf_counter() - quit_at) * 1000
    os.close(fd)
    _, _, usage = os.wait4(pid, 0)
    return ended, (usage.ru_utime + usage.ru_stime) * 1000


def one_visit(argv, env, cwd, wait_for):
    """(ms from opening the pty to wait_for, ms from quitting to the end, CPU ms)."""
    start = time.perf_counter()
    fd, pid = spawn(argv, env, cwd)
    seen = b""
    while wait_for not in seen:
        if not select.select([fd], [], [], 10)[0]:
            raise SystemExit("no first screen from %s: %r" % (argv[0], seen[-200:]))
        data = read_some(fd)
        if not data:
            break
        seen += data
    first = (time.perf_counter() - start) * 1000
    ended, cpu = end(fd, pid, wait_for == SCREEN_END)
    return first, ended, cpu


def burst(argv, env, cwd, count, cores=None):
    """count visits started at once (on cores, when given): each is spawned
    and held at a gate, then all are let go together, as a server forks a
    visit for each of many visitors arriving at once; each one's ms from
    the gate's opening to its first screen, and the ms the harness took to
    set them up (not counted)."""
    mine = os.sched_getaffinity(0)
    visits, seen, shown = [], {}, {}
    gate, opener = os.pipe()
    setup = time.perf_counter()
    try:
        for _ in range(count):
            # The visits inherit this process's affinity, theirs only while
            # each is spawned, so that the harness reads on the other cores.
            if cores:
                os.sched_setaffinity(0, cores)
            try:
                visits.append(spawn(argv, env, cwd, gate))
            finally:
                if cores:
                    os.sched_setaffinity(0, mine)
            seen[visits[-1][0]] = b""
        set_up = (time.perf_counter() - setup) * 1000
        start = time.perf_counter()
        os.write(opener, b"\n" * count)
    finally:
        os.close(gate)
        os.close(opener)
    deadline = time.monotonic() + 60
    while len(shown) < count and time.monotonic() < deadline:
        for fd in select.select([fd for fd in seen if fd not in shown], [], [], 1)[0]:
            seen[fd] += read_some(fd)
            if SCREEN_END in seen[fd]:
                shown[fd] = (time.perf_counter() - start) * 1000
    for fd, pid in visits:
        end(fd, pid, True)
    if len(shown) < count:
        raise SystemExit("%d of a burst of %d visits showed no first screen" % (count - len(shown), count))
    return sorted(shown.values()), set_up


def clear_spares(visits):
    """Removes the spare directories visits left (empty, or they stay): the next visit starts cold."""
    for name in os.listdir(visits) if os.path.isdir(visits) else []:
        if name.startswith(".spare-"):
            try:
                os.rmdir(os.path.join(visits, name))
            except OSError:
                pass


def commands_run(visit, env, cwd):
    """The programs the wrapper runs in one whole visit, from strace's execve lines, counted."""
    log = os.path.join(cwd, "strace.log")
    argv = [shutil.which("strace"), "-f", "-qq", "-z", "-e", "trace=execve,clone,clone3,fork,vfork", "-e",
            "signal=none", "-o", log, visit]
    one_visit(argv, env, cwd, SCREEN_END)
    counts, processes = collections.Counter(), 1
    with open(log) as f:
        for line in f:
            match = re.search(r'execve\("([^"]+)"', line)
            if match:
                counts[os.path.basename(match.group(1))] += 1
            elif re.search(r"\b(clone3?|v?fork)\(", line):
                processes += 1
    os.remove(log)
    # The wrapper's own exec, and the program's, are not commands it runs.
    counts.subtract({os.path.basename(visit): 1, "quorvane-apply": 1})
    return +counts, processes


def spread(xs):
    xs = sorted(xs)
    return "median %6.2f ms   p10 %6.2f   p90 %6.2f" % (statistics.median(xs), xs[len(xs) // 10],
                                                        xs[len(xs) * 9 // 10])


def goal(met, text):
    print("  goal %s: %s" % ("met" if met else "MISSED", text))


def main():
    args = sys.argv[1:]
    short = "--short" in args
    rounds = 3 if short else 40
    if "--rounds" in args:
        rounds = int(args[args.index("--rounds") + 1])
    crowd = 10 if short else BURST_GOAL
    if "--burst" in args:
        crowd = int(args[args.index("--burst") + 1])
    program, visit = os.path.abspath(args[0]), os.path.abspath(args[1])
    scratch = tempfile.mkdtemp(prefix="qv-visitstart-")
    visits = scratch + "/visits"
    try:
        env = {"HOME": scratch, "PATH": "/usr/bin:/bin", "TERM": "xterm-256color", "LANG": "C.UTF-8",
               "QUORVANE_VISITS": visits, "QUORVANE_INBOX": scratch + "/inbox"}
        echo = ([shutil.which("echo"), SCREEN_END.decode()], b"joined!\r\n")
        # Each round: the harness, the program, a cold visit (its spare
        # cleared first) and a warm one (given the spare the cold one left).
        runs = [("echo (the harness)", echo, None), ("the program alone", ([program], SCREEN_END), None),
                ("through quorvane-visit, cold", ([visit], SCREEN_END), clear_spares),
                ("through quorvane-visit, warm", ([visit], SCREEN_END), None)]
        figures = {name: ([], [], []) for name, _, _ in runs}
        for _ in range(rounds):
            for name, (argv, wait_for), before in runs:
                if before:
                    before(visits)
                for kept, value in zip(figures[name], one_visit(argv, env, scratch, wait_for)):
                    kept.append(value)
        # Bursts on every core, and with the visits held to two while the
        # harness keeps off them.
        cores = sorted(os.sched_getaffinity(0))
        if len(cores) > 3:
            os.sched_setaffinity(0, cores[2:])
        bursts = {}
        # (the second set only where there are cores enough to spare two;
        # on two cores the first set is those two already)
        for label, on in [("", set(cores))] + ([(", on 2 cores", set(cores[:2]))] if len(cores) > 3 else []):
            for _ in range(1 if short else 3):
                for name, argv in (("the program alone", [program]), ("through quorvane-visit", [visit])):
                    bursts.setdefault(name + label, []).append(burst(argv, env, scratch, crowd, on))
        os.sched_setaffinity(0, cores)
        counts = commands_run(visit, env, scratch) if shutil.which("strace") and not short else None
        left = os.listdir(visits) if os.path.isdir(visits) else []
        spares = [n for n in left if n.startswith(".spare-") and not os.listdir(visits + "/" + n)]
        assert len(left) == len(spares) <= 1, "a visit left its directory: %r" % left
    finally:
        shutil.rmtree(scratch)

    print("A visit's start and cost, %d rounds interleaved, %s, %d cores, load %.1f:" %
          (rounds, time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), len(cores), os.getloadavg()[0]))
    print("first screen after the pty opens:")
    for name, (first, _, _) in figures.items():
        print("  %-34s %s" % (name, spread(first)))
    print("the whole visit, from its start until it is reaped: CPU (all it ran)")
    for name, (_, _, cpu) in figures.items():
        print("  %-34s %s" % (name, spread(cpu)))
    print("from the last key to the visit's end")
    for name, (_, ended, _) in list(figures.items())[1:]:
        print("  %-34s %s" % (name, spread(ended)))
    print("%d visits started at once, from the moment they were let go to each first screen (medians of %d "
          "bursts):" % (crowd, len(bursts["the program alone"])))
    for name, each in bursts.items():
        print("  %-34s first %6.1f ms   median %6.1f   last %6.1f   last - first %6.1f" % (
            name, statistics.median(b[0] for b, _ in each), statistics.median(statistics.median(b) for b, _ in each),
            statistics.median(b[-1] for b, _ in each), statistics.median(b[-1] - b[0] for b, _ in each)))
    print("  (each visit forked and held at a gate beforehand, %.0f ms for them all, then all let go at once)" %
          statistics.median(s for each in bursts.values() for _, s in each))
    if counts is not None:
        counts, processes = counts
        print("one visit through the wrapper: %d processes, %s" % (
            processes, "%d commands run: %s" % (sum(counts.values()), ", ".join(
                "%s %d" % kv for kv in sorted(counts.items(), key=lambda kv: -kv[1])))
            if counts else "no command run but the program"))

    med = {name: [statistics.median(xs) for xs in kept] for name, kept in figures.items()}
    alone, cold, warm = (med[n] for n in ("the program alone", "through quorvane-visit, cold",
                                          "through quorvane-visit, warm"))
    print("added by quorvane-visit (medians): to the first screen warm %.2f ms, cold %.2f ms; to a whole "
          "visit's CPU %.2f ms" % (warm[0] - alone[0], cold[0] - alone[0], warm[2] - alone[2]))
    print("goals:")
    ratio = warm[2] / alone[2]
    goal(ratio <= CPU_GOAL, "a whole visit through the wrapper costs at most %gx the program's own CPU: "
         "%.2f ms against %.2f ms, %.1fx" % (CPU_GOAL, warm[2], alone[2], ratio))
    goal(cold[0] <= COLD_GOAL * warm[0], "a cold start at most %gx a warm one: %.2f ms against %.2f ms, %.2fx" %
         (COLD_GOAL, cold[0], warm[0], cold[0] / warm[0]))
    if crowd >= BURST_GOAL:
        for name in [n for n in bursts if n.startswith("through")]:
            on = name[len("through quorvane-visit"):] or ", on %d cores" % len(cores)
            spread_ms = statistics.median(b[-1] - b[0] for b, _ in bursts[name])
            goal(spread_ms <= BURST_SPREAD_GOAL, "%d visitors at once all have first screens within %g ms of the "
                 "first%s: the last %.1f ms after it" % (BURST_GOAL, BURST_SPREAD_GOAL, on, spread_ms))
    else:
        print("  goal not judged: a burst of %d is smaller than %d" % (crowd, BURST_GOAL))


if __name__ == "__main__":
    main()
