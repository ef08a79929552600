"""A guide's command blocks, taken word for word on a fresh Debian root.

A guide's shell blocks (```sh) are the operator's commands, in order. A
block may belong to one route of the guide only: the line before its fence
is then a comment `<!-- route: NAME -->` (invisible to a reader, who
chooses the route by the text around it); a block without one belongs to
every route. A guide names its placeholders in capitals or as the
`/path/to/` and `your.host` of its text; the test says what stands for each.

The root is made by mmdebstrap as a fresh installation has it (Debian's
required and important packages; one image a week, copied for each root),
with /proc, /sys and /dev of its own
mounts. Blocks that install packages run with the machine's network, the
way to Debian's archive; every other block runs in a network namespace of
the test's own, so the servers a guide starts (sshd, Postfix) listen on a
loopback nobody else shares. As on a machine without systemd, the packages'
own init scripts start their services (`service NAME start`), which the
test does in the namespace once a block has installed them; nothing starts
on its own (a policy-rc.d says no while packages are installed).
"""
import fcntl
import glob
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import time

FENCE = re.compile(r"^```(\w*)\s*$")
ROUTE = re.compile(r"^<!--\s*route:\s*([\w-]+)\s*-->\s*$")
# Loop devices a booted root may use: as many as other tests may hold at once, and more.
LOOP_DEVICES = 256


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


CACHE = os.environ.get("QV_PACKAGE_CACHE", "/var/cache/quorvane-tests")
WEEK = 7 * 24 * 3600


def fresh_root(release, path):
    """A fresh installation of release (Debian's required and important
    packages, as mmdebstrap makes it) unpacked at path. mmdebstrap makes it
    into the tests' cache once a week (by release and mmdebstrap's
    version), so that the many roots of a run are each a copy of one."""
    version = subprocess.run(["mmdebstrap", "--version"], capture_output=True, text=True).stdout.strip()
    key = hashlib.sha256(("%s important %s" % (release, version)).encode()).hexdigest()[:16]
    image = os.path.join(CACHE, "guide-%s-%s.tar" % (release, key))
    os.makedirs(CACHE, exist_ok=True)
    with open(os.path.join(CACHE, "guide-%s.lock" % release), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(image) or time.time() - os.path.getmtime(image) > WEEK:
            # Only images a week old go: another checkout may be unpacking
            # a newer one of another version.
            for old in glob.glob(os.path.join(CACHE, "guide-%s-*.tar" % release)):
                if time.time() - os.path.getmtime(old) > WEEK:
                    os.remove(old)
            subprocess.run(["mmdebstrap", "--quiet", "--variant=important", "--format=tar", release,
                            image + ".partial"], check=True, timeout=900, stdin=subprocess.DEVNULL)
            os.rename(image + ".partial", image)
    os.makedirs(path)
    subprocess.run(["tar", "--numeric-owner", "--xattrs", "--xattrs-include=*", "-C", path, "-xf", image],
                   check=True, timeout=600)


class Root:
    """A throwaway Debian root with a network namespace of its own."""

    def __init__(self, release="bookworm", name="guide"):
        self.scratch = tempfile.mkdtemp(prefix="qv-%s-" % name)
        self.path = os.path.join(self.scratch, "root")
        tag = hashlib.sha256(self.scratch.encode()).hexdigest()[:10]
        self.netns = "qv-%s-%s" % (name[:8], tag)
        self.mounts = []
        try:
            fresh_root(release, self.path)
            # The operator answers apt's question with yes; debconf's
            # questions a block does not answer take their defaults.
            with open(os.path.join(self.path, "etc/apt/apt.conf.d/90guide"), "w") as conf:
                conf.write('APT::Get::Assume-Yes "true";\nAcquire::Retries "5";\n')
            subprocess.run(["ip", "netns", "add", self.netns], check=True)
            subprocess.run(["ip", "-n", self.netns, "link", "set", "lo", "up"], check=True)
            self._start()
        except BaseException:
            self.remove()
            raise

    def _start(self):
        """The root made ready for its first block."""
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


class BootedRoot(Root):
    """A throwaway Debian root booted with its own systemd as PID 1, in a
    container (systemd-nspawn) on the root's network namespace: the way of a
    machine with systemd. Services start as the packages and the guide's
    systemctl commands say, inside the container, so no policy-rc.d holds
    them back; blocks reach the container through its namespaces, those
    that install packages with the machine's network (as in Root)."""

    def _start(self):
        self.leader = None
        self.boots = 0
        # A machine has loop devices, and the guides' small file systems
        # (loop images in /etc/fstab) need them; a container's /dev has
        # none, so its systemd makes their nodes at every boot, before it
        # mounts anything (the kernel makes the devices themselves).
        with open(os.path.join(self.path, "etc/tmpfiles.d/loop-devices.conf"), "w") as nodes:
            nodes.write("c! /dev/loop-control 0660 root disk - 10:237\n")
            nodes.writelines("b! /dev/loop%d 0660 root disk - 7:%d\n" % (n, n) for n in range(LOOP_DEVICES))
        self.boot()

    def boot(self, timeout=180):
        """Boots the root (again, after power_off) and waits until its
        systemd has started everything it starts at boot."""
        self.boots += 1
        log = open(os.path.join(self.scratch, "boot-%d.log" % self.boots), "wb")
        # No machine registration (there is no systemd on the machine to
        # register with); the container's console goes to the boot log.
        self.container = subprocess.Popen(
            ["systemd-nspawn", "--quiet", "--boot", "--register=no", "--keep-unit", "--console=read-only",
             "--machine=" + self.netns, "--network-namespace-path=/run/netns/" + self.netns,
             "--directory=" + self.path],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        log.close()
        deadline = time.monotonic() + timeout
        self.leader = None
        while time.monotonic() < deadline and self.container.poll() is None:
            self.leader = self.leader or self._pid_one()
            if self.leader:
                state = subprocess.run(self.command(["systemctl", "is-system-running"]), capture_output=True,
                                       text=True, stdin=subprocess.DEVNULL).stdout.strip()
                if state in ("running", "degraded"):
                    return
            time.sleep(0.2)
        raise AssertionError("the root did not boot:\n" + self.boot_log())

    def boot_log(self):
        with open(os.path.join(self.scratch, "boot-%d.log" % self.boots), errors="replace") as log:
            return log.read()[-4000:]

    def _pid_one(self):
        """The container's systemd, nspawn's child, once it has been exec'd."""
        try:
            children = open("/proc/%d/task/%d/children" % (self.container.pid, self.container.pid)).read().split()
        except OSError:
            return None
        for child in children:
            try:
                if open("/proc/%s/comm" % child).read().strip() == "systemd":
                    return int(child)
            except OSError:
                pass
        return None

    def command(self, argv, network=False):
        inside = ["/usr/bin/env", "-i", "HOME=/root", "TERM=xterm-256color",
                  "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                  "DEBIAN_FRONTEND=noninteractive", *argv]
        spaces = ["--mount", "--uts", "--ipc", "--pid", "--root", "--wd"]
        if not network:
            spaces.append("--net")
        return ["nsenter", "--target", str(self.leader), *spaces, *inside]

    def power_off(self, hard=True):
        """Ends the container: hard, as a power cut ends a machine (every
        process killed at once, nothing shut down); else as `poweroff`
        does. Files written stay, as a disk keeps what reached it."""
        if self.container.poll() is None:
            if hard:
                os.kill(self.leader, 9)
            else:
                subprocess.run(self.command(["systemctl", "poweroff"]), capture_output=True)
            try:
                self.container.wait(timeout=120)
            except subprocess.TimeoutExpired:
                os.killpg(self.container.pid, 9)
                self.container.wait()
        self.leader = None

    def remove(self):
        if getattr(self, "container", None) is not None:
            self.power_off()
        super().remove()


def available():
    """Why the guides cannot be taken here, or None."""
    if os.geteuid() != 0:
        return "needs root (a Debian root, mounts, a network namespace)"
    for tool in ("mmdebstrap", "ip", "nsenter", "chroot"):
        if shutil.which(tool) is None:
            return tool + " is not installed"
    return None
