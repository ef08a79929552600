"""The whole many-host set-up, on hosts the test makes: network namespaces
joined by a bridge of their own (front, web1, web2, mail and a client with
an address for each visitor; traffic only between them). front: nginx with
TLS (a certificate made here), proxying the page and the WebSocket round
robin to web1 and web2, whose quorvane-web trusts its X-Forwarded-For;
web1 and web2: each with a Postfix null client relaying to mail; mail: the
group's Postfix delivering into one Maildir. Headless Chromium and 100
scripted visitors apply through front at once; then a gateway host is
stopped mid-way and comes back. nginx routes a page coming back to its
visit to the gateway that holds it, as the web guide's step 4 has it: a
visitor cut off mid-form 20 times comes back each time to the same form,
and visitors away while their gateway is switched off are told, once it is
back, what their visits delivered. Needs root; everything is removed at
the end.
"""
import ctypes
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import websocket

import gateway
from gateway import Visitor, fill_join_form, form_label, keys, menu_line, quit_program, row

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "hosting"))
import mta  # noqa: E402

NET = "10.77.0"
HOSTS = {"front": 1, "web1": 2, "web2": 3, "mail": 4, "client": 5}
ARTEFACTS = os.environ.get("QV_ARTEFACTS", tempfile.gettempdir())
VISITORS = int(os.environ.get("QV_HOSTS_VISITORS", "100"))
FIRST_VISITOR = 100          # visitor i comes from NET.(FIRST_VISITOR + i)
CLONE_NEWNET = 0x40000000
libc = ctypes.CDLL(None, use_errno=True)


def run(*command, input=None):
    return subprocess.run(command, check=True, input=input, stdin=None if input else subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=60)


class Network:
    """The hosts: a namespace each, with eth0 on a bridge in a namespace of its own."""

    def __init__(self):
        self.prefix = f"qvmail{os.getpid()}-"
        self.made = []

    def build(self):
        self._add(self.prefix + "net")
        bridge = self.prefix + "net"
        run("ip", "-n", bridge, "link", "add", "br0", "type", "bridge")
        run("ip", "-n", bridge, "link", "set", "br0", "up")
        for host, n in HOSTS.items():
            ns = self.ns(host)
            self._add(ns)
            run("ip", "-n", bridge, "link", "add", "p-" + host, "type", "veth", "peer", "name", "eth0", "netns", ns)
            run("ip", "-n", bridge, "link", "set", "p-" + host, "master", "br0", "up")
            run("ip", "-n", ns, "addr", "add", f"{NET}.{n}/24", "dev", "eth0")
            run("ip", "-n", ns, "link", "set", "eth0", "up")
            run("ip", "-n", ns, "link", "set", "lo", "up")
        batch = "".join(f"addr add {NET}.{FIRST_VISITOR + i}/24 dev eth0\n" for i in range(VISITORS + 20))
        run("ip", "-n", self.ns("client"), "-batch", "-", input=batch)

    def _add(self, ns):
        run("ip", "netns", "add", ns)
        self.made.append(ns)

    def ns(self, host):
        return self.prefix + host

    def exec(self, host):
        return ["ip", "netns", "exec", self.ns(host)]

    def kill_all(self, host):
        """Every process of the host, at once: the host is switched off. All are
        stopped first, so that none sees another end before it goes itself."""
        done = subprocess.run(["ip", "netns", "pids", self.ns(host)], capture_output=True, text=True)
        pids = [int(p) for p in done.stdout.split()]
        for sig in (signal.SIGSTOP, signal.SIGKILL):
            for pid in pids:
                try:
                    os.kill(pid, sig)
                except OSError:
                    pass

    def remove(self):
        for ns in reversed(self.made):
            host = ns[len(self.prefix):]
            self.kill_all(host)
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)


def ip(host):
    return f"{NET}.{HOSTS[host]}"


def enter(network, host):
    """Moves the calling thread (and what it starts) into the host's network."""
    fd = os.open(f"/run/netns/{network.ns(host)}", os.O_RDONLY)
    try:
        if libc.setns(fd, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns")
    finally:
        os.close(fd)


def on_client(network, work, *args):
    """Runs work(*args) in a thread of its own on the client host; its result."""
    out = {}

    def body():
        try:
            enter(network, "client")
            out["value"] = work(*args)
        except BaseException as e:  # noqa: BLE001 - handed to the caller
            out["error"] = e
    t = threading.Thread(target=body)
    t.start()
    t.join(600)
    if "error" in out:
        raise out["error"]
    return out.get("value")


class TlsVisitor(Visitor):
    """A scripted visitor through front over TLS, from an address of its own;
    with token, a page coming back to that visit."""

    def __init__(self, context, source, timeout=60, token=None):
        self.gateway = None
        self.screen = gateway.Screen(80, 25)
        self.stream = gateway.ScreenStream(self.screen)
        self.line = None
        self.token = self.grace = self.keys_taken = None
        self.received = 0
        self.close_code = None
        self.close_reason = None
        raw = socket.create_connection((ip("front"), 443), timeout, (source, 0))
        sock = context.wrap_socket(raw, server_hostname=ip("front"))
        self.ws = websocket.create_connection(f"wss://{ip('front')}/session", timeout=timeout, socket=sock,
                                              origin=f"https://{ip('front')}",
                                              subprotocols=["quorvane"] + ([f"resume.{token}"] if token else []))


def guide_routing():
    """The upstreams and the map of the web guide's step 4, for web1 and web2 here."""
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "../../docs/web.md")) as f:
        guide = f.read()
    step = guide[guide.index("## 4. Several gateways"):]
    block = step[step.index("```nginx\n") + 9:]
    block = block[:block.index("```")]
    routing = block[block.index("limit_conn_zone"):block.index("server {")]
    assert routing.count("upstream ") == 3 and "map $http_sec_websocket_protocol" in routing
    assert routing.count("_zone ") == 2
    assert "proxy_pass http://$quorvane_gateway;" in block
    return routing.replace("192.0.2.2", ip("web1")).replace("192.0.2.3", ip("web2"))


def guide_limits():
    """The lines of the guide's step 4 that hold each client address: the
    server's timeouts and the location's limits."""
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "../../docs/web.md")) as f:
        guide = f.read()
    step = guide[guide.index("## 4. Several gateways"):]
    block = step[step.index("```nginx\n") + 9:]
    block = block[block.index("server {"):block.index("```")]
    server = [line.strip() for line in block[:block.index("location /")].splitlines()
              if line.strip().startswith("client_")]
    location = [line.strip() for line in block[block.index("location /"):].splitlines()
                if line.strip().startswith("limit_")]
    assert len(server) == 2 and len(location) == 4
    return "".join(f"        {line}\n" for line in server), "".join(f"            {line}\n" for line in location)


# One worker: its round robin alone decides which gateway a visitor gets.
NGINX_CONF = """worker_processes 1;
pid {dir}/nginx.pid;
error_log {dir}/error.log;
events {{ worker_connections 2048; }}
http {{
    access_log {dir}/access.log;
    client_body_temp_path {dir}/tmp/body;
    proxy_temp_path {dir}/tmp/proxy;
    fastcgi_temp_path {dir}/tmp/fastcgi;
    uwsgi_temp_path {dir}/tmp/uwsgi;
    scgi_temp_path {dir}/tmp/scgi;
{routing}
    server {{
        listen {front}:443 ssl;
        ssl_certificate     {dir}/cert.pem;
        ssl_certificate_key {dir}/key.pem;
{timeouts}        location / {{
{limits}            proxy_pass http://$quorvane_gateway;
            proxy_http_version 1.1;
            proxy_set_header Upgrade $http_upgrade;
            proxy_set_header Connection "upgrade";
            proxy_set_header Host $host;
            proxy_set_header X-Forwarded-For $remote_addr;
            proxy_read_timeout 15m;
            proxy_buffering off;
        }}
    }}
}}
"""

MSMTPRC = """account default
host 127.0.0.1
port 25
tls off
from apply@{host}.quorvane.test
syslog LOG_MAIL
"""


def skip_reason():
    if os.geteuid() != 0:
        return "needs root (network namespaces, Postfix)"
    for tool in ("/usr/sbin/nginx", "/usr/bin/msmtp", "/usr/bin/openssl", "/usr/sbin/postfix"):
        if not os.path.exists(tool):
            return tool + " is not installed"
    if not gateway.GATEWAY or not gateway.VISIT:
        return "QV_WEB and QV_VISIT name no gateway"
    return None


class ManyHosts(unittest.TestCase):
    def setUp(self):
        reason = skip_reason()
        if reason:
            self.skipTest(reason)
        self.scratch = tempfile.mkdtemp(prefix="qv-hosts-")
        os.chmod(self.scratch, 0o755)
        self.gateways = {}
        self.old_gateways = []
        self.postfix = {}
        self.nginx = None
        self.driver = None
        self.net = Network()
        self.addCleanup(self.tear_down)
        self.net.build()
        self.postfix["mail"] = mta.Postfix(self.scratch, "mail", listen=f"{ip('mail')}:25", maildir=True,
                                           networks=(f"{NET}.0/24",), netns=self.net.ns("mail"))
        self.postfix["mail"].start()
        for host in ("web1", "web2"):
            self.postfix[host] = mta.Postfix(self.scratch, host, listen="127.0.0.1:25",
                                             relay=f"[{ip('mail')}]:25", netns=self.net.ns(host))
            self.postfix[host].start()
            self.start_gateway(host)
        self.start_front()

    def start_gateway(self, host, dirs=None):
        env = {"QUORVANE_MAIL_TO": mta.GROUP_ADDRESS, "QUORVANE_MAIL_FROM": f"apply@{host}.quorvane.test",
               "QUORVANE_SENDMAIL": "/usr/bin/msmtp", **(dirs or {})}
        gw = gateway.Gateway("--trusted-proxy", ip("front"), "--allow-origin", f"https://{ip('front')}",
                             "--max-visitors", str(VISITORS + 20), "--max-per-address", "4", "--name", host,
                             host=ip(host), listen=f"{ip(host)}:8080", prefix=self.net.exec(host), env=env,
                             grace=None)
        home = env.get("HOME", gw.home)
        rc = os.path.join(home, ".msmtprc")
        with open(rc, "w") as f:
            f.write(MSMTPRC.format(host=host))
        os.chmod(rc, 0o600)
        self.gateways[host] = gw
        return gw

    def start_front(self):
        d = os.path.join(self.scratch, "front")
        os.makedirs(os.path.join(d, "tmp"))
        os.chown(os.path.join(d, "tmp"), mta.NOBODY, mta.NOBODY)
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=front",
            "-addext", f"subjectAltName=IP:{ip('front')}", "-keyout", f"{d}/key.pem", "-out", f"{d}/cert.pem")
        self.cert = f"{d}/cert.pem"
        with open(f"{d}/nginx.conf", "w") as f:
            timeouts, limits = guide_limits()
            f.write(NGINX_CONF.format(dir=d, routing=guide_routing(), front=ip("front"), timeouts=timeouts,
                                      limits=limits))
        run(*self.net.exec("front"), "/usr/sbin/nginx", "-e", f"{d}/error.log", "-p", d, "-c", f"{d}/nginx.conf")
        self.nginx = f"{d}/nginx.pid"

    def tear_down(self):
        if self.driver:
            self.driver.quit()
        for gw in list(self.gateways.values()) + self.old_gateways:
            gw.stop()
        for p in self.postfix.values():
            p.stop()
        self.net.remove()
        shutil.rmtree(self.scratch, ignore_errors=True)

    # ---- visitors ----

    def context(self):
        return ssl.create_default_context(cafile=self.cert)

    def scripted(self, indices, alias, answer, until_saved=False):
        """Visitors i in indices apply at once, each from its own address; each
        visitor's outcome: the line under the terminal, or the close code."""
        results = {}
        context = self.context()

        def one(i):
            try:
                enter(self.net, "client")
                v = TlsVisitor(context, f"{NET}.{FIRST_VISITOR + i}")
                fill_join_form(v, alias(i), answer(i))
                if until_saved:
                    v.send("x")
                    assert v.wait_for(menu_line()), v.text()
                    results[i] = v
                    return
                quit_program(v)
                v.wait_closed(60)
                results[i] = v.line
            except Exception as e:  # noqa: BLE001 - reported per visitor
                results[i] = "failed: " + repr(e)
        threads = [threading.Thread(target=one, args=(i,)) for i in indices]
        for t in threads:
            t.start()
        for t in threads:
            t.join(180)
        return results

    def browser(self):
        from browser_test import find_chromium, find_driver
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        chromium, driver = find_chromium(), find_driver()
        if not chromium or not driver:
            return None
        spki = subprocess.run(
            f"openssl x509 -pubkey -noout -in {self.cert} | openssl pkey -pubin -outform der |"
            " openssl dgst -sha256 -binary | base64", shell=True, capture_output=True, text=True).stdout.strip()
        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        profile = os.path.join(self.scratch, "chromium")
        for arg in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    "--user-data-dir=" + profile, "--window-size=1280,800",
                    "--ignore-certificate-errors-spki-list=" + spki):
            options.add_argument(arg)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        return webdriver.Chrome(service=Service(driver), options=options)

    def browser_apply(self, alias, answer, finish=True):
        """In the browser on the client: the page from front, one form. Its status line."""
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys
        from browser_test import browser_keys
        d = self.driver

        def screen_has(text, timeout=20):
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                rows = d.execute_script(
                    "const t = window.quorvaneTerminal; if (!t) return [];"
                    "const b = t.buffer.active; const rows = [];"
                    "for (let y = 0; y < 25; y++) rows.push(b.getLine(y).translateToString(true));"
                    "return rows;")
                if any(text in r for r in rows):
                    return True
                time.sleep(0.05)
            return False

        def keys(*k):
            ActionChains(d).send_keys(*k).perform()
        d.get(f"https://{ip('front')}/")
        assert screen_has(menu_line()), d.page_source[:2000]
        keys(*browser_keys("<open:join>"))
        assert screen_has(form_label())
        keys(alias, Keys.ENTER, answer, *browser_keys("<line:last>"), Keys.ENTER)
        assert screen_has(f"Saving file: {alias}-join.qrv!")
        keys("x")
        assert screen_has(menu_line())
        if finish:
            keys(Keys.ESCAPE)
            assert screen_has("Quorvane 1997")
            keys("x")
        return lambda: d.find_element("id", "status").text

    def wait_status(self, status, text, timeout=20):
        deadline = time.monotonic() + timeout
        while text not in status() and time.monotonic() < deadline:
            time.sleep(0.05)
        return status()

    # ---- the group's mailbox ----

    def by_alias(self, count, timeout=120):
        messages = self.postfix["mail"].wait_messages(count, timeout)
        out = {}
        for m in messages:
            alias = m["Subject"].split(": ", 1)[1].split("-join.qrv")[0]
            out.setdefault(alias, []).append(m)
        return out

    def test_applications_from_every_host_reach_one_mailbox_once(self):
        # Headless Chromium applies through front over TLS.
        self.driver = on_client(self.net, self.browser)
        expected = {}
        if self.driver:
            status = on_client(self.net, self.browser_apply, "Brw", "from the browser é░")
            line = on_client(self.net, self.wait_status, status, "reached the group")
            self.assertIn("Your application reached the group:", line)
            expected["Brw"] = ("from the browser é░", ip("client"))

        # 100 scripted visitors at once, over both gateways.
        results = self.scripted(range(VISITORS), lambda i: f"V{i:02d}", lambda i: f"answer of visitor {i:03d}")
        for i in range(VISITORS):
            self.assertTrue(str(results[i]).startswith("Your application reached the group: "), (i, results[i]))
            expected[f"V{i:02d}"] = (f"answer of visitor {i:03d}", f"{NET}.{FIRST_VISITOR + i}")
        for host in ("web1", "web2"):
            self.assertGreater(len(self.gateways[host].inbox_files()), VISITORS // 4, host + " took its share")

        mailbox = self.by_alias(len(expected))
        self.assertEqual(sorted(mailbox), sorted(expected))
        for alias, (answer, address) in expected.items():
            self.assertEqual(len(mailbox[alias]), 1, alias + " once")
            text = mailbox[alias][0].get_body(("plain",)).get_content()
            self.assertIn(answer, text)
            self.assertIn(f"address: {address}\n", text, alias)
        time.sleep(2)
        self.assertEqual(len(self.postfix["mail"].messages()), len(expected), "nothing twice")

        # A gateway host stops mid-way: the one the browser's second visit is on.
        before = len(expected)
        second = {}
        seen = {h: len(gw.log) for h, gw in self.gateways.items()}
        if self.driver:
            status = on_client(self.net, self.browser_apply, "Brx", "saved before the stop", False)
        waiting = self.scripted(range(VISITORS, VISITORS + 10), lambda i: f"P{i - VISITORS}x",
                                lambda i: "saved before the stop", until_saved=True)
        for i, v in waiting.items():
            self.assertIsInstance(v, Visitor, v)
            second[f"P{i - VISITORS}x"] = f"{NET}.{FIRST_VISITOR + i}"
        stopped = "web2"
        if self.driver:
            second["Brx"] = ip("client")
            stopped = next(h for h, gw in self.gateways.items()
                           if any(f"from {ip('client')} started" in line for line in gw.log[seen[h]:]))
        on_host = {i for i, v in waiting.items()
                   if any(f"from {NET}.{FIRST_VISITOR + i} started" in line for line in self.gateways[stopped].log)}
        self.assertTrue(on_host and len(on_host) < len(waiting), on_host)
        dirs = {"HOME": self.gateways[stopped].home, "QUORVANE_VISITS": self.gateways[stopped].visits,
                "QUORVANE_INBOX": self.gateways[stopped].inbox}
        self.net.kill_all(stopped)
        self.old_gateways.append(self.gateways.pop(stopped))

        if self.driver:
            line = on_client(self.net, self.wait_status, status, "not answering", 60)
            self.assertIn("The server that holds your visit is not answering: reconnecting.", line)
            os.makedirs(ARTEFACTS, exist_ok=True)
            self.driver.save_screenshot(os.path.join(ARTEFACTS, "many-hosts-lost.png"))
        for i in on_host:
            v = waiting[i]
            self.assertTrue(v.wait_closed(20))
            self.assertNotEqual(v.close_code, 1000)
            self.assertIsNone(v.line)
        for i, v in waiting.items():
            if i in on_host:
                continue
            quit_program(v)
            self.assertTrue(v.wait_closed(60))
            self.assertTrue(str(v.line).startswith("Your application reached the group: "), (i, v.line))

        # The host comes back: its mail system, its gateway, and the next
        # visit to end there delivers and mails what was saved before.
        self.postfix[stopped].start()
        back = self.start_gateway(stopped, dirs)

        def next_visit():
            v = Visitor(back, origin=f"https://{ip('front')}", source=f"{NET}.{FIRST_VISITOR + VISITORS + 15}")
            assert v.wait_for(menu_line()), v.text()
            v.send("\x1b")
            assert v.wait_for("Quorvane 1997"), v.text()
            v.send("x")
            v.wait_closed(60)
            return v.line
        self.assertIn("no application", str(on_client(self.net, next_visit)))
        mailbox = self.by_alias(before + len(second))
        for alias, address in second.items():
            self.assertEqual(len(mailbox.get(alias, [])), 1, (alias, sorted(mailbox)))
            text = mailbox[alias][0].get_body(("plain",)).get_content()
            self.assertIn("saved before the stop", text)
            self.assertIn(f"address: {address}\n", text)
        time.sleep(2)
        self.assertEqual(len(self.postfix["mail"].messages()), before + len(second), "nothing twice")

    def test_a_page_coming_back_through_front_reaches_the_gateway_that_holds_its_visit(self):
        context = self.context()

        def half_fill(v):
            assert v.wait_for("I think quorvane"), v.text()
            v.send(keys("<open:join>"))
            assert v.wait_for("age and dob"), v.text()
            v.send("Cut\r")
            assert v.pump(lambda: "Cut" in v.screen.display[row("<line:1>")]), v.text()
            assert v.token, "no token"

        def cut_twenty_times():
            enter(self.net, "client")
            v = TlsVisitor(context, f"{NET}.{FIRST_VISITOR}")
            half_fill(v)
            answer = ""
            for n in range(20):
                screen, cursor = list(v.screen.display), v.cursor()
                v.vanish()
                # From one address and another, as a phone moving between networks.
                back = TlsVisitor(context, f"{NET}.{FIRST_VISITOR + n % 3}", token=v.token)
                assert back.pump(lambda: back.screen.display == screen and back.cursor() == cursor, 20), \
                    (n, back.close_code, back.line, back.text())
                digit = str(n % 10)
                back.send(digit)
                answer += digit
                assert back.pump(lambda: answer in back.screen.display[row("<line:2>")]), (n, back.text())
                v = back
            v.send(keys("<line:last>") + "\r")
            assert v.wait_for("Saving file:"), v.text()
            quit_program(v)
            v.wait_closed(60)
            return v.token, answer, v.line
        token, answer, line = on_client(self.net, cut_twenty_times)
        self.assertTrue(str(line).startswith("Your application reached the group: "), line)
        home = token.split(".")[0]
        self.assertEqual(sum("its page came back" in l or "taken over" in l for l in self.gateways[home].log), 20)
        other = "web2" if home == "web1" else "web1"
        self.assertFalse(any("came back" in l or "taken over" in l or "no visit here" in l
                             for l in self.gateways[other].log))
        mailbox = self.by_alias(1)
        self.assertIn(answer, mailbox["Cut"][0].get_body(("plain",)).get_content())

        # Visitors away when their gateway is switched off: their pages find
        # it down, and once it is back, what their visits delivered.
        def away(i):
            enter(self.net, "client")
            v = TlsVisitor(context, f"{NET}.{FIRST_VISITOR + 10 + i}")
            fill_join_form(v, "Off" + "ABCD"[i], "saved then away")
            v.send("x")
            assert v.wait_for("I think quorvane"), v.text()
            v.vanish()
            return v.token
        stopped = "web1"
        gw = self.gateways[stopped]
        lost_before = sum("connection lost" in l for l in gw.log)
        tokens = [on_client(self.net, away, i) for i in range(4)]
        homes = {t.split(".")[0] for t in tokens}
        self.assertEqual(homes, {"web1", "web2"}, tokens)
        away_there = sum(t.startswith(stopped + ".") for t in tokens)
        deadline = time.monotonic() + 40
        while sum("connection lost" in l for l in gw.log) < lost_before + away_there:
            self.assertLess(time.monotonic(), deadline, "".join(gw.log))
            time.sleep(0.05)
        self.old_gateways.append(self.gateways.pop(stopped))
        gw.process.send_signal(signal.SIGTERM)
        self.assertEqual(gw.process.wait(30), 0)

        def come_back(token):
            enter(self.net, "client")
            try:
                v = TlsVisitor(context, f"{NET}.{FIRST_VISITOR + 20}", token=token)
            except websocket.WebSocketBadStatusException as e:
                return e.status_code
            v.pump(lambda: v.line is not None or "I think quorvane" in v.text(), 20)
            return v
        for t in tokens:
            outcome = on_client(self.net, come_back, t)
            if t.startswith(stopped + "."):
                self.assertEqual(outcome, 502, "a down gateway's visit goes nowhere else")
            else:
                self.assertIn("I think quorvane", outcome.text())
                outcome.close()
        self.start_gateway(stopped, {"HOME": gw.home, "QUORVANE_VISITS": gw.visits, "QUORVANE_INBOX": gw.inbox})
        for t in tokens:
            if not t.startswith(stopped + "."):
                continue
            v = on_client(self.net, come_back, t)
            self.assertTrue(v.wait_closed(20))
            self.assertEqual(v.close_code, 4004)
            self.assertRegex(v.line, r"^The server was switched off while your connection was lost\. "
                                     r"Your application reached the group: \S+-Off-join\.qrv\.$")


if __name__ == "__main__":
    unittest.main()
