"""Test support for mail: private instances of Debian's Postfix, each with
its own configuration, queue and log under a scratch directory (never the
machine's), started and stopped by the tests: a host's null client that
relays everything to the group's server, and the group's server delivering
into one Maildir. Needs root (Postfix's own programs accept a configuration
directory of the caller's choosing from root alone).
"""
import email
import email.policy
import os
import pwd
import shutil
import socket
import subprocess
import time

POSTFIX = "/usr/sbin/postfix"
SENDMAIL = "/usr/sbin/sendmail"
GROUP_ADDRESS = "group@quorvane.test"
NOBODY = 65534


def available():
    """Why these tests cannot run here, or None."""
    if os.geteuid() != 0:
        return "needs root"
    if not os.path.exists(POSTFIX) or not os.path.exists("/usr/share/postfix/master.cf.dist"):
        return "Postfix is not installed"
    return None


def master_cf(listen):
    """Debian's master.cf with nothing chrooted, and smtpd on listen (or none)."""
    lines = []
    with open("/usr/share/postfix/master.cf.dist") as f:
        for line in f:
            fields = line.split()
            if line.startswith(("#", " ", "\t")) or len(fields) < 8:
                lines.append(line)
                continue
            if fields[0] == "smtp" and fields[1] == "inet":
                continue
            fields[4] = "n"
            lines.append(" ".join(fields) + "\n")
    if listen:
        lines.append(f"{listen} inet n - n - - smtpd\n")
    return "".join(lines)


class Postfix:
    """One Postfix instance under scratch/name. listen: "ADDRESS:PORT" for
    smtpd; relay: "[ADDRESS]:PORT" to relay everything to (a null client);
    maildir: deliver the group's address into scratch/name/mail/group/;
    networks: the clients it relays for besides loopback."""

    def __init__(self, scratch, name, listen=None, relay=None, maildir=False, networks=(), netns=None):
        self.name = name
        self.netns = netns
        self.root = os.path.join(scratch, name)
        self.etc = os.path.join(self.root, "etc")
        self.queue = os.path.join(self.root, "queue")
        self.mail = os.path.join(self.root, "mail")
        self.log = os.path.join(self.root, "maillog")
        for d in (self.etc, self.queue, os.path.join(self.root, "data")):
            os.makedirs(d, exist_ok=True)
        os.chmod(self.root, 0o755)
        postfix = pwd.getpwnam("postfix")
        os.chown(os.path.join(self.root, "data"), postfix.pw_uid, postfix.pw_gid)
        os.chmod(os.path.dirname(self.root), 0o755)
        interfaces = listen.rsplit(":", 1)[0] if listen else "127.0.0.1"
        settings = {
            "compatibility_level": "3.6",
            "queue_directory": self.queue,
            "data_directory": os.path.join(self.root, "data"),
            "meta_directory": "/etc/postfix",
            "shlib_directory": "/usr/lib/postfix",
            "mail_owner": "postfix",
            "setgid_group": "postdrop",
            "syslog_name": "qv-" + name,
            "maillog_file": self.log,
            "maillog_file_prefixes": os.path.dirname(self.root),
            "myhostname": name + ".quorvane.test",
            "mydomain": "quorvane.test",
            "myorigin": "$myhostname",
            "inet_interfaces": interfaces,
            "inet_protocols": "ipv4",
            "mydestination": "",
            "mynetworks": " ".join(("127.0.0.0/8",) + tuple(networks)),
            "smtp_dns_support_level": "disabled",
            "smtpd_peername_lookup": "no",
            "biff": "no",
            "alias_maps": "",
            "alias_database": "",
            "queue_run_delay": "1s",
            "minimal_backoff_time": "1s",
            "maximal_backoff_time": "2s",
            "smtp_connect_timeout": "5s",
        }
        if relay:
            settings.update({"relayhost": relay, "inet_interfaces": "loopback-only",
                             "local_transport": "error:this host delivers no mail itself"})
        if maildir:
            os.makedirs(self.mail, exist_ok=True)
            os.chown(self.mail, NOBODY, NOBODY)
            settings.update({"virtual_mailbox_domains": "quorvane.test",
                             "virtual_mailbox_base": self.mail,
                             "virtual_mailbox_maps": "inline:{ " + GROUP_ADDRESS + "=group/ }",
                             "virtual_uid_maps": f"static:{NOBODY}", "virtual_gid_maps": f"static:{NOBODY}"})
        with open(os.path.join(self.etc, "main.cf"), "w") as f:
            f.writelines(f"{k} = {v}\n" for k, v in settings.items())
        with open(os.path.join(self.etc, "master.cf"), "w") as f:
            f.write(master_cf(listen))
        # This instance's sendmail: Postfix's own, told which configuration.
        self.sendmail = os.path.join(self.root, "sendmail")
        with open(self.sendmail, "w") as f:
            f.write(f"#!/bin/sh\nexec {SENDMAIL} -C {self.etc} \"$@\"\n")
        os.chmod(self.sendmail, 0o755)

    def _run(self, *args):
        command = list(args)
        if self.netns:
            command = ["ip", "netns", "exec", self.netns] + command
        return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)

    def start(self):
        done = self._run(POSTFIX, "-c", self.etc, "start")
        if done.returncode != 0:
            raise RuntimeError(f"postfix {self.name} did not start: {done.stdout}{done.stderr}")

    def running(self):
        try:
            with open(os.path.join(self.queue, "pid", "master.pid")) as f:
                os.kill(int(f.read().split()[0]), 0)
            return True
        except (OSError, ValueError, IndexError):
            return False

    def stop(self):
        """Stops it and waits until its master has gone."""
        if self.running():
            self._run(POSTFIX, "-c", self.etc, "stop")
        deadline = time.monotonic() + 20
        while self.running() and time.monotonic() < deadline:
            time.sleep(0.1)

    def flush(self):
        """Asks this instance to try what it holds now (postqueue -f), as an
        operator does once the next hop is back."""
        self._run("/usr/sbin/postqueue", "-c", self.etc, "-f")

    def queued(self):
        """Messages still in this instance's queue."""
        done = self._run("/usr/sbin/postqueue", "-c", self.etc, "-j")
        return [line for line in done.stdout.splitlines() if line.strip()]

    def messages(self):
        """The group's Maildir: each delivered message, parsed, sorted by file name."""
        new = os.path.join(self.mail, "group", "new")
        if not os.path.isdir(new):
            return []
        out = []
        for name in sorted(os.listdir(new)):
            with open(os.path.join(new, name), "rb") as f:
                out.append(email.message_from_binary_file(f, policy=email.policy.default))
        return out

    def wait_messages(self, count, timeout=30):
        """Waits until the Maildir holds count messages (or more); the messages."""
        deadline = time.monotonic() + timeout
        while len(self.messages()) < count and time.monotonic() < deadline:
            time.sleep(0.1)
        return self.messages()

    def log_text(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except OSError:
            return ""


def free_port():
    """A TCP port on loopback that nothing listens on now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def remove(scratch, *instances):
    for p in instances:
        p.stop()
    shutil.rmtree(scratch, ignore_errors=True)
