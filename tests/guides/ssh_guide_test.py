"""docs/ssh.md taken word for word on fresh Debian 12 roots, on each of its
ways: without systemd (a chroot, the guide's `sysv` blocks) and with it (a
root booted with its own systemd, the `systemd` blocks). Every command
block of steps 1 to 6 and 9 as the guide gives it, the visitor's commands
of step 8 typed in a pseudo-terminal (ssh_host.py). Checked: before step 6
a visitor with the key of step 4 applies and one without is refused;
after it (sshd read its configuration again as the way says), anyone
applies; each application is in the inbox, and a member reads it with
step 9's command. With systemd, the visit runs in the account's slice,
with the limits of step 3 on it.
"""
import re
import unittest

import guide
import ssh_host
from ssh_host import MEMBER, SshHost


@unittest.skipIf(guide.available() or not ssh_host.SOURCE or not ssh_host.BUILD,
                 guide.available() or "QV_SOURCE, QV_BUILD unset")
class SshGuide(unittest.TestCase):

    def test_without_systemd(self):
        root = guide.Root("bookworm", "ssh-guide")
        self.addCleanup(root.remove)
        self.take_the_guide(SshHost(root))

    def test_with_systemd(self):
        root = guide.BootedRoot("bookworm", "ssh-systemd")
        self.addCleanup(root.remove)
        host = SshHost(root)

        def in_the_slice(visit):
            uid = root.output(["id", "-u", "apply"]).strip()
            unit, limits, kernel = host.visit_slice()
            self.assertEqual(unit, "user-%s.slice" % uid)
            self.assertEqual((limits["MemoryMax"], limits["TasksMax"]), (str(1 << 30), "1000"), limits)
            for line in kernel.split():
                self.assertIn(line.rsplit(":", 1)[1], (str(1 << 30), "1000"), kernel)

        self.take_the_guide(host, in_the_slice)
        self.assertEqual(root.output(["systemctl", "is-active", "ssh"]).strip(), "active")

    def take_the_guide(self, host, during_keyed_visit=None):
        root = host.root
        host.set_up()
        for part in ("visits", "inbox"):
            self.assertEqual(root.output(["findmnt", "-n", "-o", "FSTYPE", "/srv/quorvane/" + part]).strip(), "ext4")

        keyed = host.visitor(1)
        if during_keyed_visit:
            during_keyed_visit(keyed)
        host.apply(1, "Keyed", keyed)
        self.assertEqual(len(host.inbox()), 1)
        # Without the key, sshd asks for a password the account does not have.
        refused = host.visitor(0)
        self.assertNotIn("I think quorvane", refused.text())
        self.assertRegex(refused.text(), "password:|denied")
        refused.end()

        host.operator(("6",))
        host.apply(0, "Anyone")
        applications = host.inbox()
        self.assertEqual(len(applications), 2, applications)

        # Step 9, as the member (who logged in again since step 2).
        read = [b for b in host.blocks if b.section == "9" and b.route == "member"][0].text
        example = re.search(r"/srv/quorvane/inbox/(\S+\.qrv)", read).group(1)
        for application in applications:
            text = root.output(["runuser", "-u", MEMBER, "--", "/bin/sh", "-e", "-c",
                                read.replace(example, application)])
            self.assertRegex(text, "Keyed|Anyone")


if __name__ == "__main__":
    unittest.main()
