"""A guide's command blocks, taken word for word on a fresh Debian root.

A guide's shell blocks (```sh) are the operator's commands, in order. A
block may belong to one route of the guide only: the line before its fence
is then a comment `<!-- route: NAME -->` (invisible to a reader, who
chooses the route by the text around it); a block without one belongs to
every route. A guide names its placeholders in capitals or as the
`/path/to/` and `your.host` of its text; the test says what stands for each.

The root is made by mmdebstrap as a fresh installation has it (Debian's
required and important packages), with /proc, /sys and /dev of its own
mounts. Blocks that install packages run with the machine's network, the
way to Debian's archive; every other block runs in a network namespace of
the test's own, so the servers a guide starts (sshd, Postfix) listen on a
loopback nobody else shares. As on a machine without systemd, the packages'
own init scripts start their services (`service NAME start`), which the
test does in the namespace once a block has installed them; nothing starts
on its own (a policy-rc.d says no while packages are installed).
"""
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import time

FENCE = re.compile(r"^```(\w*)\s*$")
ROUTE = re.compile(r"^<!--\s*route:\s*([\w-]+)\s*-->\s*$")


class Block:
    """One shell block: the number of its section (## 5. sshd: "5"), its
    route or None, its text."""

    def __init__(self, section, route, text):
        self.section, self.route, self.text = section, route, text

    def __repr__(self):
        return "<block of section %s, route %s:\n%s>" % (self.section, self.route, self.text)


def blocks(path):
    """Every shell block of the guide at path, in order."""
    found, lines, inside, kind, route, last, section = [], [], False, "", None, "", ""
    with open(path, encoding="utf-8") as guide:
        for line in guide.read().splitlines():
            fence = FENCE.match(line)
            if fence and not inside:
                inside, kind, lines = True, fence.group(1), []
                marked = ROUTE.match(last)
                route = marked.group(1) if marked else None
            elif fence and inside:
                inside = False
                if kind == "sh":
                    found.append(Block(section, route, "\n".join(lines) + "\n"))
            elif inside:
                lines.append(line)
            elif line.startswith("## "):
                section = line[3:].split(".")[0].strip()
            if line.strip():
                last = line
    return found


def route(found, sections, routes):
    """The blocks of the sections named, of no route or of one of routes."""
    return [b for b in found if b.section in sections and b.route in (None, *routes)]


def installs_packages(block):
    return re.search(r"^\s*(apt|apt-get|debconf-set-selections)\b", block, re.M) is not None


class Root:
    """A throwaway Debian root with a network namespace of its own."""

    def __init__(self, release="bookworm", name="guide"):
        self.scratch = tempfile.mkdtemp(prefix="qv-%s-" % name)
        self.path = os.path.join(self.scratch, "root")
        tag = hashlib.sha256(self.scratch.encode()).hexdigest()[:10]
        self.netns = "qv-%s-%s" % (name[:8], tag)
        self.mounts = []
        try:
            subprocess.run(["mmdebstrap", "--quiet", "--variant=important", release, self.path],
                           check=True, timeout=900, stdin=subprocess.DEVNULL)
            # The operator answers apt's question with yes; debconf's
            # questions a block does not answer take their defaults.
            with open(os.path.join(self.path, "etc/apt/apt.conf.d/90guide"), "w") as conf:
                conf.write('APT::Get::Assume-Yes "true";\nAcquire::Retries "5";\n')
            # Blocks that install run on the machine's network: no service
            # a package brings starts there (the test starts it in the
            # namespace, as init would).
            policy = os.path.join(self.path, "usr/sbin/policy-rc.d")
            with open(policy, "w") as script:
                script.write("#!/bin/sh\nexit 101\n")
            os.chmod(policy, 0o755)
            for source, target, options in (("proc", "proc", ["-t", "proc"]), ("sysfs", "sys", ["-t", "sysfs"]),
                                             ("/dev", "dev", ["--rbind"])):
                subprocess.run(["mount", *options, source, os.path.join(self.path, target)], check=True)
                self.mounts.append(os.path.join(self.path, target))
            subprocess.run(["ip", "netns", "add", self.netns], check=True)
            subprocess.run(["ip", "-n", self.netns, "link", "set", "lo", "up"], check=True)
        except BaseException:
            self.remove()
            raise

    def command(self, argv, network=False):
        """argv as it runs in the root: in its namespace unless network."""
        inside = ["chroot", self.path, "/usr/bin/env", "-i", "HOME=/root", "TERM=xterm-256color",
                  "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                  "DEBIAN_FRONTEND=noninteractive", *argv]
        # nsenter, not "ip netns exec": the latter gives each command a mount
        # namespace of its own, and the file systems a block mounts would be
        # gone before the next block.
        return inside if network else ["nsenter", "--net=/run/netns/" + self.netns, *inside]

    def run(self, script, network=False, timeout=600):
        """A block as the operator types it, in root's home, stopping at the
        first command that fails; its output."""
        done = subprocess.run(self.command(["/bin/sh", "-e", "-c", "cd /root\n" + script], network),
                              capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL)
        if done.returncode != 0:
            raise AssertionError("the block failed (status %d):\n%s\n--- output:\n%s%s"
                                 % (done.returncode, script, done.stdout, done.stderr))
        return done.stdout

    def output(self, argv, timeout=120):
        """What argv prints in the root's namespace; it must succeed."""
        done = subprocess.run(self.command(argv), capture_output=True, text=True, timeout=timeout,
                              stdin=subprocess.DEVNULL)
        if done.returncode != 0:
            raise AssertionError("%s failed (status %d): %s%s" % (argv, done.returncode, done.stdout, done.stderr))
        return done.stdout

    def wait_listening(self, port, timeout=60):
        """Whether something listens on TCP port in the root's namespace,
        waiting for it: sshd binds its port only after it has gone into the
        background, and again after each reload."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            listening = subprocess.run(["nsenter", "--net=/run/netns/" + self.netns, "ss", "-Hltn",
                                        "sport = :%d" % port], capture_output=True, text=True).stdout
            if listening.strip():
                return True
            time.sleep(0.1)
        return False

    def link(self, other, mine, theirs):
        """A wire between this root's namespace and other's: addresses
        mine and theirs of a /30 of the guide's network."""
        name = "qv%s" % hashlib.sha256((self.netns + other.netns).encode()).hexdigest()[:8]
        subprocess.run(["ip", "link", "add", name + "a", "netns", self.netns, "type", "veth",
                        "peer", name + "b", "netns", other.netns], check=True)
        for netns, end, address in ((self.netns, name + "a", mine), (other.netns, name + "b", theirs)):
            subprocess.run(["ip", "-n", netns, "addr", "add", address + "/30", "dev", end], check=True)
            subprocess.run(["ip", "-n", netns, "link", "set", end, "up"], check=True)

    def take(self, block):
        """One block of the guide, with the machine's network where it
        installs packages."""
        return self.run(block, network=installs_packages(block))

    def file(self, path):
        return os.path.join(self.path, path.lstrip("/"))

    def remove(self):
        if os.path.exists("/run/netns/" + self.netns):
            # Whatever the guide started in the namespace ends with it.
            pids = subprocess.run(["ip", "netns", "pids", self.netns], capture_output=True, text=True).stdout
            for pid in pids.split():
                try:
                    os.kill(int(pid), 9)
                except ProcessLookupError:
                    pass
            subprocess.run(["ip", "netns", "del", self.netns])
        # Mounts the guide made in the root, then the root's own.
        for mount in sorted(self._mounts_inside(), key=len, reverse=True):
            subprocess.run(["umount", "-l", mount], stderr=subprocess.DEVNULL)
        # Never delete through a mount that is still there (the machine's /dev).
        left = self._mounts_inside()
        if left:
            raise RuntimeError("still mounted, the root is left in place: " + " ".join(left))
        shutil.rmtree(self.scratch, ignore_errors=True)

    def _mounts_inside(self):
        with open("/proc/self/mounts") as table:
            return [line.split()[1] for line in table if line.split()[1].startswith(self.scratch + "/")]


def available():
    """Why the guides cannot be taken here, or None."""
    if os.geteuid() != 0:
        return "needs root (a Debian root, mounts, a network namespace)"
    for tool in ("mmdebstrap", "ip", "nsenter", "chroot"):
        if shutil.which(tool) is None:
            return tool + " is not installed"
    return None
