"""docs/ssh.md taken word for word on a fresh Debian 12 root, on the way of
a machine without systemd: every command block of its steps 1 to 6 and 9
as the guide gives it, the visitor's commands of step 8 typed in a
pseudo-terminal (ssh_host.py). Checked: before step 6 a visitor with the
key of step 4 applies and one without is refused; after it, anyone
applies; each application is in the inbox, and a member reads it with
step 9's command.
"""
import re
import unittest

import guide
import ssh_host
from ssh_host import MEMBER, SshHost


@unittest.skipIf(guide.available() or not ssh_host.SOURCE or not ssh_host.BUILD,
                 guide.available() or "QV_SOURCE, QV_BUILD unset")
class SshGuide(unittest.TestCase):

    def test_the_guide_word_for_word(self):
        root = guide.Root("bookworm", "ssh-guide")
        self.addCleanup(root.remove)
        host = SshHost(root)
        host.set_up()

        host.apply(1, "Keyed")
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
