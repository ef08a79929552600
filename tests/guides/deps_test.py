"""README's word on what the set-up adds to a machine, and how it goes
again, taken on a fresh Debian 12 root: tools/install-deps run installs
what the program needs, and tools/install-deps remove leaves the root's
packages as they were before.
"""
import os
import shutil
import unittest

import guide

SOURCE = os.environ.get("QV_SOURCE", "")


@unittest.skipIf(guide.available() or not SOURCE, guide.available() or "QV_SOURCE unset")
class SetUp(unittest.TestCase):

    def test_what_install_deps_adds_remove_takes_away(self):
        root = guide.Root("bookworm", "deps")
        self.addCleanup(root.remove)
        os.makedirs(root.file("/root/tools"))
        shutil.copy(os.path.join(SOURCE, "tools", "install-deps"), root.file("/root/tools/install-deps"))
        installed = "dpkg-query -W -f='${binary:Package} ${Status}\\n' | grep ' installed$' | sort"
        before = root.run(installed)
        root.run("tools/install-deps run", network=True)
        during = root.run(installed)
        self.assertIn("libncurses-dev", during)
        self.assertIn("g++", during)
        root.run("tools/install-deps remove", network=True)
        self.assertEqual(root.run(installed), before)
        self.assertFalse(os.path.exists(root.file("/var/lib/quorvane-tests")))


if __name__ == "__main__":
    unittest.main()
