"""docs/mail.md taken word for word on fresh Debian 12 roots, on each of its
ways: without systemd (chroots, the guide's `sysv` blocks) and with it
(roots booted with their own systemd, the `systemd` blocks). The group's
mailbox (its step 1) on a root of its own; two hosts offering the program
over ssh (docs/ssh.md's steps 1 to 5, ssh_host.py), one with Postfix as a
null client and one with exim4 as a smarthost client (step 2), each with
the mail settings of step 3; and a host offering it on the web
(docs/web.md's steps 1 and 2) with the Postfix null client and msmtp of
step 4. Each host reaches the group's server over a wire of its own and
finds it by a line of its /etc/hosts, as a host without the group's name
in the DNS would. A visitor applies on each host and is told it was
mailed: each application arrives once in the group's Maildir, with its
file attached, and mutt as step 1 runs it lists them all.
"""
import concurrent.futures
import email
import email.policy
import os
import time
import unittest

import guide
import ssh_host
import web_guide_test
from gateway import Visitor, fill_join_form, quit_program
from ssh_host import SshHost, Terminal

# The hosts: how visitors reach each (ssh or the web), its way of step 2
# (the blocks of the route, then those of the route on the machine's way,
# postfix-sysv or postfix-systemd), and the service that init would
# start, on the way without systemd, where the block's own restart was
# held back while packages were installed.
HOSTS = (("Postfix", "ssh", "postfix", None),
         ("Exim", "ssh", "exim4", "exim4"),
         ("Web", "web", "postfix", None))


class Loopback:
    """The gateway on its host's loopback, where a visitor there reaches it."""
    host, port, socket_path = "127.0.0.1", 8080, None

    def url(self, path="/"):
        return "http://127.0.0.1:8080" + path

    def origin(self):
        return "http://127.0.0.1:8080"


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
        # A build without the gateway has no web host to set up.
        hosts = [h for h in HOSTS if h[1] == "ssh" or ssh_host.DEBS
                 or os.path.exists(os.path.join(ssh_host.BUILD, "web", "quorvane-web"))]
        blocks = guide.blocks(os.path.join(ssh_host.SOURCE, "docs", "mail.md"))
        # The roots are made and set up side by side: most of the
        # time goes to fetching packages.
        roots = parallel([lambda name=name: kind("bookworm", name)
                          for name in [name + "-guide"] + [name + "-" + h[0].lower() for h in hosts]])
        for root in roots:
            self.addCleanup(root.remove)
        server, roots = roots[0], roots[1:]
        for n, root in enumerate(roots):
            theirs, mine = "192.0.2.%d" % (4 * n + 1), "192.0.2.%d" % (4 * n + 2)
            server.link(root, theirs, mine)
            with open(root.file("/etc/hosts"), "a") as table:
                table.write("%s mail.quorvane.example\n" % theirs)

        def set_up_server():
            for block in guide.route(blocks, ("1",), (way,)):
                server.take(block.text)

        def set_up_host(root, visitors, route, service):
            if visitors == "ssh":
                host = SshHost(root)
                host.set_up()
                take = host.take
            else:
                # The gateway from this build as docs/web.md's steps 1 and
                # 2 install and start it.
                ssh_host.put_build(root)
                web = guide.blocks(os.path.join(ssh_host.SOURCE, "docs", "web.md"))
                for block in guide.route(web, ("1", "2"), (way,) if ssh_host.DEBS else ("source", way)):
                    web_guide_test.take(root, block)
                host, take = root, lambda block: root.take(block.text)
            for block in guide.route(blocks, ("2",), (route, route + "-" + way)):
                take(block)
            if service and way == "sysv":
                root.run("service %s restart" % service)
            for block in guide.route(blocks, ("3" if visitors == "ssh" else "4",), (way,)):
                take(block)
            return host

        done = parallel([set_up_server] + [lambda root=root, h=h: set_up_host(root, *h[1:])
                                           for root, h in zip(roots, hosts)])
        for host, (alias, visitors, _, _) in zip(done[1:], hosts):
            last = host.apply(1, alias) if visitors == "ssh" else self.apply_on_the_web(host, alias)
            self.assertIn("Mailed to the group", last)

        arrived = self.wait_for_messages(server, len(hosts))
        self.assertEqual(sorted(m["Subject"].split(": ")[1].split("-")[0] for m in arrived),
                         sorted(h[0][:3] for h in hosts))
        for message in arrived:
            self.assertTrue(any(part.get_filename() for part in message.iter_attachments()))

        # The member reads the mailbox with step 1's mutt.
        read = [b for b in blocks if b.section == "1" and b.route == "member"][0].text.strip()
        mutt = Terminal(server.command(["/bin/sh", "-c", "exec " + read]))
        self.addCleanup(mutt.end)
        self.assertTrue(mutt.wait_for("Msgs:%d" % len(hosts)), mutt.text())
        self.assertIn("quorvane application", mutt.text())

    def apply_on_the_web(self, root, alias):
        """A visitor on the web host's page saves a join form with alias
        and leaves; the last screen."""
        self.assertTrue(root.wait_listening(8080), "the gateway does not listen")

        def visit():
            visitor = Visitor(Loopback(), timeout=60)
            fill_join_form(visitor, alias, "guide")
            quit_program(visitor)
            self.assertTrue(visitor.wait_closed(60), visitor.text())
            self.assertTrue(visitor.line.startswith("Your application reached the group: "), visitor.line)
            return visitor.text()
        return web_guide_test.in_namespace(root.netns, visit)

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
