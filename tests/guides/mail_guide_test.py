"""docs/mail.md taken word for word on fresh Debian 12 roots, on each of its
ways: without systemd (chroots, the guide's `sysv` blocks) and with it
(roots booted with their own systemd, the `systemd` blocks). The group's
mailbox (its step 1) on a root of its own; two hosts offering the program over ssh (docs/ssh.md's steps 1 to
5, ssh_host.py), one with Postfix as a null client and one with exim4 as a
smarthost client (step 2), each with the mail settings of step 3. Each host
reaches the group's server over a wire of its own and finds it by a line
of its /etc/hosts, as a host without the group's name in the DNS would. A
visitor applies on each host: each application arrives once in the
group's Maildir, with its file attached, and mutt as step 1 runs it lists
them both.
"""
import concurrent.futures
import email
import email.policy
import os
import time
import unittest

import guide
import ssh_host
from ssh_host import SshHost, Terminal

# The host's ways of step 2 (the blocks of the route, then those of the
# route on the machine's way, postfix-sysv or postfix-systemd), with the
# service that init would start, on the way without systemd, where the
# block's own restart was held back while packages were installed.
HOSTS = (("Postfix", "postfix", None),
         ("Exim", "exim4", "exim4"))


def parallel(calls):
    """What each call returns, the calls run at once; the first error raised."""
    with concurrent.futures.ThreadPoolExecutor(len(calls)) as pool:
        return [future.result() for future in [pool.submit(call) for call in calls]]


@unittest.skipIf(guide.available() or not ssh_host.SOURCE or not ssh_host.BUILD,
                 guide.available() or "QV_SOURCE, QV_BUILD unset")
class MailGuide(unittest.TestCase):

    def test_without_systemd(self):
        self.take_the_guide(guide.Root, "sysv", "mail")

    def test_with_systemd(self):
        self.take_the_guide(guide.BootedRoot, "systemd", "mailsd")

    def take_the_guide(self, kind, way, name):
        blocks = guide.blocks(os.path.join(ssh_host.SOURCE, "docs", "mail.md"))
        # The three roots are made and set up side by side: most of the
        # time goes to fetching packages.
        roots = parallel([lambda name=name: kind("bookworm", name)
                          for name in [name + "-guide"] + [name + "-" + a.lower() for a, _, _ in HOSTS]])
        for root in roots:
            self.addCleanup(root.remove)
        server, hosts = roots[0], roots[1:]
        for n, root in enumerate(hosts):
            theirs, mine = "192.0.2.%d" % (4 * n + 1), "192.0.2.%d" % (4 * n + 2)
            server.link(root, theirs, mine)
            with open(root.file("/etc/hosts"), "a") as table:
                table.write("%s mail.quorvane.example\n" % theirs)

        def set_up_server():
            for block in guide.route(blocks, ("1",), (way,)):
                server.take(block.text)

        def set_up_host(root, route, service):
            host = SshHost(root)
            host.set_up()
            for block in guide.route(blocks, ("2",), (route, route + "-" + way)):
                host.take(block)
            if service and way == "sysv":
                root.run("service %s restart" % service)
            for block in guide.route(blocks, ("3",), (way,)):
                host.take(block)
            return host

        done = parallel([set_up_server] + [lambda root=root, h=h: set_up_host(root, h[1], h[2])
                                           for root, h in zip(hosts, HOSTS)])
        for host, (alias, _, _) in zip(done[1:], HOSTS):
            self.assertIn("Mailed to the group", host.apply(1, alias))

        arrived = self.wait_for_messages(server, len(HOSTS))
        self.assertEqual(sorted(m["Subject"].split(": ")[1].split("-")[0] for m in arrived),
                         sorted(alias[:3] for alias, _, _ in HOSTS))
        for message in arrived:
            self.assertTrue(any(part.get_filename() for part in message.iter_attachments()))

        # The member reads the mailbox with step 1's mutt.
        read = [b for b in blocks if b.section == "1" and b.route == "member"][0].text.strip()
        mutt = Terminal(server.command(["/bin/sh", "-c", "exec " + read]))
        self.addCleanup(mutt.end)
        self.assertTrue(mutt.wait_for("Msgs:%d" % len(HOSTS)), mutt.text())
        self.assertIn("quorvane application", mutt.text())

    def wait_for_messages(self, server, count, timeout=120):
        """The messages in the group's Maildir once there are count."""
        new = server.file("/srv/quorvane/mail/group/new")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            names = os.listdir(new) if os.path.isdir(new) else []
            if len(names) >= count:
                break
            time.sleep(0.2)
        messages = []
        for name in sorted(os.listdir(new)):
            with open(os.path.join(new, name), "rb") as f:
                messages.append(email.message_from_binary_file(f, policy=email.policy.default))
        self.assertEqual(len(messages), count, [m["Subject"] for m in messages])
        return messages


if __name__ == "__main__":
    unittest.main()
