"""What the gateway kept is not lost: an application kept for later (the
inbox away) and another whose mail is owed (sendmail failing) reach the
group once the gateway starts again, and mail owed goes out within the
sweep's period with no further visit; each once. And a web visitor's
address has its hour's budget of applications, as over ssh.
"""
import os
import shutil
import tempfile
import time
import unittest

from gateway import Gateway, Visitor, fill_join_form, form_label, keys, menu_line, quit_program

SENDMAIL = """#!/bin/sh
[ ! -e "$(dirname "$0")/fail" ] || exit 75
cat > /dev/null
echo sent >> "$(dirname "$0")/sent"
"""


class Host:
    """A gateway host's home, visits, inbox and mail, kept across gateways."""

    def __init__(self, test):
        self.dir = tempfile.mkdtemp(prefix="qv-sweep-")
        test.addCleanup(shutil.rmtree, self.dir, True)
        self.home, self.visits, self.inbox, self.mail = (os.path.join(self.dir, n)
                                                         for n in ("home", "visits", "inbox", "mail"))
        for d in (self.home, self.mail):
            os.makedirs(d)
        with open(os.path.join(self.mail, "sendmail"), "w") as f:
            f.write(SENDMAIL)
        os.chmod(os.path.join(self.mail, "sendmail"), 0o755)
        self.env = {"HOME": self.home, "QUORVANE_MAIL_TO": "group@quorvane.test",
                    "QUORVANE_MAIL_FROM": "apply@web.quorvane.test",
                    "QUORVANE_SENDMAIL": os.path.join(self.mail, "sendmail")}

    def gateway(self, **env):
        return Gateway(env={**self.env, **env}, visits=self.visits, inbox=self.inbox)

    def failing(self, fails):
        path = os.path.join(self.mail, "fail")
        if fails:
            open(path, "w").close()
        elif os.path.exists(path):
            os.remove(path)

    def sent(self):
        try:
            with open(os.path.join(self.mail, "sent")) as f:
                return len(f.read().split())
        except OSError:
            return 0

    def wait_sent(self, count, timeout=30):
        deadline = time.monotonic() + timeout
        while self.sent() < count and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.sent()

    def applications(self):
        return sorted(f for f in os.listdir(self.inbox) if f.endswith(".qrv"))


def apply(gw, alias):
    v = Visitor(gw)
    fill_join_form(v, alias, "22")
    quit_program(v)
    assert v.wait_closed(), v.text()
    return v.line


class Sweep(unittest.TestCase):
    def test_a_restart_delivers_what_was_kept_and_mails_what_was_owed_once(self):
        host = Host(self)
        host.failing(True)
        gw = host.gateway()
        try:
            self.assertTrue(apply(gw, "Aaa").startswith("Your application reached the group: "))
            os.rename(host.inbox, host.inbox + ".away")
            with open(host.inbox, "w") as f:
                f.write("not a directory")
            line = apply(gw, "Bbb")
            self.assertIn("kept", line)
        finally:
            gw.stop()
        os.remove(host.inbox)
        os.rename(host.inbox + ".away", host.inbox)
        host.failing(False)
        self.assertEqual(host.sent(), 0)

        again = host.gateway()
        try:
            self.assertEqual(host.wait_sent(2), 2, "both reach the group as the gateway starts")
            deadline = time.monotonic() + 10
            while len(host.applications()) < 2 and time.monotonic() < deadline:
                time.sleep(0.05)
            apps = host.applications()
            self.assertEqual(sorted(a[26:] for a in apps), ["Aaa-join.qrv", "Bbb-join.qrv"], apps)
            self.assertEqual(again.wait_no_descendants(10), [])
        finally:
            again.stop()
        self.assertEqual(host.sent(), 2, "once each")

    def test_mail_owed_goes_out_within_the_sweeps_period_with_no_visit(self):
        host = Host(self)
        host.failing(True)
        gw = host.gateway(QUORVANE_SWEEP_SECONDS="1")
        try:
            apply(gw, "Aaa")
            self.assertEqual(host.sent(), 0)
            host.failing(False)
            self.assertEqual(host.wait_sent(1, timeout=20), 1)
            time.sleep(3)
            self.assertEqual(host.sent(), 1, "once")
        finally:
            gw.stop()


class Budget(unittest.TestCase):
    def test_an_address_past_its_hours_budget_is_refused_on_the_panel(self):
        host = Host(self)
        gw = host.gateway(QUORVANE_MAX_PER_HOUR="1")
        try:
            apply(gw, "Aaa")
            v = Visitor(gw)
            self.assertTrue(v.wait_for(menu_line()), v.text())
            # The budget is written as the program starts: a visitor takes longer.
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and not any(
                    os.path.exists(os.path.join(host.visits, d, ".budget")) for d in os.listdir(host.visits)):
                time.sleep(0.05)
            v.send(keys("<open:join>"))
            self.assertTrue(v.wait_for(form_label()), v.text())
            v.send("Bbb\r22" + keys("<line:last>") + "\r")
            self.assertTrue(v.wait_for("Cannot save Bbb-join.qrv: 1 an hour from one address"), v.text())
            v.send("x")
            self.assertTrue(v.wait_for("[Bbb"), "the answers are kept")
            v.send("\x1b")
            self.assertTrue(v.wait_for(menu_line()), v.text())
            v.send("\x1b")
            self.assertTrue(v.wait_for("Quorvane 1997"), v.text())
            v.send("x")
            self.assertTrue(v.wait_closed(), v.text())
            self.assertEqual([a[26:] for a in host.applications()], ["Aaa-join.qrv"])
        finally:
            gw.stop()


if __name__ == "__main__":
    unittest.main()
