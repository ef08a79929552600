"""Applications mailed to the group, through a real Postfix: visits in a
pseudo-terminal through quorvane-visit, as sshd starts them, with the host's
null client relaying to the group's server, which delivers into a Maildir.
Checked: the message's headers, its text readable as UTF-8, its attachments
equal to the inbox's files, one message for a visit's applications; a relay
that is down and back; a sendmail that fails, hangs or is killed with its
visit.
"""
import email
import email.policy
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import mta

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web"))
import gateway  # noqa: E402
from gateway import fill_join_form, menu_line, quit_program  # noqa: E402

VISIT = os.environ.get("QV_VISIT", "")


class Answers(unittest.TestCase):
    """--help and --version answer on standard output, with status 0."""

    def test_help_and_version(self):
        mailer = os.path.join(os.path.dirname(VISIT), "quorvane-mail")
        for option, first in (("--help", "Usage: quorvane-mail FILE..."), ("--version", "quorvane-mail " + gateway.version())):
            done = subprocess.run([mailer, option], capture_output=True, text=True, timeout=10,
                                  env={"PATH": "/usr/bin:/bin"})
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stdout.splitlines()[0].split("  ")[0], first)
        self.assertIn("Licence: MIT (Expat)", done.stdout)


class PtyVisit(gateway.PtyTerminal):
    """quorvane-visit on an 80x25 pseudo-terminal of its own, as sshd starts it."""

    def __init__(self, env):
        super().__init__([VISIT], env, cwd=env["HOME"])


class Host:
    """A host offering visits: scratch home, visits and inbox, the mail settings."""

    def __init__(self, scratch, sendmail, name="host"):
        self.home = os.path.join(scratch, name + "-home")
        self.inbox = os.path.join(self.home, "inbox")
        os.makedirs(self.home)
        self.env = {"HOME": self.home, "PATH": "/usr/bin:/bin", "TERM": "xterm-256color", "LANG": "C.UTF-8",
                    "QUORVANE_VISITS": os.path.join(self.home, "visits"), "QUORVANE_INBOX": self.inbox,
                    "SSH_CLIENT": "203.0.113.9 50123 22", "TMPDIR": scratch, "QUORVANE_MAIL_TO": mta.GROUP_ADDRESS,
                    "QUORVANE_MAIL_FROM": "apply@host.quorvane.test", "QUORVANE_SENDMAIL": sendmail}

    def visit(self, forms=(), **env):
        """One visit that saves each (alias, answer) of forms and leaves; its last screen."""
        v = PtyVisit({**self.env, **env})
        for alias, answer in forms:
            fill_join_form(v, alias, answer)
            v.send("x")
        if not forms:
            assert v.wait_for(menu_line()), v.text()
            v.send("x")
        quit_program(v)
        v.wait_exit()
        return v.text()

    def applications(self):
        return sorted(f for f in os.listdir(self.inbox) if f.endswith(".qrv"))

    def record(self, application):
        with open(os.path.join(self.inbox, application + ".txt")) as f:
            return f.read()

    def owed(self):
        """The applications owed: their markers in the mailer's state, in their visits' folders."""
        owed = os.path.join(self.home, ".quorvane-mail", "owed")
        found = []
        for root, _, files in os.walk(owed):
            found += [f for f in files if not f.startswith(".")]
        return sorted(found)


def skip_reason():
    if not VISIT:
        return "QV_VISIT names no wrapper"
    return mta.available()


MAILER = os.path.join(os.path.dirname(VISIT), "quorvane-mail")
CATCHER = """#!/bin/sh
printf '%s\\n' "$@" > "$(dirname "$0")/args"
cat > "$(dirname "$0")/message"
"""


class Message(unittest.TestCase):
    """quorvane-mail alone, on an application and record made here, with a
    sendmail that keeps what it is given."""

    def setUp(self):
        if not VISIT:
            self.skipTest("QV_VISIT names no wrapper")
        self.dir = tempfile.mkdtemp(prefix="qv-mail-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.inbox = os.path.join(self.dir, "inbox")
        os.makedirs(self.inbox)
        self.sendmail = os.path.join(self.dir, "sendmail")
        with open(self.sendmail, "w") as f:
            f.write(CATCHER)
        os.chmod(self.sendmail, 0o755)

    def mail(self, name, to="group@quorvane.test", lang="C.UTF-8", search="/usr/bin:/bin", **settings):
        """Mails an application saved as name (bytes); the exit status and the message, or None."""
        inbox_name = b"20261224T060421Z-a1B2c3D4-" + name
        path = self.path = os.path.join(self.inbox.encode(), inbox_name)
        screen = ("".join(chr(0x20 + (r * 79 + c) % 0x5F) for c in range(79)) for r in range(25))
        self.data = b"".join(line.encode("ascii") + b"\r\n" for line in screen)
        with open(path, "wb") as f:
            f.write(self.data)
        # The record as the wrapper writes it: its values without control characters.
        def clean(value):
            return bytes(b for b in value if b >= 0x20 and b != 0x7F)
        with open(path + b".txt", "wb") as f:
            f.write(b"application: " + clean(name) + b"\ninbox file: " + clean(inbox_name) +
                    b"\ntime: 2026-12-24T06:04:21Z\n")
        # A new application each time: the mailer's state starts empty.
        shutil.rmtree(os.path.join(self.dir, ".quorvane-mail"), True)
        for leftover in ("message", "args"):
            if os.path.exists(os.path.join(self.dir, leftover)):
                os.remove(os.path.join(self.dir, leftover))
        self.env = {"HOME": self.dir, "PATH": search, "LANG": lang, "QUORVANE_MAIL_TO": to,
                    "QUORVANE_SENDMAIL": self.sendmail, "QUORVANE_MAIL_FROM": "apply@host.quorvane.test", **settings}
        status = subprocess.run([MAILER, path], env=self.env, stdin=subprocess.DEVNULL).returncode
        try:
            with open(os.path.join(self.dir, "message"), "rb") as f:
                self.raw = f.read()
            return status, email.message_from_bytes(self.raw, policy=email.policy.default)
        except OSError:
            return status, None

    def test_names_beyond_ascii_and_hostile_ones_stay_in_their_headers(self):
        cases = [(b"Zed-join.qrv", "Zed-join.qrv"),
                 ("Zoé-join.qrv".encode(), "Zoé-join.qrv"),
                 ("日本語-dist.qrv".encode(), "日本語-dist.qrv"),
                 (b"=?=-want.qrv", "=?=-want.qrv"),
                 (b"\\'(-join.qrv", "\\'(-join.qrv"),
                 (b"a\nBcc: x-join.qrv", "aBcc: x-join.qrv"),
                 (b"\xe9t\xe9-join.qrv", "?t?-join.qrv")]   # Latin-1 bytes in the C locale
        for name, shown in cases:
            with self.subTest(name=name):
                status, m = self.mail(name, lang="C" if name.startswith(b"\xe9") else "C.UTF-8")
                self.assertEqual(status, 0)
                self.assertEqual(m["Subject"], "quorvane application: " + shown)
                self.assertTrue(self.raw.split(b"\n\n")[0].isascii(), "headers in ASCII: " + repr(self.raw[:600]))
                self.assertEqual(sorted(m.keys()), sorted(["From", "To", "Date", "Message-ID", "Subject",
                                                           "Auto-Submitted", "MIME-Version", "Content-Type"]))
                text, attachment = list(m.iter_parts())
                self.assertEqual(attachment.get_filename(), shown)
                self.assertIn("\ntime: 2026-12-24T06:04:21Z\n", text.get_content())
                self.assertEqual(attachment.get_content(), self.data)

    def test_one_visits_applications_go_in_one_message_that_names_them_all(self):
        # Records that name their visit, as the wrapper's do, and no marks
        # yet (the delivery could not make them): one call on both makes
        # one message, each name in the subject as the reader should see it.
        vid = b"20261224T060421Z-a1B2c3D4"
        names = ["Zoé-join.qrv".encode(), "日本語-dist.qrv".encode()]
        paths = []
        for n, name in enumerate(names):
            path = os.path.join(self.inbox.encode(), vid + b"-" + name)
            with open(path, "wb") as f:
                f.write(bytes([0x41 + n]) * 2025)
            with open(path + b".txt", "wb") as f:
                f.write(b"application: " + name + b"\ninbox file: " + os.path.basename(path) + b"\nvisit: " + vid + b"\n")
            paths.append(path)
        env = {"HOME": self.dir, "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "QUORVANE_MAIL_TO": "group@quorvane.test",
               "QUORVANE_SENDMAIL": self.sendmail, "QUORVANE_MAIL_FROM": "apply@host.quorvane.test"}
        done = subprocess.run([MAILER, *paths], env=env, stdin=subprocess.DEVNULL, capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.dir, "message"), "rb") as f:
            raw = f.read()
        self.assertTrue(raw.split(b"\n\n")[0].isascii(), raw[:600])
        m = email.message_from_bytes(raw, policy=email.policy.default)
        self.assertEqual(m["Subject"], "quorvane applications: Zoé-join.qrv, 日本語-dist.qrv")
        parts = list(m.iter_parts())
        self.assertEqual([p.get_filename() for p in parts[1::2]], ["Zoé-join.qrv", "日本語-dist.qrv"])
        self.assertEqual([p.get_content() for p in parts[1::2]], [b"A" * 2025, b"B" * 2025])
        # Each application's line on standard output names the message.
        self.assertEqual(done.stdout.decode().splitlines(),
                         [m["Message-ID"] + "\t" + os.path.basename(p).decode() for p in paths])

    def test_an_application_mailed_is_never_mailed_again(self):
        # The mailer's state says it was mailed: neither the mailer run on
        # it again nor the mark of it as owed that a run killed after
        # sendmail took the message leaves behind (in the state, or in the
        # inbox's .unmailed of an earlier version) mails it a second time.
        status, m = self.mail(b"Zed-join.qrv")
        self.assertEqual((status, m["Subject"]), (0, "quorvane application: Zed-join.qrv"))
        with open(self.path + b".txt") as f:
            self.assertIn("\nmailed: ", f.read())
        state = os.path.join(self.dir, ".quorvane-mail", "owed")
        legacy = os.path.join(self.inbox, ".unmailed")
        os.remove(os.path.join(self.dir, "message"))
        for again, mark in (([self.path], None), (["--owed", self.inbox], state), (["--owed", self.inbox], legacy)):
            with self.subTest(again=again, mark=mark):
                if mark:
                    os.makedirs(mark, exist_ok=True)
                    open(os.path.join(mark.encode(), os.path.basename(self.path)), "w").close()
                done = subprocess.run([MAILER, *again], env=self.env, stdin=subprocess.DEVNULL)
                self.assertEqual(done.returncode, 0)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "message")), "mailed twice")
                self.assertEqual([f for f in os.listdir(state) if not f.startswith(".")], [], "nothing is owed")
                self.assertFalse(os.path.exists(legacy))

    def test_mail_that_keeps_failing_is_tried_again_less_often(self):
        # At once after the first failure, then after five minutes, ten...:
        # a run before its time passes it over; once it is due, it is tried.
        with open(self.sendmail, "w") as f:
            f.write("#!/bin/sh\ncat > /dev/null\necho >> \"$(dirname \"$0\")/tries\"\nexit 75\n")
        tries = os.path.join(self.dir, "tries")

        def count():
            with open(tries) as f:
                return len(f.read())
        status, _ = self.mail(b"Zed-join.qrv")
        self.assertEqual((status, count()), (1, 1))
        owed = ["--owed", self.inbox]
        for expected in (2, 2):
            subprocess.run([MAILER, *owed], env=self.env, stdin=subprocess.DEVNULL)
            self.assertEqual(count(), expected)
        retry = os.path.join(self.dir, ".quorvane-mail", "owed", "." + os.path.basename(self.path).decode() + ".retry")
        with open(retry) as f:
            failed, due = (int(n) for n in f.read().split())
        self.assertEqual(failed, 2)
        self.assertAlmostEqual(due - time.time(), 300, delta=30)
        with open(retry, "w") as f:
            f.write(f"{failed} 0\n")
        subprocess.run([MAILER, *owed], env=self.env, stdin=subprocess.DEVNULL)
        self.assertEqual(count(), 3, "tried once it is due")

    def test_the_recipients_are_arguments_and_never_options(self):
        cases = [("group@quorvane.test", ["group@quorvane.test"]),
                 (" a@quorvane.test ,b@quorvane.test,", ["a@quorvane.test", "b@quorvane.test"]),
                 ("group@quorvane.test\nBcc: evil@example.org", None),
                 ("-oQ/tmp/x", None),
                 ("a@quorvane.test, -f", None),
                 ("", None)]
        for to, recipients in cases:
            with self.subTest(to=to):
                status, m = self.mail(b"Zed-join.qrv", to=to)
                if recipients is None:
                    self.assertEqual((status, m), (1, None), "nothing is sent")
                    continue
                self.assertEqual(status, 0)
                with open(os.path.join(self.dir, "args")) as f:
                    self.assertEqual(f.read().split("\n")[:-1],
                                     ["-oi", "-f", "apply@host.quorvane.test", "--"] + recipients)
                self.assertEqual(m["To"], ", ".join(recipients))


    def test_what_reaches_the_log_is_one_printable_line(self):
        # A name with a line break of its own, and a sendmail that refuses
        # with lines, an escape sequence and a C1 control written in UTF-8:
        # each is logged as one printable line.
        with open(self.sendmail, "w") as f:
            f.write("#!/bin/sh\ncat > /dev/null\nprintf 'refused\\n\\033[2J\\302\\233for now\\n'\nexit 75\n")
        logger = os.path.join(self.dir, "logger")
        with open(logger, "w") as f:
            f.write('#!/bin/sh\nfor line; do :; done\nprintf "%s\\0" "$line" >> "$(dirname "$0")/log"\n')
        os.chmod(logger, 0o755)
        status, m = self.mail(b"a\nb-join.qrv", search=self.dir + ":/usr/bin:/bin")
        self.assertEqual(status, 1)
        with open(os.path.join(self.dir, "log")) as f:
            lines = f.read().split("\0")[:-1]
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].isprintable(), lines)
        self.assertIn("ab-join.qrv (status 75): refused[2Jfor now", lines[0])

    def test_sendmail_is_given_the_limit_the_host_sets_else_a_minute(self):
        # timeout as the mailer runs it: its signal's delay and the grace
        # before SIGKILL, then sendmail.
        with open(os.path.join(self.dir, "timeout"), "w") as f:
            f.write('#!/bin/sh\necho "$1 $2 $3 $4" > "$(dirname "$0")/limit"\nshift 4\nexec "$@"\n')
        os.chmod(os.path.join(self.dir, "timeout"), 0o755)
        cases = [(None, "55"), ("6", "1"), ("0600", "595"), ("9999", "9994"),
                 ("5", "55"), ("10000", "55"), ("", "55"), ("-k 1 1", "55"), ("6 rm", "55")]
        for setting, term_after in cases:
            with self.subTest(setting=setting):
                env = {} if setting is None else {"QUORVANE_SENDMAIL_TIMEOUT": setting}
                status, m = self.mail(b"Zed-join.qrv", search=self.dir + ":/usr/bin:/bin", **env)
                self.assertEqual(status, 0)
                with open(os.path.join(self.dir, "limit")) as f:
                    self.assertEqual(f.read(), "--foreground -k 5 " + term_after + "\n")


class MailFixture(unittest.TestCase):
    """The group's server and a host's null client relaying to it."""

    @classmethod
    def setUpClass(cls):
        reason = skip_reason()
        if reason:
            raise unittest.SkipTest(reason)
        cls.scratch = tempfile.mkdtemp(prefix="qv-mail-")
        port, cls.relay_port = mta.free_port(), mta.free_port()
        cls.group = mta.Postfix(cls.scratch, "group", listen=f"127.0.0.1:{port}", maildir=True)
        cls.relay = mta.Postfix(cls.scratch, "relay", listen=f"127.0.0.1:{cls.relay_port}",
                                relay=f"[127.0.0.1]:{port}")
        try:
            cls.group.start()
            cls.relay.start()
        except Exception:
            mta.remove(cls.scratch, cls.relay, cls.group)
            raise

    @classmethod
    def tearDownClass(cls):
        mta.remove(cls.scratch, cls.relay, cls.group)

    def setUp(self):
        self.before = len(self.group.messages())
        self.host = Host(tempfile.mkdtemp(dir=self.scratch), self.relay.sendmail)

    def new_messages(self, count, timeout=30):
        return self.group.wait_messages(self.before + count, timeout)[self.before:]

    def assertMailedOnce(self, application, messages):
        record = self.host.record(application)
        self.assertEqual(record.count("\nmailed: "), 1, record)
        self.assertIn("\nmailed: ", record)
        ids = [m["Message-ID"] for m in messages]
        self.assertEqual(len(ids), len(set(ids)), "no message twice")
        self.assertEqual(self.host.owed(), [])


class Mailing(MailFixture):
    def test_a_visits_applications_reach_the_group_once_in_one_message_readable_with_their_files(self):
        # The visitor's address carries a line of its own: it must stay text.
        screen = self.host.visit([("Zoé", "é░ x"), ("Bo", "second")],
                                 QUORVANE_PEER="198.51.100.7\nBcc: evil@example.org")
        self.assertIn("Mailed to the group: Bo-join.qrv, Zoé-join.qrv.", screen.replace("\n", ""))
        applications = self.host.applications()
        self.assertEqual(len(applications), 2, applications)
        messages = self.new_messages(1)
        time.sleep(1)
        self.assertEqual(len(self.group.messages()), self.before + 1, "one message for the visit")
        m = messages[0]
        self.assertEqual(m["Subject"], "quorvane applications: Bo-join.qrv, Zoé-join.qrv")
        self.assertEqual(m["To"], mta.GROUP_ADDRESS)
        self.assertEqual(m["From"], "apply@host.quorvane.test")
        self.assertTrue(m["Date"] and m["Message-ID"])
        self.assertIsNone(m["Bcc"])
        self.assertEqual(m["Auto-Submitted"], "auto-generated")
        parts = list(m.iter_parts())
        # A text part and the file for each application, in the order of their names.
        self.assertEqual([p.get_content_type() for p in parts], ["text/plain", "application/octet-stream"] * 2)
        self.assertEqual([parts[1].get_filename(), parts[3].get_filename()], ["Bo-join.qrv", "Zoé-join.qrv"])
        for text_part in (parts[0], parts[2]):
            self.assertNotIn("\r", text_part.get_content())
        text = parts[2].get_content()
        for application, (text_part, file_part) in zip(applications, ((parts[0], parts[1]), (parts[2], parts[3]))):
            with open(os.path.join(self.host.inbox, application), "rb") as f:
                self.assertEqual(file_part.get_content(), f.read())
            self.assertIn("inbox file: " + application, text_part.get_content())
        inbox_name = [a for a in applications if a.endswith("Zoé-join.qrv")][0]
        with open(os.path.join(self.host.inbox, inbox_name), "rb") as f:
            application = f.read()
        # First the screen as a person reads it: each row's code page 437
        # glyphs (7Fh the house) in UTF-8, its trailing blanks trimmed.
        rows = application.decode("cp437").replace("\x7f", "\u2302").split("\r\n")[:-1]
        self.assertTrue(text.startswith("".join(row.rstrip(" ") + "\n" for row in rows) + "\n"), text)
        self.assertIn("[Zoé\u00b7", text)
        self.assertIn("[é░ x\u00b7", text)
        self.assertIn("address: 198.51.100.7Bcc: evil@example.org", text)
        self.assertIn("terminal: xterm-256color", text)
        for application in applications:
            self.assertMailedOnce(application, messages)
            self.assertIn(" as " + m["Message-ID"] + "\n", self.host.record(application))

        # A later visit mails nothing again.
        self.host.visit()
        time.sleep(2)
        self.assertEqual(len(self.group.messages()), self.before + 1)

    def test_a_relay_that_is_down_takes_it_and_delivers_once_it_is_back(self):
        self.group.stop()
        try:
            screen = self.host.visit([("Zed", "while the relay is down")])
            self.assertIn("Mailed to the group: Zed-join.qrv.", screen)
            deadline = time.monotonic() + 10
            while not self.relay.queued() and time.monotonic() < deadline:
                time.sleep(0.2)
            self.assertEqual(len(self.relay.queued()), 1, "kept in the host's queue")
            self.assertEqual(len(self.group.messages()), self.before)
        finally:
            self.group.start()
        # The relay tries again by itself; on a loaded machine its queue
        # manager may put that off past any bound (seen: a message left
        # "still being delivered" for over a minute), and the message then
        # reaches the next test. It is asked again until it is delivered.
        deadline = time.monotonic() + 60
        while len(self.group.messages()) < self.before + 1 and time.monotonic() < deadline:
            self.relay.flush()
            self.group.wait_messages(self.before + 1, 5)
        messages = self.new_messages(1, timeout=1)
        self.assertEqual(len(messages), 1, self.relay.log_text()[-2000:])
        self.assertIn("while the relay is down", messages[0].get_body(("plain",)).get_content())
        self.host.visit()
        time.sleep(3)
        self.assertEqual(len(self.group.messages()), self.before + 1, "nothing twice")
        self.assertMailedOnce(self.host.applications()[0], messages)


MSMTPRC = """account default
host 127.0.0.1
port {port}
tls off
from apply@web1.quorvane.test
syslog LOG_MAIL
"""


class WebGateway(MailFixture):
    """quorvane-web behind a trusted proxy, mailing through msmtp to the host's
    Postfix on loopback, as a sandboxed gateway service does."""

    def test_a_web_visitors_application_is_mailed_with_the_address_the_proxy_saw(self):
        if not gateway.GATEWAY or not os.path.exists("/usr/bin/msmtp"):
            self.skipTest("no gateway built, or msmtp not installed")
        gw = gateway.Gateway("--trusted-proxy", "127.0.0.1", env={
            "QUORVANE_MAIL_TO": mta.GROUP_ADDRESS, "QUORVANE_MAIL_FROM": "apply@web1.quorvane.test",
            "QUORVANE_SENDMAIL": "/usr/bin/msmtp"})
        try:
            rc = os.path.join(gw.home, ".msmtprc")
            with open(rc, "w") as f:
                f.write(MSMTPRC.format(port=self.relay_port))
            os.chmod(rc, 0o600)
            v = gateway.Visitor(gw, headers=["X-Forwarded-For: 198.51.100.23"])
            fill_join_form(v, "Web", "from a browser é░")
            quit_program(v)
            self.assertTrue(v.wait_closed(20), v.text())
            self.assertIn("Mailed to the group: Web-join.qrv.", v.text())
            messages = self.new_messages(1)
            self.assertEqual(len(messages), 1, self.relay.log_text()[-2000:])
            self.assertEqual(messages[0]["From"], "apply@web1.quorvane.test")
            text = messages[0].get_body(("plain",)).get_content()
            self.assertIn("from a browser é░", text)
            self.assertIn("address: 198.51.100.23\n", text)
        finally:
            gw.stop()


# A stand-in for sendmail that does what the file "mode" beside it says:
# fail (status 75, EX_TEMPFAIL), hang (takes the message, then never ends,
# deaf to SIGTERM),
# slow (hands the first part of it to the host's real sendmail, then stops
# in the middle), or hand it all to the host's real sendmail.
STAND_IN = """#!/bin/sh
here=$(dirname "$0")
mode=$(cat "$here/mode")
echo $$ >> "$here/pids"
case $mode in
  fail) cat > /dev/null; exit 75 ;;
  hang) trap '' TERM; cat > /dev/null; exec sleep 600 ;;
  slow) {{ head -c 1500; exec sleep 600; }} | {real} "$@" ;;
  *) exec {real} "$@" ;;
esac
"""


class StandInFixture(MailFixture):
    """The host's sendmail replaced by the stand-in, whose mode a test sets."""

    def stand_in(self):
        directory = tempfile.mkdtemp(dir=self.scratch)
        path = os.path.join(directory, "sendmail")
        with open(path, "w") as f:
            f.write(STAND_IN.format(real=self.relay.sendmail))
        os.chmod(path, 0o755)
        self.host.env["QUORVANE_SENDMAIL"] = path
        return directory

    def set_mode(self, directory, mode):
        with open(os.path.join(directory, "mode"), "w") as f:
            f.write(mode)

    def alive(self, directory):
        try:
            with open(os.path.join(directory, "pids")) as f:
                pids = [int(p) for p in f.read().split()]
        except OSError:
            return []
        out = []
        for pid in pids:
            try:
                with open(f"/proc/{pid}/stat") as f:
                    if f.read().split(") ")[1][0] != "Z":
                        out.append(pid)
            except OSError:
                pass
        return out

    def apply_until_sendmail_runs(self, directory, alias, answer):
        """A visit applies and leaves; returns it once the stand-in runs."""
        v = PtyVisit(self.host.env)
        fill_join_form(v, alias, answer)
        v.send("x")
        quit_program(v)
        deadline = time.monotonic() + 20
        while not self.alive(directory) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(self.alive(directory), v.text())
        return v

    def check_owed_then_mailed_once(self, directory, alias):
        applications = self.host.applications()
        self.assertEqual(len(applications), 1, applications)
        self.assertNotIn("mailed: ", self.host.record(applications[0]))
        self.assertEqual(self.host.owed(), applications)
        time.sleep(1)
        self.assertEqual(len(self.group.messages()), self.before, "nothing reached the group")
        self.assertEqual(self.alive(directory), [], "no sendmail left running")

        self.set_mode(directory, "real")
        screen = self.host.visit()
        self.assertIn("No application was saved", screen)
        messages = self.new_messages(1)
        self.assertEqual(len(messages), 1)
        self.assertEqual(messages[0]["Subject"], f"quorvane application: {alias}-join.qrv")
        self.host.visit()
        time.sleep(2)
        self.assertEqual(len(self.group.messages()), self.before + 1, "never twice")
        self.assertMailedOnce(applications[0], messages)


class FailingSendmail(StandInFixture):
    def test_a_sendmail_that_fails_leaves_it_for_the_next_visit(self):
        directory = self.stand_in()
        self.set_mode(directory, "fail")
        screen = self.host.visit([("Fay", "first try fails")])
        self.assertIn("Your application Fay-join.qrv reached the group.", screen)
        self.assertIn("To be mailed to the group later: Fay-join.qrv.", screen)
        self.check_owed_then_mailed_once(directory, "Fay")

    def test_a_visit_killed_while_sendmail_runs_leaves_it_for_the_next_visit(self):
        directory = self.stand_in()
        self.set_mode(directory, "slow")
        v = self.apply_until_sendmail_runs(directory, "Kim", "killed mid-message")
        time.sleep(0.5)  # the real sendmail has the first part of the message
        v.kill_group()  # as a gateway ends a visit that outlives its hang-up
        deadline = time.monotonic() + 5
        while self.alive(directory) and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(2)
        self.assertEqual(self.relay.queued(), [], "the real sendmail queued nothing of the part it had")
        self.check_owed_then_mailed_once(directory, "Kim")


class HangingSendmail(StandInFixture):
    LIMIT = 6  # seconds; the hosts' default is 60

    def test_a_sendmail_that_hangs_is_stopped_at_the_limit(self):
        directory = self.stand_in()
        self.set_mode(directory, "hang")
        self.host.env["QUORVANE_SENDMAIL_TIMEOUT"] = str(self.LIMIT)
        v = self.apply_until_sendmail_runs(directory, "Hal", "sendmail hangs")
        started = time.monotonic()
        while self.alive(directory) and time.monotonic() < started + self.LIMIT + 20:
            time.sleep(0.05)
        lived = time.monotonic() - started
        # SIGTERM 5 seconds before the limit did not stop it; SIGKILL at the limit did.
        self.assertGreater(lived, self.LIMIT - 1)
        self.assertLess(lived, self.LIMIT + 3)
        v.wait_exit()
        self.assertIn("To be mailed to the group later: Hal-join.qrv.", v.text())
        self.check_owed_then_mailed_once(directory, "Hal")


if __name__ == "__main__":
    unittest.main()
