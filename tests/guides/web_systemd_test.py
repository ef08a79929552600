"""docs/web.md taken word for word on the way of a machine with systemd: a
fresh Debian 12 root booted with its own systemd (guide.BootedRoot), the
gateway installed as step 1 says (from the packages in QV_DEBS, which the
suite has the package test build first, or else from the build), started
by its unit with the unit's sandbox (step 2, its visits
and inbox on file systems of their own, mounted from fstab), nginx with TLS
in front as step 3 sets it up, and the settings of "What one host holds"
for 10,000 visitors. Then the power of the whole host is cut with one
application kept for later and the mail of another owed: once it is booted
again, both reach the group, once each. Last, step 4 on this host as web1:
its firewall and its drop-in, front reaching the gateway and another host
refused.

The group's mail system is a stand-in sendmail that refuses (for now)
while /etc/group-mail-refuses exists and keeps each message it takes in a
file; the gateway is given it as step 2 says, with Environment= lines.
"""
import os
import re
import resource
import shutil
import socket
import ssl
import subprocess
import sys
import time
import unittest
import urllib.request

import guide
import ssh_host
from gateway import fill_join_form, quit_program
import web_guide_test as sysv
from web_guide_test import CERT_DIR, INBOX, SITE, SiteVisitor, in_namespace, wait_until

DROP_INS = "/etc/systemd/system/quorvane-web.service.d"
STATE = "/var/lib/quorvane-web"
GROUP_MAIL = STATE + "/group-mail"
REFUSES = "/etc/group-mail-refuses"
SENDMAIL = """#!/bin/sh
# The group's mail system as the test has it: it refuses for now while
# %s exists, else keeps each message in a file of its own.
if [ -e %s ]; then echo "451 4.3.0 the relay is away for now" >&2; exit 75; fi
message=$(mktemp %s/message.XXXXXX) || exit 75
cat > "$message"
""" % (REFUSES, REFUSES, GROUP_MAIL)
# The sweep timer's period, with its accuracy.
TIMER_PERIOD = 5 * 60 + 30


def log(text):
    print(text, file=sys.stderr, flush=True)


def packages():
    """The folder of the packages to install, or "" for the build: the
    packages QV_DEBS names, where they are there and no older than the
    build's gateway (else they are of an earlier tree than the build's)."""
    if not ssh_host.DEBS:
        return ""
    debs = []
    try:
        debs = [os.path.join(ssh_host.DEBS, n) for n in os.listdir(ssh_host.DEBS) if n.endswith(".deb")]
    except OSError:
        pass
    gateway = os.path.join(ssh_host.BUILD, "web", "quorvane-web")
    built = os.path.getmtime(gateway) if os.path.exists(gateway) else 0
    if len(debs) < 2 or min(os.path.getmtime(d) for d in debs) < built:
        log("no packages of this build in %s (the package test did not make them): "
            "the gateway comes from the build" % ssh_host.DEBS)
        return ""
    return ssh_host.DEBS


DEBS = packages()


def take(root, block):
    """A block of web.md on the booted root, its placeholders filled."""
    text = block.text.replace("SITE", SITE)
    if DEBS:
        text = text.replace("/path/to/", "/srv/debs/")
    else:
        # From the build: the packages' line is the build's install, and
        # the example, the binary in ExecStart= under /usr/local.
        text = re.sub(r"^apt install /path/to/quorvane-apply_\S+\.deb.*$", "", text, flags=re.M)
        text = text.replace("/usr/share/doc/quorvane-web/examples/", "/usr/local/share/doc/quorvane-apply/")
        text = text.replace("ExecStart=/usr/bin/quorvane-web ", "ExecStart=/usr/local/bin/quorvane-web ")
    return root.take(text)


def put_build(root):
    """The build under test where step 1 finds it: the packages copied to
    /srv/debs (a mount made on the machine after the boot would not reach
    the container), or the build installed under /usr/local."""
    if DEBS:
        os.makedirs(root.file("/srv/debs"))
        for name in os.listdir(DEBS):
            if name.endswith(".deb"):
                shutil.copy(os.path.join(DEBS, name), root.file("/srv/debs"))
    else:
        ssh_host.put_build(root, debs="")


def page_status(context):
    """The status nginx answers https://SITE/ with, or the error."""
    try:
        with context.wrap_socket(socket.create_connection(("127.0.0.1", 443), 10), server_hostname=SITE) as tls:
            tls.sendall(b"GET / HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % SITE.encode())
            return int(tls.recv(64).split(b" ")[1])
    except (OSError, ValueError, IndexError) as e:
        return e


def shown(root, prop):
    return root.output(["systemctl", "show", "-P", prop, "quorvane-web"]).strip()


@unittest.skipIf(guide.available() or shutil.which("systemd-nspawn") is None
                 or not ssh_host.SOURCE or not ssh_host.BUILD,
                 guide.available() or "no systemd-nspawn, or QV_SOURCE, QV_BUILD unset")
class WebSystemd(unittest.TestCase):

    def test_the_systemd_way_word_for_word_and_a_power_cut(self):
        blocks = guide.blocks(os.path.join(ssh_host.SOURCE, "docs", "web.md"))
        routes = ("systemd",) if DEBS else ("systemd", "source")
        started = time.monotonic()
        root = guide.BootedRoot("bookworm", "web-sysd")
        self.addCleanup(root.remove)
        log("booted in %.0f s" % (time.monotonic() - started))
        put_build(root)
        for block in guide.route(blocks, ("1", "2"), routes):
            take(root, block)
        self.check_sandbox(root)

        sysv.make_certificate(root)
        for block in guide.route(blocks, ("3",), routes):
            take(root, block)
        self.take_what_one_host_holds(root, blocks, routes)

        context = ssl.create_default_context(cafile=root.file(CERT_DIR + "/fullchain.pem"))
        in_namespace(root.netns, lambda: sysv.WebGuide.visit(self, context))
        journal = root.output(["journalctl", "-u", "quorvane-web", "-o", "cat", "--no-pager"])
        self.assertRegex(journal, r"(?m)^quorvane-web: session \d+ from 127\.0\.0\.1 ended \(status 0\), delivered 1$",
                         journal)
        inbox = root.output(["ls", INBOX]).split()
        self.assertEqual(len([f for f in inbox if f.endswith("-Web-join.qrv")]), 1, inbox)
        log("the guide taken in %.0f s" % (time.monotonic() - started))
        self.power_cut(root, context)
        self.take_several_gateways(root, blocks, routes)
        self.take_the_unix_socket(root, blocks, context)
        log("all in %.0f s" % (time.monotonic() - started))

    def take_the_unix_socket(self, root, blocks, context):
        """Step 3's way for a machine where others have accounts: nginx
        reaches the gateway on a Unix socket whose directory only nginx's
        group may pass through."""
        block, = [b for b in blocks if b.route == "systemd-socket"]
        take(root, block)
        root.run("useradd --no-create-home another")
        # As set up, and again after a boot (its folder made anew then).
        for boot in (False, True):
            if boot:
                root.power_off(hard=False)
                root.boot()
            self.assertIn("--listen unix:/run/quorvane-web/http.sock --trusted-proxy unix", shown(root, "ExecStart"))
            self.assertTrue(wait_until(lambda: subprocess.run(root.command(
                ["runuser", "-u", "www-data", "--", "test", "-S", "/run/quorvane-web/http.sock"])).returncode == 0),
                root.output(["journalctl", "-u", "quorvane-web", "-o", "cat", "--no-pager"])[-2000:])
            refused = subprocess.run(root.command(["runuser", "-u", "another", "--", "ls", "/run/quorvane-web/"]),
                                     capture_output=True, text=True)
            self.assertIn("Permission denied", refused.stderr)
            # nginx's reload is done when its new workers answer: until
            # then the old ones still send to the address.
            self.assertTrue(wait_until(lambda: in_namespace(root.netns, lambda: page_status(context)) == 200),
                            in_namespace(root.netns, lambda: page_status(context)))
            in_namespace(root.netns, lambda: sysv.WebGuide.visit(self, context))

    def take_several_gateways(self, root, blocks, routes):
        """Step 4 on this host as web1: front and another host on wires of
        their own, the firewall, the gateway on web1's address."""
        front, other = sysv.Namespace(root.netns + "-f"), sysv.Namespace(root.netns + "-o")
        for host in (front, other):
            self.addCleanup(host.remove)
        root.link(front, sysv.WEB1, sysv.FRONT)
        root.link(other, sysv.OTHER_GATE, sysv.OTHER)
        subprocess.run(["ip", "-n", other.netns, "route", "add", sysv.WEB1, "via", sysv.OTHER_GATE], check=True)
        for block in guide.route(blocks, ("4",), routes):
            take(root, block)
        self.assertIn(" --name web1", shown(root, "ExecStart"))
        health = "http://%s:8080/healthz" % sysv.WEB1

        def answer():
            try:
                return urllib.request.urlopen(health, timeout=10).status
            except (OSError, ValueError) as e:
                return e
        self.assertTrue(wait_until(lambda: in_namespace(front.netns, answer) == 200),
                        in_namespace(front.netns, answer))
        refused = in_namespace(other.netns, answer)
        self.assertIsInstance(getattr(refused, "reason", refused), ConnectionRefusedError, refused)

    def check_sandbox(self, root):
        """Started by its unit under systemd, the gateway runs in the unit's
        sandbox; what this machine's container cannot give is said."""
        self.assertEqual(root.output(["systemctl", "is-active", "quorvane-web"]).strip(), "active")
        self.assertEqual(root.output(["systemctl", "is-enabled", "quorvane-web"]).strip(), "enabled")
        self.assertEqual(root.output(["systemctl", "is-active", "quorvane-web-sweep.timer"]).strip(), "active")
        pid = shown(root, "MainPID")

        def status():
            return root.output(["cat", "/proc/%s/status" % pid])
        # (systemd's child takes the unit's settings before it runs the gateway)
        self.assertTrue(wait_until(lambda: status().startswith("Name:\tquorvane-web\n")), status())
        status = status()
        uid = root.output(["id", "-u", "quorvane-web"]).strip()
        self.assertRegex(status, r"\nUid:\t%s\t%s\t%s\t%s\n" % (uid, uid, uid, uid))
        for line in ("Umask:\t0027", "NoNewPrivs:\t1", "Seccomp:\t2", "CapEff:\t0000000000000000",
                     "CapBnd:\t0000000000000000"):
            self.assertIn("\n" + line + "\n", status)
        mounts = {}
        for line in root.output(["cat", "/proc/%s/mountinfo" % pid]).splitlines():
            fields = line.split()
            mounts[fields[4]] = (fields[3], fields[5], line.split(" - ")[1].split()[0])
        self.assertTrue(mounts["/"][1].startswith("ro,"), mounts["/"])            # ProtectSystem=strict
        self.assertTrue(mounts[STATE][1].startswith("rw,"), mounts[STATE])      # its one writable place
        self.assertIn("inaccessible", mounts["/home"][0])                      # ProtectHome
        self.assertIn("systemd-private-", mounts["/tmp"][0])                  # PrivateTmp
        self.assertEqual(mounts["/dev"][2], "tmpfs")                          # PrivateDevices
        devices = root.output(["nsenter", "--target", pid, "--mount", "ls", "/dev"]).split()
        self.assertIn("ptmx", devices)
        self.assertNotIn("loop-control", devices)
        self.assertEqual(sorted(shown(root, "IPAddressDeny").split()), ["0.0.0.0/0", "::/0"])
        # The descriptors: the unit's hard limit, where the container's
        # systemd may raise it so far; else the hard limit it was given.
        raised = subprocess.run(["sh", "-c", "ulimit -H -n %s" % shown(root, "LimitNOFILE")],
                                stderr=subprocess.DEVNULL).returncode == 0
        hard = int(shown(root, "LimitNOFILE")) if raised else resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        self.assertRegex(root.output(["cat", "/proc/%s/limits" % pid]), r"Max open files\s+\d+\s+%d\s" % hard)
        if not raised:
            log("LimitNOFILE=%s is not in force here: the machine's hard limit is %d"
                % (shown(root, "LimitNOFILE"), hard))
        with self.subTest("the unit's cgroup limits in force"):
            pids_max = self.cgroup_file(root, "pids", "pids.max")
            if pids_max is None:
                self.skipTest("TasksMax=, MemoryMax= and IPAddressAllow= are not in force here: the "
                              "container's cgroup controllers are the host's, read-only")
            self.assertEqual(root.output(["cat", pids_max]).strip(), shown(root, "TasksMax"))

    def cgroup_file(self, root, controller, name):
        """The service's cgroup file (cgroup v2, or v1's controller), or
        None where the container's systemd has none."""
        for path in ("/sys/fs/cgroup/system.slice/quorvane-web.service/" + name,
                     "/sys/fs/cgroup/%s/system.slice/quorvane-web.service/%s" % (controller, name)):
            if subprocess.run(root.command(["test", "-e", path])).returncode == 0:
                return path
        return None

    def take_what_one_host_holds(self, root, blocks, routes):
        """The settings for 10,000 visitors: the kernel's pool of
        pseudo-terminals and the unit's limits, in force."""
        kernel, unit = guide.route(blocks, ("What one host holds",), routes)
        self.assertIn("kernel.pty.max", kernel.text)
        with self.subTest("kernel.pty.max"):
            # The kernel's settings are the machine's: a container whose
            # /proc/sys is read-only cannot change them (and must not).
            options = root.output(["findmnt", "-no", "OPTIONS", "/proc/sys"]).split(",")
            if "ro" not in options:
                self.skipTest("/proc/sys is writable in the container: the machine's kernel is left alone")
            with self.assertRaises(AssertionError) as failed:
                take(root, kernel)
            self.assertRegex(str(failed.exception), r'permission denied on key "kernel\.pty\.max"|Read-only file system')
            self.assertEqual(root.output(["cat", "/etc/sysctl.d/60-quorvane-web.conf"]), "kernel.pty.max = 16384\n")
            self.skipTest("kernel.pty.max cannot be set in a container (its /proc/sys is read-only): the file "
                          "is in place, the kernel keeps the host's %s" % root.output(["sysctl", "-n", "kernel.pty.max"]).strip())
        take(root, unit)
        self.assertEqual(root.output(["systemctl", "is-active", "quorvane-web"]).strip(), "active")
        self.assertEqual(shown(root, "LimitNOFILE"), "65536")
        self.assertEqual(shown(root, "TasksMax"), "32768")
        self.assertEqual(shown(root, "MemoryMax"), str(12 << 30))
        self.assertIn("/quorvane-web --listen 127.0.0.1:8080 --trusted-proxy 127.0.0.1 --allow-origin https://%s "
                      "--max-visitors 10000 " % SITE, shown(root, "ExecStart"))

        def settings():
            journal = root.output(["journalctl", "-u", "quorvane-web", "-o", "cat", "--no-pager"])
            return [line for line in journal.splitlines() if line.startswith("quorvane-web: serving on ")] or [""]
        self.assertTrue(wait_until(lambda: " max-visitors 10000," in settings()[-1]), settings())

    def visitor(self, root, context, alias):
        """A visitor through nginx who saves a join form and quits: the line
        the page shows at the end."""
        def visit():
            visitor = SiteVisitor(context)
            fill_join_form(visitor, alias, "cut")
            quit_program(visitor)
            self.assertTrue(visitor.wait_closed(), visitor.text())
            return visitor.line
        return in_namespace(root.netns, visit)

    def power_cut(self, root, context):
        """One application's mail owed (the relay refusing for now), another
        kept for later (the inbox read-only at its visit's end); the power
        cut, the relay back, the host booted: both reach the group once, at
        the gateway's start or within the sweep timer's period."""
        with open(root.file("/usr/local/sbin/group-mail"), "w") as f:
            f.write(SENDMAIL)
        os.chmod(root.file("/usr/local/sbin/group-mail"), 0o755)
        open(root.file(REFUSES), "w").close()
        root.run("install -d -o quorvane-web -g quorvane-web -m 0700 %s\n"
                 "cat > %s/mail.conf <<'EOF'\n[Service]\n"
                 "Environment=QUORVANE_MAIL_TO=apply@quorvane.example\n"
                 "Environment=QUORVANE_MAIL_FROM=apply@web1.quorvane.example\n"
                 "Environment=QUORVANE_SENDMAIL=/usr/local/sbin/group-mail\nEOF\n"
                 "systemctl daemon-reload\nsystemctl restart quorvane-web\n" % (GROUP_MAIL, DROP_INS))
        self.assertTrue(root.wait_listening(8080))
        line = self.visitor(root, context, "Owe")
        self.assertTrue(line.startswith("Your application reached the group: "), line)
        owed = self.owed(root)
        self.assertEqual(len(owed), 1, owed)
        self.assertRegex(owed[0], r"-Owe-join\.qrv: owed since ")
        root.run("mount -o remount,ro %s" % INBOX)
        line = self.visitor(root, context, "Kep")
        self.assertIn("kept for later", line)
        kept = root.output(["sh", "-c", "ls %s/visits/*/Kep-join.qrv" % STATE]).split()
        self.assertEqual(len(kept), 1, kept)
        self.assertEqual(os.listdir(root.file(GROUP_MAIL)), [])

        root.power_off(hard=True)
        os.remove(root.file(REFUSES))
        cut = time.monotonic()
        root.boot()
        log("booted again in %.0f s" % (time.monotonic() - cut))

        def messages():
            return sorted(n for n in os.listdir(root.file(GROUP_MAIL)) if not n.startswith("."))
        self.assertTrue(wait_until(lambda: len(messages()) >= 2, TIMER_PERIOD + 120),
                        "%s; %s" % (messages(), self.mail_log(root)))
        log("both mailed %.0f s after the boot" % (time.monotonic() - cut))
        # Once each: nothing more comes with the next sweep.
        root.run("systemctl reload quorvane-web")
        time.sleep(5)
        ids = {}
        for name in messages():
            with open(os.path.join(root.file(GROUP_MAIL), name), encoding="utf-8") as f:
                text = f.read()
            subject = re.search(r"(?m)^Subject: quorvane application: (\S+)$", text).group(1)
            ids[subject] = re.search(r"(?m)^Message-ID: (<[^>]+>)$", text).group(1)
        self.assertEqual(len(messages()), 2, ids)
        self.assertEqual(sorted(ids), ["Kep-join.qrv", "Owe-join.qrv"], ids)
        self.assertEqual(len(set(ids.values())), 2, ids)
        inbox = root.output(["ls", INBOX]).split()
        for alias in ("Owe", "Kep"):
            self.assertEqual(len([n for n in inbox if n.endswith("-%s-join.qrv" % alias)]), 1, inbox)
        self.assertEqual(self.owed(root), [])
        # The log line of each says what became of it, with its message.
        journal = self.mail_log(root)
        self.assertRegex(journal, r"(?m): Kep-join\.qrv delivered to the inbox as \S+-Kep-join\.qrv, mailed as %s$"
                         % re.escape(ids["Kep-join.qrv"]), journal)
        self.assertRegex(journal, r"(?m)^mailed \S+-Owe-join\.qrv to apply@quorvane\.example as %s$"
                         % re.escape(ids["Owe-join.qrv"]), journal)

    def owed(self, root):
        """What the mailer owes, as the operator asks it."""
        status = root.output(["runuser", "-u", "quorvane-web", "--", "env", "HOME=" + STATE, "quorvane-mail", "--status"])
        return [line for line in status.splitlines() if ": owed since " in line]

    def mail_log(self, root):
        return root.output(["journalctl", "-b", "-t", "quorvane-visit", "-t", "quorvane-mail", "-o", "cat", "--no-pager"])


if __name__ == "__main__":
    unittest.main()
