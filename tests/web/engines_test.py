"""The page in each of the three engines a visitor may bring (Chromium,
Firefox, WebKit; see browsers.py): a visitor applies by keys in a desktop
window, and by the page's row of keys with typed text in a phone's window,
upright and sideways; a visit half filled comes back to its form when the
network (a relay of the test's own) comes back (in Chromium and Firefox);
the page logs no error. One class an engine, so that
ctest runs them side by side.
"""
import os
import re
import tempfile
import unittest

import browsers
from browsers import Key
from gateway import Gateway, Proxy, Visitor, step_keys

ARTEFACTS = os.environ.get("QV_ARTEFACTS", tempfile.gettempdir())


class Visit:
    """The tests each engine runs; the engine is the class's."""

    engine = None

    @classmethod
    def setUpClass(cls):
        why = browsers.available(cls.engine)
        if why:
            raise unittest.SkipTest(why)
        os.makedirs(ARTEFACTS, exist_ok=True)
        cls.browser = browsers.start(cls.engine)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()

    def setUp(self):
        self.gw = Gateway("--max-visitors", "4", "--max-per-address", "4")

    # What a browser may log of a WebSocket that the gateway refused.
    refused = re.compile(r"WebSocket|ws://")
    expect_refusal = False

    def tearDown(self):
        errors = [e for e in self.browser.errors() if not (self.expect_refusal and self.refused.search(e))]
        self.gw.stop()
        self.assertEqual(errors, [])

    def delivered(self, alias):
        line = self.browser.wait_status("Reload the page")
        self.assertRegex(line, r"^Your application reached the group: \S+-%s-join\.qrv\. "
                               r"Reload the page to start again\.$" % alias)
        self.assertIn(line.split(": ")[1].split(". ")[0], self.gw.inbox_files())

    def test_a_visitor_applies_by_keys(self):
        b = self.browser
        b.viewport(1280, 800)
        b.get(self.gw.url("/"))
        self.assertTrue(b.wait_screen("I think quorvane"), b.screen())
        b.keys(Key("F1"))
        self.assertTrue(b.wait_screen("kestrel@quorvane.example"), b.screen())
        b.keys(Key("Escape"))
        self.assertTrue(b.wait_screen("I think quorvane"), b.screen())
        b.keys(*map(Key, step_keys("<open:join>")))
        self.assertTrue(b.wait_screen("age and dob"), b.screen())
        b.keys("Zed", Key("Enter"), "22", *map(Key, step_keys("<line:last>")), Key("Enter"))
        self.assertTrue(b.wait_screen("Saving file: Zed-join.qrv!"), b.screen())
        b.screenshot(os.path.join(ARTEFACTS, "web-%s-desktop.png" % self.engine))
        b.keys("x")
        self.assertTrue(b.wait_screen("I think quorvane"), b.screen())
        b.keys(Key("Escape"))
        self.assertTrue(b.wait_screen("Quorvane 1997"), b.screen())
        b.keys("x")
        self.delivered("Zed")

    def test_a_visitor_applies_by_the_row_of_keys_in_a_phones_window(self):
        b = self.browser
        for width, height, alias in ((390, 844, "Ann"), (844, 390, "Bo")):
            with self.subTest(size=(width, height)):
                b.viewport(width, height, 2, mobile=True)
                b.get(self.gw.url("/"))
                self.assertTrue(b.wait_screen("I think quorvane"), b.screen())
                for key in step_keys("<open:join>"):
                    b.press(key)
                self.assertTrue(b.wait_screen("age and dob"), b.screen())
                b.keys(alias)
                b.press("Enter")
                b.keys("22")
                for key in step_keys("<line:last>") + ["Enter"]:
                    b.press(key)
                self.assertTrue(b.wait_screen("Saving file: %s-join.qrv!" % alias), b.screen())
                b.screenshot(os.path.join(ARTEFACTS, "web-%s-%dx%d.png" % (self.engine, width, height)))
                b.press("Backspace")
                self.assertTrue(b.wait_screen("I think quorvane"), b.screen())
                b.press("Esc")
                self.assertTrue(b.wait_screen("Quorvane 1997"), b.screen())
                b.press("F1")
                self.delivered(alias)

    def test_a_screen_reader_hears_the_menu_line_and_the_form_line_chosen(self):
        b = self.browser
        b.viewport(1280, 800)
        b.get(self.gw.url("/"))
        heard = lambda text: b.wait("const said = document.getElementById('announce').textContent;"
                                    "return said.includes(arguments[0]) && said;", text)
        self.assertTrue(heard(", 1 of 5"))
        b.keys(Key("Down"))
        self.assertRegex(heard(", 2 of 5"), r"^I seriously want .*!, 2 of 5$")
        b.keys(*map(Key, step_keys("<open:join>")))
        self.assertEqual(heard("1 of 11"), "your alias, 1 of 11, empty")
        b.keys("Zed", Key("Enter"))
        self.assertEqual(heard("2 of 11"), "age and dob, 2 of 11, empty")
        b.keys(Key("Up"))
        self.assertEqual(heard("1 of 11"), "your alias, 1 of 11, Zed")

    def test_a_visitor_beyond_the_cap_of_an_address_is_told_that_cap(self):
        self.gw.stop()
        self.gw = Gateway("--max-per-address", "2")
        held = [Visitor(self.gw) for _ in range(2)]
        for visitor in held:
            self.assertTrue(visitor.wait_for("I think quorvane"), visitor.text())
        self.expect_refusal = True
        self.browser.viewport(1280, 800)
        self.browser.get(self.gw.url("/"))
        self.assertEqual(self.browser.wait_status("Reload"), "Too many sessions from your address (2 at once). "
                         "Close one and try again. Reload the page to start again.")
        for visitor in held:
            visitor.close()

    def test_a_visit_comes_back_to_its_form_when_the_network_does(self):
        b = self.browser
        gw = Gateway(grace=None)
        proxy = Proxy(gw)
        try:
            b.viewport(1280, 800)
            b.get(proxy.url("/"))
            self.assertTrue(b.wait_screen("I think quorvane"), b.screen())
            b.keys(*map(Key, step_keys("<open:join>")))
            self.assertTrue(b.wait_screen("age and dob"), b.screen())
            b.keys("Zed", Key("Enter"), "2")
            self.assertTrue(b.wait_screen("[2"), b.screen())
            screen = b.screen()
            proxy.freeze()
            self.assertRegex(b.wait_status("Connection lost", 90),
                             r"^Connection lost: reconnecting\. Your form is kept for 10 minutes \(\d+:\d\d left\)\.$")
            self.assertTrue(gw.wait_log(r"session 1: connection lost", 90))
            proxy.cut()
            proxy.thaw()
            self.assertTrue(gw.wait_log(r"session 1: its page came back", 60))
            self.assertTrue(b.wait("return window.quorvaneTerminal.options.disableStdin === false", timeout=30))
            self.assertTrue(b.wait_screen_is(screen), "\n".join(b.screen()))
            b.keys("2", *map(Key, step_keys("<line:last>")), Key("Enter"))
            self.assertTrue(b.wait_screen("Saving file: Zed-join.qrv!"), b.screen())
            b.keys("x")
            self.assertTrue(b.wait_screen("I think quorvane"), b.screen())
            b.keys(Key("Escape"))
            self.assertTrue(b.wait_screen("Quorvane 1997"), b.screen())
            b.keys("x")
            line = b.wait_status("Reload the page")
            self.assertRegex(line, r"^Your application reached the group: \S+-Zed-join\.qrv\. ")
            self.assertIn(line.split(": ")[1].split(". ")[0], gw.inbox_files())
            # The tries to come back while the network was away failed; the
            # engine logs each.
            self.assertEqual([e for e in b.errors() if "/session" not in e], [])
        finally:
            proxy.close()
            gw.stop()


class Chromium(Visit, unittest.TestCase):
    engine = "chromium"


class Firefox(Visit, unittest.TestCase):
    engine = "firefox"


class WebKit(Visit, unittest.TestCase):
    engine = "webkit"

    # Under its driver, WebKitGTK's page now and then hangs while its network
    # is frozen, and the driver ends the session (and with it the class's
    # other tests): the page coming back is taken in Chromium and Firefox.
    @unittest.skip("WebKitGTK's page under its driver hangs now and then while its network is frozen")
    def test_a_visit_comes_back_to_its_form_when_the_network_does(self):
        pass

    def test_the_page_loads_without_an_error_in_the_console(self):
        # Its driver passes on no console message: MiniBrowser on its own
        # writes them out (a warning of a slow task is not an error), until the page's WebSocket has opened its visit.
        started = lambda: any(re.search(r"session \d+ from .* started", line) for line in self.gw.log)
        messages = browsers.webkit_console(self.gw.url("/"), started)
        self.assertTrue(started(), self.gw.log)
        self.assertEqual(messages, [])


if __name__ == "__main__":
    unittest.main()
