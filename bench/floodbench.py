#!/usr/bin/python3
"""The waiting room under a flood, side by side with a peer, on loopback:
while 128 kept-alive connections from 8 addresses ask for the icon every 4
seconds, 128 slowloris connections from 8 more drip their heads, and one
address sends 80 handshakes a second (refused: it holds its sessions), a
visitor from another address loads the page and waits for its first
screen. Probed quiet and under the loads, through quorvane-web directly,
through the guide's nginx on its Unix socket, and through shellinabox
(Debian's web terminal, the same visit behind it), which the same loads
meet (it has no WebSocket: its handshakes are requests it answers as any
other).

usage: floodbench.py GATEWAY VISIT PAGE [--probes N] [--short]
"""
import argparse
import grp
import os
import resource
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import types
import http.client

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import floodload  # noqa: E402
import gateway  # noqa: E402
import webbench  # noqa: E402
from safety_test import nginx_over_unix  # noqa: E402

MENU = webbench.MENU
ONE_SECOND = 1.0


def probe_peer(peer, timeout=10):
    """The page and the first screen through shellinabox: seconds, or None."""
    started = time.monotonic()
    try:
        page = http.client.HTTPConnection("127.0.0.1", peer.port, timeout=timeout,
                                          source_address=(floodload.PROBE_SOURCE, 0))
        page.request("GET", "/")
        answer = page.getresponse()
        answer.read()
        page.close()
        if answer.status != 200:
            return None
        v = peer.visitor()
        try:
            deadline = started + timeout
            while MENU not in v.text() and time.monotonic() < deadline:
                ready, _, _ = select.select(v.socks, [], [], max(0, deadline - time.monotonic()))
                for sock in ready:
                    if not v.readable(sock, time.perf_counter()):
                        return None
            return time.monotonic() - started if MENU in v.text() else None
        finally:
            v.close()
    except (OSError, http.client.HTTPException, RuntimeError):
        return None


def summary(times, probes):
    served = sorted(t for t in times if t is not None)
    if not served:
        return f"0 of {probes} served"
    median = served[len(served) // 2] * 1000
    return (f"{len(served)} of {probes} served, {sum(t < ONE_SECOND for t in served)} within 1 s; "
            f"median {median:.0f} ms, slowest {served[-1] * 1000:.0f} ms")


def run_probes(probe, probes, flood_at=None, sessions=2):
    """probes probes, one every half second, quiet or under the loads aimed
    at flood_at (host, port, origin)."""
    flood = floodload.Flood(*flood_at, sessions=sessions).start() if flood_at else None
    try:
        if flood:
            deadline = time.monotonic() + 10
            while flood.counts["made"] < 256 and time.monotonic() < deadline:
                time.sleep(0.05)
        times = []
        for _ in range(probes):
            next_probe = time.monotonic() + 0.5
            times.append(probe())
            time.sleep(max(0, next_probe - time.monotonic()))
        return times
    finally:
        if flood:
            flood.stop()


def start_nginx(folder, sock):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    conf = os.path.join(folder, "nginx.conf")
    with open(conf, "w") as f:
        f.write(nginx_over_unix(folder, port, sock, worker_connections=4096))
    os.makedirs(os.path.join(folder, "tmp"))
    if os.geteuid() == 0:
        os.chown(folder, -1, grp.getgrnam("nogroup").gr_gid)
        os.chmod(folder, 0o710)
    nginx = subprocess.Popen(["/usr/sbin/nginx", "-e", f"{folder}/error.log", "-p", folder, "-c", conf],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), 1).close()
            break
        except OSError:
            time.sleep(0.05)
    return nginx, port


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("gateway")
    parser.add_argument("visit")
    parser.add_argument("page")
    parser.add_argument("--probes", type=int, default=20)
    parser.add_argument("--short", action="store_true", help="a few probes, to show it works")
    args = parser.parse_args()
    gateway.GATEWAY, gateway.VISIT, gateway.PAGE = (os.path.abspath(p) for p in (args.gateway, args.visit, args.page))
    probes = 3 if args.short else args.probes
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(8192, hard), hard))
    rows = []

    gw = gateway.Gateway()
    try:
        def ours():
            return floodload.probe(gw.host, gw.port, gateway.Visitor, gw, MENU)
        rows.append(("quorvane-web", summary(run_probes(ours, probes), probes),
                     summary(run_probes(ours, probes, (gw.host, gw.port, gw.origin())), probes)))
    finally:
        gw.stop()

    if shutil.which("nginx") or os.path.exists("/usr/sbin/nginx"):
        folder = tempfile.mkdtemp(prefix="qv-floodbench-")
        sock = os.path.join(folder, "http.sock")
        try:
            nginx, port = start_nginx(folder, sock)
            origin = f"http://127.0.0.1:{port}"
            gw = gateway.Gateway("--trusted-proxy", "unix", "--allow-origin", origin, listen=f"unix:{sock}")
            front = types.SimpleNamespace(host="127.0.0.1", port=port, socket_path=None, origin=lambda: origin,
                                          url=lambda path="/": origin + path)
            try:
                def behind():
                    return floodload.probe(front.host, front.port, gateway.Visitor, front, MENU)
                rows.append(("quorvane-web behind nginx (Unix socket)", summary(run_probes(behind, probes), probes),
                             summary(run_probes(behind, probes, (front.host, front.port, origin)), probes)))
            finally:
                gw.stop()
                nginx.terminate()
                nginx.wait(10)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    if shutil.which("shellinaboxd"):
        peer = webbench.Shellinabox(types.SimpleNamespace())
        try:
            def theirs():
                return probe_peer(peer)
            origin = f"http://127.0.0.1:{peer.port}"
            rows.append(("shellinabox", summary(run_probes(theirs, probes), probes),
                         summary(run_probes(theirs, probes, ("127.0.0.1", peer.port, origin), sessions=0), probes)))
        finally:
            peer.stop()

    print("\nA visitor's page and first screen, one probe every half second:\n")
    print("| server | quiet | under the three loads |")
    print("|---|---|---|")
    for name, quiet, loaded in rows:
        print(f"| {name} | {quiet} | {loaded} |")


if __name__ == "__main__":
    main()
