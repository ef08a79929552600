"""A host set up by docs/ssh.md on a guide's root, and its visitors.

The program comes from the build under test (QV_BUILD), installed as the
guide's step 1 says for an installation from source; or, with QV_DEBS
naming a folder of the built packages, from them, as its command says.
"""
import os
import re
import subprocess
import sys
import time

import guide

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web"))
from gateway import PtyTerminal, fill_join_form, quit_program  # noqa: E402

SOURCE = os.environ.get("QV_SOURCE", "")
BUILD = os.environ.get("QV_BUILD", "")
DEBS = os.environ.get("QV_DEBS", "")
MEMBER = "member1"


def put_build(root, debs=None):
    """The build under test where a guide's step 1 finds it: the folder of
    packages at /srv/debs (the guide's /path/to/; debs, or QV_DEBS), or the
    build installed under /usr/local as by `cmake --install`."""
    debs = DEBS if debs is None else debs
    if debs:
        subprocess.run(["mkdir", "-p", root.file("/srv/debs")], check=True)
        subprocess.run(["mount", "--bind", debs, root.file("/srv/debs")], check=True)
    else:
        subprocess.run(["cmake", "--install", BUILD, "--prefix", "/usr/local"], check=True,
                       capture_output=True, env={**os.environ, "DESTDIR": root.path})


class Terminal(PtyTerminal):
    """A command in a guide's root on an 80x25 pseudo-terminal; it may take
    a minute to come (a root's first ssh login)."""

    def __init__(self, argv):
        super().__init__(argv, {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"})

    def wait_for(self, text, timeout=60):
        return super().wait_for(text, timeout)

    def wait_exit(self, timeout=120):
        return super().wait_exit(timeout)

    def end(self):
        self.process.kill()
        self.wait_exit()


class SshHost:
    """A root on which docs/ssh.md's steps are taken: on the way without
    systemd (a guide.Root) or with it (a guide.BootedRoot)."""

    def __init__(self, root):
        self.root = root
        self.way = "systemd" if isinstance(root, guide.BootedRoot) else "sysv"
        self.blocks = guide.blocks(os.path.join(SOURCE, "docs", "ssh.md"))

    def take(self, block):
        """A block of any guide on this host: its placeholders filled."""
        text = block.text.replace("MEMBER", MEMBER)
        if DEBS:
            text = text.replace("/path/to/", "/srv/debs/")
        else:
            # From source: the package's line is the build's install, and
            # /usr/local/bin stands wherever /usr/bin/quorvane-visit does.
            text = text.replace("/usr/bin/quorvane-visit", "/usr/local/bin/quorvane-visit")
            text = re.sub(r"^apt install /path/to/quorvane-apply_\S+\.deb.*$", "", text, flags=re.M)
        self.root.take(text)

    def operator(self, sections):
        """The blocks of ssh.md's sections, on this host's way."""
        for block in guide.route(self.blocks, sections, (self.way,)):
            self.take(block)

    def set_up(self):
        """ssh.md's steps 1 to 5: the program and sshd, the group, the
        file systems, the account and its key."""
        # An existing login of the group's members, for step 2's MEMBER.
        self.root.run("useradd --create-home %s" % MEMBER)
        put_build(self.root)
        self.operator(("1",))
        if self.way == "sysv":
            # As init does on a machine without systemd; with systemd, the
            # package has started ssh.service itself.
            self.root.run("service ssh start")
        self.operator(("2", "3", "4", "5"))

    def visitor(self, which):
        """Step 8's command (0: open access, 1: with the key) as a visitor
        types it on this host; the terminal it runs on."""
        command = [b for b in self.blocks if b.section == "8" and b.route == "visitor"][which].text.strip()
        command = command.replace("your.host", "127.0.0.1")
        assert self.root.wait_listening(22), "sshd does not listen"
        terminal = Terminal(self.root.command(["LANG=C.UTF-8", "/bin/sh", "-c", "cd /root && exec " + command]))
        # The first visit meets the host's key: the visitor says yes.
        deadline, answered = time.monotonic() + 60, False
        while time.monotonic() < deadline and terminal.process.poll() is None:
            screen = terminal.text()
            if any(seen in screen for seen in ("I think quorvane", "password:", "denied")):
                break
            if "continue connecting" in screen and not answered:
                terminal.send("yes\r")
                answered = True
            time.sleep(0.05)
        terminal.drain()
        return terminal

    def apply(self, which, alias, terminal=None):
        """A visitor (or the one on terminal) saves a join form with alias
        and leaves; the last screen."""
        terminal = terminal or self.visitor(which)
        fill_join_form(terminal, alias, "guide")
        quit_program(terminal)
        assert terminal.wait_for("reached the group"), terminal.text()
        terminal.wait_exit()
        return terminal.text()

    def inbox(self):
        # Read in the root: a booted root's mounts are its own.
        return sorted(f for f in self.root.output(["ls", "-A", "/srv/quorvane/inbox"]).split() if f.endswith(".qrv"))

    def visit_slice(self):
        """The slice the account's visit runs in (its program's cgroup, as
        systemd placed the ssh session), and the limits in force there: as
        systemd holds them, and as the kernel does wherever the root's
        cgroups show them (a container on a host with the older cgroup
        hierarchy has its controllers read-only, and shows none)."""
        pid = self.root.output(["pgrep", "-u", "apply", "-x", "quorvane-apply"]).split()[0]
        cgroups = self.root.output(["cat", "/proc/%s/cgroup" % pid])
        path = re.search(r"^(?:0:|\d+:name=systemd):(/\S*)$", cgroups, re.M).group(1)
        unit = [part for part in path.split("/") if part.endswith(".slice")][-1]
        shown = self.root.output(["systemctl", "show", unit, "-p", "MemoryMax", "-p", "TasksMax"])
        kernel = self.root.output(["/bin/sh", "-c", "cd /sys/fs/cgroup && grep -H . "
                                   "./%(p)s/memory.max ./%(p)s/pids.max ./unified/%(p)s/memory.max "
                                   "./unified/%(p)s/pids.max ./memory/%(p)s/memory.limit_in_bytes "
                                   "./pids/%(p)s/pids.max 2>/dev/null || true" % {"p": path.rsplit("/", 1)[0]}])
        return unit, dict(line.split("=", 1) for line in shown.split()), kernel
