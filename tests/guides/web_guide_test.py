"""docs/web.md taken word for word on a fresh Debian 12 root, on the way of
a machine without systemd: the gateway installed as step 1 says (from the
build, or from the packages in QV_DEBS), started by its init script
(step 2, its visits and inbox on file systems of their own), nginx with
TLS in front as step 3 sets it up, and step 4's firewall on the gateway
host. The certificate at the guide's Let's Encrypt paths is a self-signed
one the test makes, and SITE is apply.example.org.

Checked: the gateway runs as the unit would have it (account, umask,
limits of processes and descriptors), its log turned over while it runs
and written on from its start; a visitor's page load and a
WebSocket visit through nginx apply, and the application lands in the
inbox on its file system; another origin is refused; after step 4, front
reaches the gateway's port and another host is refused at once.
"""
import ctypes
import os
import re
import resource
import socket
import ssl
import subprocess
import threading
import time
import unittest
import urllib.request

import websocket

import guide
import ssh_host
from gateway import Screen, ScreenStream, Visitor, fill_join_form, quit_program

SITE = "apply.example.org"
CERT_DIR = "/etc/letsencrypt/live/%s" % SITE
INBOX = "/var/lib/quorvane-web/inbox"
CLONE_NEWNET = 0x40000000
libc = ctypes.CDLL(None, use_errno=True)
FRONT, WEB1, OTHER, OTHER_GATE = "192.0.2.1", "192.0.2.2", "192.0.2.6", "192.0.2.5"


def take(root, block):
    """A block of web.md on the root, its placeholders filled."""
    text = block.text.replace("SITE", SITE)
    if ssh_host.DEBS:
        text = text.replace("/path/to/", "/srv/debs/")
    else:
        # From the build: the packages' line is the build's install, and
        # the example sits in the build's documentation folder.
        text = re.sub(r"^apt install /path/to/quorvane-apply_\S+\.deb.*$", "", text, flags=re.M)
        text = text.replace("/usr/share/doc/quorvane-web/examples/", "/usr/local/share/doc/quorvane-apply/")
    root.take(text)


def in_namespace(netns, work):
    """work() in a thread of its own inside netns: sockets it makes stay there."""
    out = {}

    def body():
        try:
            fd = os.open("/run/netns/" + netns, os.O_RDONLY)
            try:
                if libc.setns(fd, CLONE_NEWNET) != 0:
                    raise OSError(ctypes.get_errno(), "setns")
            finally:
                os.close(fd)
            out["value"] = work()
        except BaseException as e:  # noqa: BLE001 - handed to the caller
            out["error"] = e
    thread = threading.Thread(target=body)
    thread.start()
    thread.join(300)
    if "error" in out:
        raise out["error"]
    return out.get("value")


class SiteVisitor(Visitor):
    """A browser tab on https://SITE/: its WebSocket through the root's nginx."""

    def __init__(self, context, origin="https://" + SITE, timeout=60):
        self.gateway = None
        self.screen = Screen(80, 25)
        self.stream = ScreenStream(self.screen)
        self.line = self.token = self.grace = self.keys_taken = None
        self.received = 0
        self.close_code = self.close_reason = None
        sock = context.wrap_socket(socket.create_connection(("127.0.0.1", 443), timeout), server_hostname=SITE)
        self.ws = websocket.create_connection("wss://%s/session" % SITE, timeout=timeout, socket=sock,
                                              origin=origin, subprotocols=["quorvane"])


class Namespace:
    """A bare network namespace: a host with nothing but an address."""

    def __init__(self, name):
        self.netns = name
        subprocess.run(["ip", "netns", "add", name], check=True)
        subprocess.run(["ip", "-n", name, "link", "set", "lo", "up"], check=True)

    def remove(self):
        subprocess.run(["ip", "netns", "del", self.netns])


def make_certificate(root):
    """A self-signed certificate for SITE at the guide's Let's Encrypt
    paths, before nginx reads them."""
    os.makedirs(root.file(CERT_DIR))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=" + SITE, "-addext", "subjectAltName=DNS:" + SITE,
                    "-keyout", root.file(CERT_DIR + "/privkey.pem"),
                    "-out", root.file(CERT_DIR + "/fullchain.pem")], check=True, capture_output=True)


def wait_until(check, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.1)
    return check()


@unittest.skipIf(guide.available() or not ssh_host.SOURCE or not ssh_host.BUILD,
                 guide.available() or "QV_SOURCE, QV_BUILD unset")
class WebGuide(unittest.TestCase):

    def test_the_guide_word_for_word(self):
        blocks = guide.blocks(os.path.join(ssh_host.SOURCE, "docs", "web.md"))
        routes = ("sysv",) if ssh_host.DEBS else ("sysv", "source")
        root = guide.Root("bookworm", "web-guide")
        self.addCleanup(root.remove)
        ssh_host.put_build(root)
        for block in guide.route(blocks, ("1", "2"), routes):
            take(root, block)
        self.check_gateway_process(root)

        make_certificate(root)
        for block in guide.route(blocks, ("3",), routes):
            take(root, block)
        # The week's rotation of the log comes while the gateway runs: it
        # goes on writing to the log, from its start.
        root.run("logrotate -f /etc/logrotate.d/quorvane-web")
        context = ssl.create_default_context(cafile=root.file(CERT_DIR + "/fullchain.pem"))
        in_namespace(root.netns, lambda: self.visit(context))
        with open(root.file("/var/log/quorvane-web.log"), "rb") as f:
            log = f.read()
        # The visitor as nginx saw it, a trusted proxy's X-Forwarded-For.
        self.assertRegex(log, rb"(?m)^20\d\d-\d\d-\d\dT\d\d:\d\d:\d\dZ quorvane-web: session \d+ from 127\.0\.0\.1 ended \(status 0\), delivered 1$", log)
        with open(root.file("/var/log/quorvane-web.log.1"), "rb") as f:
            self.assertIn(b"127.0.0.1:8080", f.read())
        applications = [f for f in os.listdir(root.file(INBOX)) if f.endswith("-Web-join.qrv")]
        self.assertEqual(len(applications), 1, os.listdir(root.file(INBOX)))
        self.assertTrue(os.path.exists(root.file(INBOX + "/" + applications[0] + ".txt")))
        self.assertTrue(os.path.ismount(root.file(INBOX)))

        # Step 4 on this host as web1: front and another host on wires of
        # their own, the firewall, then the gateway on web1's address.
        front, other = Namespace(root.netns + "-f"), Namespace(root.netns + "-o")
        for host in (front, other):
            self.addCleanup(host.remove)
        root.link(front, WEB1, FRONT)
        root.link(other, OTHER_GATE, OTHER)
        subprocess.run(["ip", "-n", other.netns, "route", "add", WEB1, "via", OTHER_GATE], check=True)
        for block in guide.route(blocks, ("4",), routes):
            take(root, block)
        health = "http://%s:8080/healthz" % WEB1

        def answer():
            try:
                return urllib.request.urlopen(health, timeout=10).status
            except (OSError, ValueError) as e:
                return e
        self.assertTrue(wait_until(lambda: in_namespace(front.netns, answer) == 200),
                        in_namespace(front.netns, answer))
        refused = in_namespace(other.netns, answer)
        self.assertIsInstance(getattr(refused, "reason", refused), ConnectionRefusedError, refused)

    def check_gateway_process(self, root):
        """Started by step 2's init script, the gateway runs as the unit would."""
        pidfile = root.file("/run/quorvane-web.pid")
        self.assertTrue(wait_until(lambda: os.path.exists(pidfile)), "no pid file")
        with open(pidfile) as f:
            pid = f.read().strip()
        log = root.file("/var/log/quorvane-web.log")
        self.assertTrue(wait_until(lambda: "127.0.0.1:8080" in open(log).read()), open(log).read())
        with open("/proc/%s/status" % pid) as f:
            status = f.read()
        uid = root.output(["id", "-u", "quorvane-web"]).strip()
        self.assertRegex(status, r"\nUid:\t%s\t" % uid)
        self.assertIn("\nUmask:\t0027\n", status)
        with open("/proc/%s/limits" % pid) as f:
            limits = f.read()
        self.assertRegex(limits, r"Max processes\s+384\s+384\s")
        # systemd's hard limit of descriptors, where this machine lets root
        # raise its own to it; else the one root has.
        raised = subprocess.run(["sh", "-c", "ulimit -H -n 524288"], stderr=subprocess.DEVNULL).returncode == 0
        hard = 524288 if raised else resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        self.assertRegex(limits, r"Max open files\s+\d+\s+%d\s" % hard)

    def visit(self, context):
        """A visitor loads https://SITE/ and applies through its WebSocket;
        a page of another origin opens no session."""
        with context.wrap_socket(socket.create_connection(("127.0.0.1", 443), 60), server_hostname=SITE) as tls:
            tls.sendall(b"GET / HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % SITE.encode())
            page = b"".join(iter(lambda: tls.recv(65536), b""))
        self.assertTrue(page.startswith(b"HTTP/1.1 200 "), page[:200])
        self.assertIn(b"xterm", page)
        with self.assertRaises(websocket.WebSocketBadStatusException):
            SiteVisitor(context, origin="https://elsewhere.example")
        visitor = SiteVisitor(context)
        fill_join_form(visitor, "Web", "guide")
        quit_program(visitor)
        self.assertTrue(visitor.wait_closed(), visitor.text())
        self.assertTrue(visitor.line.startswith("Your application reached the group: "), visitor.line)


if __name__ == "__main__":
    unittest.main()
