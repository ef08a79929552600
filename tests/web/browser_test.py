"""A visitor with nothing but a browser: Debian's headless Chromium loads the
page from a quorvane-web on loopback. On a desktop window the start screen is
read back from the page's terminal (and kept as a screenshot in QV_ARTEFACTS),
the visitor applies with keys (F1 and Esc included) and the application is in
the inbox with its record, the page saying so under the terminal. In the
emulation of a phone (touch, device pixel ratio 2), upright and sideways, a
visitor applies by touch and the soft keyboard alone; over window sizes from
320x480 and pixel ratios 1 to 3 the whole terminal is in the window and its
canvas shows pixel for pixel. The terminal's text is in the accessibility
tree, and the page logs no error.
"""
import os
import re
import shutil
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from gateway import Gateway, Proxy, form_label, menu_line, row, step_keys, version

ARTEFACTS = os.environ.get("QV_ARTEFACTS", tempfile.gettempdir())


def browser_keys(step):
    """The keys of a step as the browser is told to press them."""
    return [{"Up": Keys.ARROW_UP, "Down": Keys.ARROW_DOWN, "Enter": Keys.ENTER}[k] for k in step_keys(step)]


def find_chromium():
    for name in (os.environ.get("QV_CHROMIUM", ""), "chromium", "chromium-browser"):
        path = name and shutil.which(name)
        if path:
            return path
    return None


def find_driver():
    for name in (os.environ.get("QV_CHROMEDRIVER", ""), "chromedriver"):
        path = name and (shutil.which(name) or (os.path.exists(name) and name))
        if path:
            return path
    return shutil.which("chromedriver", path="/usr/bin:/usr/lib/chromium")


def chromium_options(profile, window="1280,800"):
    options = webdriver.ChromeOptions()
    options.binary_location = find_chromium()
    for arg in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + profile, "--window-size=" + window):
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return options


class Page(unittest.TestCase):
    """One Chromium for the class; helpers that read the page's terminal."""

    @classmethod
    def setUpClass(cls):
        chromium, driver = find_chromium(), find_driver()
        if not chromium or not driver:
            raise unittest.SkipTest("chromium and chromium-driver are not installed")
        cls.profile = tempfile.mkdtemp(prefix="qv-chromium-")
        cls.driver = webdriver.Chrome(service=Service(driver), options=chromium_options(cls.profile))

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)

    # The one complaint a test may expect of the browser.
    expected_problem = None

    def tearDown(self):
        problems = [e["message"] for e in self.driver.get_log("browser") if e["level"] == "SEVERE"
                    and not (self.expected_problem and self.expected_problem in e["message"])]
        self.gw.stop()
        self.assertEqual(problems, [])

    def cdp(self, command, **params):
        return self.driver.execute_cdp_cmd(command, params)

    def screen(self):
        return self.driver.execute_script(
            "const b = window.quorvaneTerminal.buffer.active; const rows = [];"
            "for (let y = 0; y < 25; y++) rows.push(b.getLine(y).translateToString(true));"
            "return rows;")

    def wait_screen(self, text, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(text in row for row in self.screen()):
                return True
            time.sleep(0.05)
        return False

    def status(self):
        return self.driver.find_element("id", "status").text

    def wait_status(self, text, timeout=30):
        deadline = time.monotonic() + timeout
        while text not in self.status() and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.status()

    def keys(self, *keys):
        ActionChains(self.driver).send_keys(*keys).perform()

    def rect(self, selector):
        return self.driver.execute_script(
            "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
            "return {left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height};",
            selector)

    def button(self, name):
        return "#keys button[aria-label='%s']" % name

    def record_data(self):
        """From now on, what the terminal sends is kept in window.sent."""
        self.driver.execute_script("window.sent = []; window.quorvaneTerminal.onData((d) => window.sent.push(d));")

    def sent(self):
        return self.driver.execute_script("const s = window.sent.join(''); window.sent = []; return s;")

    def delivered(self, alias, age):
        """The closing line names the application, which is in the inbox
        with the answers and its record."""
        line = self.wait_status("reached the group")
        self.assertRegex(line, r"^Your application reached the group: \S+-%s-join\.qrv\. "
                               r"Reload the page to start again\.$" % alias)
        name = line.split(": ")[1].split(". ")[0]
        self.assertIn(name, self.gw.inbox_files())
        with open(os.path.join(self.gw.inbox, name), "rb") as f:
            data = f.read()
        self.assertEqual(len(data), 2025)
        self.assertIn(alias.encode(), data)
        self.assertIn(age.encode(), data)
        with open(os.path.join(self.gw.inbox, name + ".txt")) as f:
            self.assertIn("address: 127.0.0.1", f.read())


class Browser(Page):
    def setUp(self):
        self.gw = Gateway("--max-visitors", "1")

    def test_a_visitor_applies_from_the_browser(self):
        d = self.driver
        d.get(self.gw.url("/"))
        self.assertTrue(self.wait_screen("version " + version()), self.screen())
        rows = self.screen()
        self.assertIn("quorvane application generator", rows[row("title")])
        self.assertIn(menu_line(), rows[row("<menu:join>")])
        self.assertEqual(len(rows), 25)
        size = d.execute_script("return [window.quorvaneTerminal.cols, window.quorvaneTerminal.rows]")
        self.assertEqual(size, [80, 25])
        # The terminal fills the window as far as 80x25 allows.
        box = d.execute_script("const r = document.querySelector('.xterm-screen').getBoundingClientRect();"
                               "return [r.width, r.height, window.innerWidth, window.innerHeight];")
        self.assertLessEqual(box[0], box[2])
        self.assertLessEqual(box[1], box[3])
        self.assertGreater(max(box[0] / box[2], box[1] / box[3]), 0.8, box)
        # Blocks without gaps: no dark pixel down the middle of the full blocks
        # at column 14 of rows 1 and 2, nor along row 1's "████" (columns 14..17).
        self.assertEqual(rows[0][13:17], "████")
        self.assertEqual(rows[1][12:14], "██")
        dark = d.execute_script(
            "const t = window.quorvaneTerminal; const cell = t._core._renderService.dimensions.device.cell;"
            "const g = document.querySelector('.xterm-text-layer').getContext('2d');"
            "const strips = [g.getImageData(Math.floor(13.5 * cell.width), 0, 1, 2 * cell.height),"
            "                g.getImageData(13 * cell.width, Math.floor(cell.height / 2), 4 * cell.width, 1)];"
            "let dark = 0;"
            "for (const s of strips) for (let i = 0; i < s.data.length; i += 4)"
            "  if (s.data[i] + s.data[i + 1] + s.data[i + 2] < 30) dark++;"
            "return dark;")
        self.assertEqual(dark, 0)
        os.makedirs(ARTEFACTS, exist_ok=True)
        d.save_screenshot(os.path.join(ARTEFACTS, "web-start-screen.png"))
        # The exact VGA colours: join's menu line highlighted in light cyan, the
        # next light blue, on black.
        self.keys(*browser_keys("<menu:join>"))
        column = rows[row("<menu:join>")].index("I think")
        vga = [[0x55FFFF, 0x000000], [0x5555FF, 0x000000]]
        deadline = time.monotonic() + 5
        while True:
            colours = self.driver.execute_script(
                "const b = window.quorvaneTerminal.buffer.active; const out = [];"
                "for (const y of arguments[1]) { const c = b.getLine(y).getCell(arguments[0]);"
                "  out.push([c.isFgRGB() ? c.getFgColor() : -1, c.isBgRGB() ? c.getBgColor() : -1]); }"
                "return out;", column, [row("<menu:join>"), row("<menu:dist>")])
            if colours == vga or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertEqual(colours, vga)

        # While the visit runs, the line under the terminal names the keys.
        for key in ("Enter", "Esc", "F1"):
            self.assertIn(key, self.status())
        self.keys(Keys.F1)
        self.assertTrue(self.wait_screen("kestrel@quorvane.example"), self.screen())
        self.keys(Keys.ESCAPE)
        self.assertTrue(self.wait_screen(menu_line()), self.screen())
        self.keys(*browser_keys("<open:join>"))
        self.assertTrue(self.wait_screen(form_label()), self.screen())
        self.keys("Zed", Keys.ENTER, "22", *browser_keys("<line:last>"), Keys.ENTER)
        self.assertTrue(self.wait_screen("Saving file: Zed-join.qrv!"), self.screen())
        d.save_screenshot(os.path.join(ARTEFACTS, "web-saved.png"))
        self.keys("x")
        self.assertTrue(self.wait_screen(menu_line()), self.screen())
        self.keys(Keys.ESCAPE)
        self.assertTrue(self.wait_screen("Quorvane 1997"), self.screen())
        self.keys("x")
        self.delivered("Zed", "22")
        d.save_screenshot(os.path.join(ARTEFACTS, "web-ended.png"))

    def test_a_paste_longer_than_a_message_goes_in_pieces(self):
        # 10,000 characters at once, more than the gateway takes in one
        # message (--max-message): the page sends them in pieces.
        self.driver.get(self.gw.url("/"))
        self.assertTrue(self.wait_screen(menu_line()), self.screen())
        self.keys(*browser_keys("<open:join>"))
        self.assertTrue(self.wait_screen(form_label()), self.screen())
        self.driver.execute_script("window.quorvaneTerminal.paste('x'.repeat(10000));")
        self.assertTrue(self.wait_screen("xxxxxxxx"), self.screen())
        self.keys(Keys.ESCAPE)
        self.assertTrue(self.wait_screen(menu_line()), self.screen())
        self.assertIn("Enter", self.status())
        self.assertIsNone(self.gw.wait_log(r"over \d+ bytes", 0))

    def test_a_visitor_beyond_the_cap_is_told_so_under_the_terminal(self):
        from gateway import Visitor
        first = Visitor(self.gw)
        self.assertTrue(first.wait_for(menu_line()))
        # Refused before it is a WebSocket, which the browser reports.
        self.expected_problem = "Error during WebSocket handshake: Unexpected response code: 503"
        self.driver.get(self.gw.url("/"))
        self.assertEqual(self.wait_status("full"), "The gateway is full: 1 visitor is applying at once. "
                                        "Please try again in a few minutes. Reload the page to start again.")
        first.close()

    def test_the_terminal_its_line_and_its_keys_reach_assistive_technology(self):
        self.driver.get(self.gw.url("/"))
        self.assertTrue(self.wait_screen(menu_line()), self.screen())
        self.driver.find_element("id", "keys-toggle").click()
        deadline = time.monotonic() + 5
        while True:
            nodes = self.cdp("Accessibility.getFullAXTree")["nodes"]
            names = [str(n.get("name", {}).get("value", "")) for n in nodes]
            if any(menu_line() in n for n in names):
                break
            self.assertLess(time.monotonic(), deadline, "the terminal's text is not in the accessibility tree")
            time.sleep(0.1)

        def role(node):
            return node.get("role", {}).get("value")

        def live(node):
            return {p["name"]: p["value"]["value"] for p in node.get("properties", [])}.get("live")

        status = [n for n in nodes if role(n) == "status"]
        self.assertEqual(len(status), 1)
        self.assertEqual(live(status[0]), "polite")
        buttons = {n["name"]["value"] for n in nodes if role(n) == "button"}
        self.assertLessEqual({"Esc", "F1", "Up", "Down", "Enter", "Backspace"}, buttons)

    def heard(self, text, timeout=10):
        """What the page last told a screen reader, once it holds text."""
        deadline = time.monotonic() + timeout
        said = ""
        while time.monotonic() < deadline:
            said = self.driver.execute_script("return document.getElementById('announce').textContent")
            if text in said:
                break
            time.sleep(0.05)
        return said

    def test_a_screen_reader_hears_the_line_chosen_the_field_and_the_panels(self):
        d = self.driver
        d.get(self.gw.url("/"))
        self.assertTrue(self.wait_screen("I think quorvane"), self.screen())
        def panel_text(name):  # the text of a row between the panel's borders
            return re.search(r"▌([^▌▐]*)▐", self.screen()[row(name)]).group(1)
        menu = [panel_text("<menu:%s>" % kind).strip() for kind in ("join", "dist", "want", "roster", "closing")]
        self.assertEqual(self.heard(", 1 of 5"), menu[0] + ", 1 of 5")
        self.keys(Keys.ARROW_DOWN)
        self.assertEqual(self.heard(", 2 of 5"), menu[1] + ", 2 of 5")
        self.keys(Keys.ARROW_UP)
        self.assertEqual(self.heard(", 1 of 5"), menu[0] + ", 1 of 5")
        # The terminal's own live region stays silent: the page speaks.
        self.assertEqual(d.execute_script(
            "return document.querySelector('.xterm-accessibility .live-region').getAttribute('aria-live')"), "off")
        self.keys(*browser_keys("<open:join>"))
        self.assertTrue(self.wait_screen("age and dob"), self.screen())
        label = lambda line: panel_text(line).split(":")[0].strip()
        self.assertEqual(self.heard("1 of 11"), label("<line:1>") + ", 1 of 11, empty")
        self.keys("Zed", Keys.ENTER)
        self.assertEqual(self.heard("2 of 11"), label("<line:2>") + ", 2 of 11, empty")
        self.assertEqual(label("<line:2>"), "age and dob")
        self.keys(Keys.ARROW_UP)
        self.assertEqual(self.heard("1 of 11"), label("<line:1>") + ", 1 of 11, Zed")
        # The key row's Enter leaves nothing typed before in the text area.
        d.find_element("id", "keys-toggle").click()
        ActionChains(d).click(d.find_element("css selector", self.button("Down"))).perform()
        self.keys("22")
        ActionChains(d).click(d.find_element("css selector", self.button("Enter"))).perform()
        self.assertEqual(d.execute_script("return window.quorvaneTerminal.textarea.value"), "")
        self.keys(*browser_keys("<line:last>"), Keys.ENTER)
        self.assertIn("Saving file: Zed-join.qrv!", self.heard("Saving file"))
        self.keys("x", Keys.F1)
        self.assertTrue(self.wait_screen("kestrel@quorvane.example"), self.screen())
        about = self.heard("kestrel@")
        self.assertIn("ansi mirthe", about)
        self.assertIn("code kestrel", about)
        self.keys(Keys.ESCAPE)
        self.assertEqual(self.heard(", 1 of 5"), menu[0] + ", 1 of 5")
        self.keys(*browser_keys("<menu:roster>"))
        self.assertEqual(self.heard(", 4 of 5"), menu[3] + ", 4 of 5")
        self.keys(Keys.ENTER)
        # Each member with the skills the roster highlights, no others.
        roster = self.heard("mirthe:")
        self.assertIn("mirthe: ans, asc. kestrel: code.", roster)
        self.assertIn("ivy: none", roster)

    def test_the_page_says_why_the_gateway_ended_the_visit(self):
        # Limits of a few seconds: on a loaded machine they may end the visit
        # before its first screen is drawn, so the visit is known to have
        # started by the gateway's log, and the page's line is what counts.
        for options, line in ((("--idle", "3"), "The session ended after 3 seconds without a key. "),
                              (("--max-session", "3"), "The session ended: a visit may last 3 seconds at most. "),
                              ((), "The server is shutting down. ")):
            with self.subTest(line=line):
                self.gw.stop()
                self.gw = Gateway(*options)
                self.driver.get(self.gw.url("/"))
                self.assertTrue(self.gw.wait_log(r"session 1 from \S+ started"), self.gw.log)
                if not options:
                    self.assertTrue(self.wait_screen(menu_line()), self.screen())
                    self.gw.process.terminate()
                self.assertRegex(self.wait_status("Reload"),
                                 "^" + re.escape(line) + r"The visit has ended; .*\. Reload the page to start again\.$")
                self.assertEqual(self.driver.execute_script(
                    "return [...document.querySelectorAll('#keys button')].filter((b) => !b.disabled).length"), 0)


class OnScreenKeys(Page):
    """The row of keys on a desktop, against a visit that only listens."""

    def setUp(self):
        self.gw = Gateway(visit_script="exec cat > /dev/null\n")

    def test_each_key_sends_what_the_keyboard_sends_and_keeps_the_focus(self):
        d = self.driver
        d.get(self.gw.url("/"))
        self.wait_status("Enter")
        toggle = d.find_element("id", "keys-toggle")
        self.assertFalse(d.find_element("css selector", self.button("Esc")).is_displayed())
        toggle.click()
        self.assertEqual(toggle.get_attribute("aria-expanded"), "true")
        self.record_data()
        for mode in ("\x1b[?1l", "\x1b[?1h"):  # the cursor keys' normal and application modes
            d.execute_async_script("window.quorvaneTerminal.write(arguments[0], arguments[1]);", mode)
            for name, key in (("Esc", Keys.ESCAPE), ("F1", Keys.F1), ("Up", Keys.ARROW_UP),
                              ("Down", Keys.ARROW_DOWN), ("Enter", Keys.ENTER), ("Backspace", Keys.BACKSPACE)):
                with self.subTest(mode=mode, key=name):
                    self.keys(key)
                    typed = self.sent()
                    self.assertTrue(typed)
                    ActionChains(d).click(d.find_element("css selector", self.button(name))).perform()
                    self.assertEqual(self.sent(), typed)
        self.assertEqual(self.driver.execute_script("return window.quorvaneTerminal.modes.applicationCursorKeysMode"),
                         True)
        self.assertEqual(d.execute_script("return document.activeElement === window.quorvaneTerminal.textarea"), True)
        toggle.click()
        self.assertFalse(d.find_element("css selector", self.button("Esc")).is_displayed())

    def test_the_browser_acts_on_no_key_that_the_terminal_sends(self):
        d = self.driver
        d.get(self.gw.url("/"))
        self.wait_status("Enter")
        # Each keydown kept as it starts, read once its handling is over.
        d.execute_script("window.kept = []; window.addEventListener('keydown', (e) => window.kept.push(e), true);")
        self.record_data()
        keys = (Keys.F1, Keys.TAB, Keys.ESCAPE, Keys.ENTER, Keys.BACKSPACE, Keys.ARROW_UP, Keys.HOME, Keys.F5)
        self.keys(*keys)
        self.assertEqual(d.execute_script("return window.kept.map((e) => [e.key, e.defaultPrevented])"),
                         [[k, True] for k in ("F1", "Tab", "Escape", "Enter", "Backspace", "ArrowUp", "Home", "F5")])
        self.assertIn("\x1bOP", self.sent())
        self.assertEqual(d.execute_script("return document.activeElement === window.quorvaneTerminal.textarea"), True)

    def test_a_connection_lost_is_told_under_the_terminal(self):
        self.driver.get(self.gw.url("/"))
        self.wait_status("Enter")
        self.gw.process.kill()  # no closing line, no close frame
        self.gw.process.wait()
        self.assertEqual(self.wait_status("Reload"),
                         "The connection to the server was lost. Reload the page to start again.")
        self.assertEqual(self.driver.execute_script(
            "return [...document.querySelectorAll('#keys button')].filter((b) => !b.disabled).length"), 0)


class Resume(Page):
    """A visit that outlives its connection, through a relay that stands for
    the network: cut, frozen, or the page itself frozen."""

    def setUp(self):
        self.gw = Gateway(grace=None)
        self.proxy = Proxy(self.gw)

    def tearDown(self):
        self.proxy.close()
        # A try to come back while the network is away fails, and Chromium
        # logs each such try.
        problems = [e["message"] for e in self.driver.get_log("browser")
                    if e["level"] == "SEVERE" and "WebSocket connection to" not in e["message"]]
        self.gw.stop()
        self.assertEqual(problems, [])

    def half_fill(self):
        self.driver.get(self.proxy.url("/"))
        self.assertTrue(self.wait_screen(menu_line()), self.screen())
        self.keys(*browser_keys("<open:join>"))
        self.assertTrue(self.wait_screen(form_label()), self.screen())
        self.keys("Zed", Keys.ENTER, "2")
        self.assertTrue(self.wait_screen("[2"), self.screen())
        return self.screen()

    def finish(self, screen, rest="2"):
        """Back on the same form: the rest typed, saved, and delivered."""
        deadline = time.monotonic() + 30
        while self.screen() != screen and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.screen(), screen)
        self.assertEqual(self.driver.execute_script("return window.quorvaneTerminal.options.disableStdin"), False)
        self.keys(*rest, *browser_keys("<line:last>"), Keys.ENTER)
        self.assertTrue(self.wait_screen("Saving file: Zed-join.qrv!"), self.screen())
        self.keys("x")
        self.assertTrue(self.wait_screen(menu_line()), self.screen())
        self.keys(Keys.ESCAPE)
        self.assertTrue(self.wait_screen("Quorvane 1997"), self.screen())
        self.keys("x")
        self.delivered("Zed", "22")
        self.assertIsNone(self.driver.execute_script("return sessionStorage.getItem('quorvane-visit')"))

    def test_a_page_whose_network_goes_comes_back_to_its_form(self):
        screen = self.half_fill()
        self.proxy.freeze()
        # Typed before the page knows: into a connection that is gone.
        self.keys("2")
        line = self.wait_status("Connection lost", 40)
        self.assertRegex(line, r"^Connection lost: reconnecting\. Your form is kept for 10 minutes "
                               r"\((10:00|9:[0-5][0-9]) left\)\.$")
        self.assertNotIn("Reload", line)
        self.assertEqual(self.driver.execute_script("return window.quorvaneTerminal.options.disableStdin"), True)
        self.assertTrue(self.gw.wait_log(r"session 1: connection lost", 40))
        self.proxy.cut()
        self.proxy.thaw()
        self.assertTrue(self.gw.wait_log(r"session 1: its page came back", 30))
        self.assertEqual(self.wait_status("Connected again", 10),
                         "Connected again. What was typed as the connection was lost went through now.")
        # The key went once: the rest of the screen as it was.
        field = row("<line:2>")
        self.assertTrue(self.wait_screen("[22\u00b7"), self.screen())
        screen[field] = self.screen()[field]
        self.assertIn("[22\u00b7", screen[field])
        os.makedirs(ARTEFACTS, exist_ok=True)
        self.driver.save_screenshot(os.path.join(ARTEFACTS, "web-resumed.png"))
        self.finish(screen, rest="")

    def test_a_frozen_page_comes_back_to_its_form(self):
        # A phone put away: its page frozen, its network gone. (Frozen
        # alone, headless Chromium still answers the gateway's pings.)
        screen = self.half_fill()
        self.cdp("Page.setWebLifecycleState", state="frozen")
        self.proxy.freeze()
        try:
            self.assertTrue(self.gw.wait_log(r"session 1: connection lost", 40))
        finally:
            self.cdp("Page.setWebLifecycleState", state="active")
            self.proxy.thaw()
        self.assertTrue(self.gw.wait_log(r"session 1: its page came back", 30))
        self.finish(screen)

    def test_a_page_kept_for_the_way_back_comes_back_to_its_form(self):
        # Left for another page, the browser keeping this one for its Back
        # button: hidden, not closed, so its visit waits for it.
        screen = self.half_fill()
        self.driver.execute_script("window.dispatchEvent(new PageTransitionEvent('pagehide', {persisted: true}))")
        self.assertTrue(self.gw.wait_log(r"session 1: connection lost", 40))
        self.driver.execute_script("window.dispatchEvent(new PageTransitionEvent('pageshow', {persisted: true}))")
        self.assertTrue(self.gw.wait_log(r"session 1: its page came back", 30))
        self.finish(screen)

    def test_a_second_tab_with_the_token_takes_the_visit_over(self):
        screen = self.half_fill()
        first = self.driver.current_window_handle
        kept = self.driver.execute_script("return sessionStorage.getItem('quorvane-visit')")
        self.assertRegex(kept, r"^[0-9a-f]{32} 600$")
        self.driver.switch_to.new_window("tab")
        self.cdp("Page.addScriptToEvaluateOnNewDocument",
                 source="sessionStorage.setItem('quorvane-visit', %r)" % kept)
        self.driver.get(self.proxy.url("/"))
        deadline = time.monotonic() + 10
        while self.screen() != screen and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.screen(), screen)
        self.assertTrue(self.gw.wait_log(r"session 1: taken over"))
        second = self.driver.current_window_handle
        self.driver.switch_to.window(first)
        self.assertEqual(self.wait_status("another tab"), "This visit is now open in another tab or window.")
        self.driver.switch_to.window(second)
        self.driver.close()
        self.driver.switch_to.window(first)
        self.assertTrue(self.gw.wait_log(r"session 1 from .* ended", 10))


# Compares the page's text layer with a screenshot of the device pixels from
# (x0, y0) on: the share of sampled pixels that differ, at the best of the
# placements within a device pixel of where the layer's box says it is.
SAME_PIXELS = """
const [png, x0, y0, done] = arguments;
const layer = document.querySelector('.xterm-text-layer');
const box = layer.getBoundingClientRect();
const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
createImageBitmap(new Blob([bytes], {type: 'image/png'})).then((bitmap) => {
  const g = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
  g.drawImage(bitmap, 0, 0);
  const shot = g.getImageData(0, 0, bitmap.width, bitmap.height).data;
  const drawn = layer.getContext('2d').getImageData(0, 0, layer.width, layer.height).data;
  const left = Math.round(box.left * devicePixelRatio) - x0, top = Math.round(box.top * devicePixelRatio) - y0;
  let best = 1;
  for (let dy = -1; dy <= 1; dy++) for (let dx = -1; dx <= 1; dx++) {
    let differ = 0, n = 0;
    for (let y = 0; y < layer.height; y += 4) for (let x = 0; x < layer.width; x += 4) {
      const sx = x + left + dx, sy = y + top + dy;
      if (sx < 0 || sy < 0 || sx >= bitmap.width || sy >= bitmap.height) { differ++; n++; continue; }
      const a = (sy * bitmap.width + sx) * 4, b = (y * layer.width + x) * 4;
      n++;
      if (Math.abs(shot[a] - drawn[b]) + Math.abs(shot[a + 1] - drawn[b + 1]) + Math.abs(shot[a + 2] - drawn[b + 2]) > 24)
        differ++;
    }
    best = Math.min(best, differ / n);
  }
  done(best);
});
"""


class Phone(Page):
    """Chromium's emulation of a phone: touch, a device pixel ratio, no keys."""

    def setUp(self):
        self.gw = Gateway("--max-visitors", "8", "--max-per-address", "8")

    def emulate(self, width, height, ratio):
        self.cdp("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=ratio,
                 mobile=True)
        self.cdp("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=5)

    def tap(self, selector):
        r = self.rect(selector)
        point = {"x": r["left"] + r["width"] / 2, "y": r["top"] + r["height"] / 2}
        self.cdp("Input.dispatchTouchEvent", type="touchStart", touchPoints=[point])
        self.cdp("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])

    def compose(self, word):
        """Types word as an Android keyboard does: a composition that grows
        letter by letter behind key code 229, then committed."""
        unidentified = {"windowsVirtualKeyCode": 229, "key": "Unidentified"}
        for n in range(1, len(word) + 1):
            self.cdp("Input.dispatchKeyEvent", type="rawKeyDown", **unidentified)
            self.cdp("Input.imeSetComposition", text=word[:n], selectionStart=n, selectionEnd=n)
            self.cdp("Input.dispatchKeyEvent", type="keyUp", **unidentified)
        self.cdp("Input.insertText", text=word)

    def overlaps(self, a, b):
        return a["left"] < b["right"] and b["left"] < a["right"] and a["top"] < b["bottom"] and b["top"] < a["bottom"]



class PhoneVisit(Phone):
    def test_a_visitor_applies_by_touch_alone(self):
        d = self.driver
        for width, height, shot in ((390, 844, "web-phone-upright.png"), (844, 390, "web-phone-sideways.png"),
                                    (320, 480, "web-phone-small.png")):
            with self.subTest(size=(width, height)):
                self.emulate(width, height, 2)
                d.get(self.gw.url("/"))
                self.assertTrue(self.wait_screen(menu_line()), self.screen())
                # The keys are shown, in the window, clear of the terminal, at the
                # bottom when the phone is upright and beside it when sideways.
                terminal = self.rect(".xterm-screen")
                for name in ("Esc", "F1", "Up", "Down", "Enter", "Backspace"):
                    key = self.rect(self.button(name))
                    self.assertGreaterEqual(key["height"], 36)
                    self.assertFalse(self.overlaps(key, terminal), (name, key, terminal))
                    self.assertTrue(0 <= key["left"] and key["right"] <= width and 0 <= key["top"]
                                    and key["bottom"] <= height, (name, key))
                    if width < height:
                        self.assertGreater(key["top"], height * 0.8, (name, key))
                    else:
                        self.assertGreater(key["left"], terminal["right"], (name, key))
                d.execute_script("document.activeElement.blur()")
                # The soft keyboard comes up with the terminal's focus, and comes
                # back after it was put away: a tap gives the focus again.
                d.execute_script("window.refocused = 0; window.quorvaneTerminal.textarea.addEventListener("
                                 "'focus', () => window.refocused++);")
                for taps in (1, 2):
                    self.tap(".xterm-screen")
                    self.assertEqual(d.execute_script(
                        "return document.activeElement === window.quorvaneTerminal.textarea && window.refocused"),
                        taps)
                for key in step_keys("<open:join>"):
                    self.tap(self.button(key))
                self.assertTrue(self.wait_screen(form_label()), self.screen())
                self.compose("Zed")
                self.tap(self.button("Enter"))
                self.cdp("Input.insertText", text="22")  # a word from the keyboard's suggestions
                for key in step_keys("<line:last>") + ["Enter"]:
                    self.tap(self.button(key))
                self.assertTrue(self.wait_screen("Saving file: Zed-join.qrv!"), self.screen())
                d.save_screenshot(os.path.join(ARTEFACTS, shot))
                self.tap(self.button("Backspace"))
                self.assertTrue(self.wait_screen(menu_line()), self.screen())
                self.tap(self.button("Esc"))
                self.assertTrue(self.wait_screen("Quorvane 1997"), self.screen())
                self.assertEqual(d.execute_script(
                    "return document.activeElement === window.quorvaneTerminal.textarea"), True)
                self.tap(self.button("F1"))
                self.delivered("Zed", "22")



# The part of the window a phone's keyboard leaves, in CSS pixels, and the
# screen's size as the phone is held.
KEYBOARD_UP = (((320, 230), (320, 568)), ((360, 350), (360, 740)), ((390, 504), (390, 844)),
               ((412, 575), (412, 915)), ((640, 170), (640, 360)), ((844, 190), (844, 390)),
               ((915, 212), (915, 412)))

# With the keyboard up: the box of each key, the height of a line, and the
# cursor's cell and the stage, in CSS pixels.
KEYBOARD_LAYOUT = """
const t = window.quorvaneTerminal, screen = document.querySelector('.xterm-screen').getBoundingClientRect();
const box = (r) => ({left: r.left, top: r.top, right: r.right, bottom: r.bottom});
const line = screen.height / t.rows, cell = screen.width / t.cols;
const b = t.buffer.active;
return {keys: [...document.querySelectorAll('#keys button')].map((k) => [k.getAttribute('aria-label'),
                                                                         box(k.getBoundingClientRect())]),
        line: line,
        cursor: {left: screen.left + b.cursorX * cell, top: screen.top + b.cursorY * line,
                 right: screen.left + (b.cursorX + 1) * cell, bottom: screen.top + (b.cursorY + 1) * line},
        stage: box(document.getElementById('stage').getBoundingClientRect()),
        keyboardUp: document.body.classList.contains('keyboard-up')};
"""


class KeyboardUp(Phone):
    def test_with_the_keyboard_up_the_keys_and_the_line_edited_are_in_sight(self):
        d = self.driver
        for (width, height), (screen_width, screen_height) in KEYBOARD_UP:
            with self.subTest(size=(width, height)):
                self.cdp("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=2,
                         mobile=True, screenWidth=screen_width, screenHeight=screen_height)
                self.cdp("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=5)
                d.get(self.gw.url("/"))
                self.assertTrue(self.wait_screen("I think quorvane"), self.screen())
                for key in step_keys("<open:join>"):
                    self.tap(self.button(key))
                self.assertTrue(self.wait_screen("age and dob"), self.screen())
                self.cdp("Input.insertText", text="Zed")
                self.tap(self.button("Enter"))
                self.assertTrue(self.wait_screen_row("<line:1>", "Zed"), self.screen())
                layout = self.settled_layout()
                for name, key in layout["keys"]:
                    self.assertTrue(0 <= key["left"] and key["right"] <= width and 0 <= key["top"]
                                    and key["bottom"] <= height, (name, key))
                self.assertGreaterEqual(layout["line"], 9, layout)
                cursor, stage = layout["cursor"], layout["stage"]
                self.assertTrue(stage["left"] <= cursor["left"] and cursor["right"] <= stage["right"]
                                and stage["top"] <= cursor["top"] and cursor["bottom"] <= stage["bottom"], layout)
                self.assertTrue(layout["keyboardUp"], layout)
                print("keyboard up %dx%d: line %.2f px, keys in sight" % (width, height, layout["line"]))
                d.save_screenshot(os.path.join(ARTEFACTS, "web-keyboard-%dx%d.png" % (width, height)))

    def wait_screen_row(self, name, text, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.screen()[row(name)]:
                return True
            time.sleep(0.05)
        return False

    def settled_layout(self, timeout=5):
        deadline = time.monotonic() + timeout
        last = None
        while True:
            layout = self.driver.execute_script(KEYBOARD_LAYOUT)
            if layout == last or time.monotonic() > deadline:
                return layout
            last = layout
            time.sleep(0.2)


class PhoneSizes(Phone):
    def test_the_whole_terminal_is_in_the_window_and_drawn_pixel_for_pixel(self):
        d = self.driver
        phones = ((320, 480), (480, 320), (390, 844), (844, 390))
        for ratio, sizes in ((1, phones + ((1024, 768), (1280, 800))), (1.5, phones + ((1280, 800),)),
                             (2, phones + ((1024, 768),)), (2.625, phones), (3, phones)):
            # A page learns of a new ratio alone only on a real device: each
            # ratio is a fresh load, each size a resize of it.
            self.emulate(*sizes[0], ratio)
            d.get(self.gw.url("/"))
            self.assertTrue(self.wait_screen(menu_line()), self.screen())
            for width, height in sizes:
                with self.subTest(size=(width, height), ratio=ratio):
                    self.emulate(width, height, ratio)
                    self.assertEqual(d.execute_script("return [innerWidth, innerHeight, devicePixelRatio]"),
                                     [width, height, ratio])
                    layout = self.settled()
                    terminal, room = layout["terminal"], layout["room"]
                    self.assertTrue(0 <= terminal["left"] and terminal["right"] <= room["right"]
                                    and 0 <= terminal["top"] and terminal["bottom"] <= room["bottom"],
                                    layout)
                    self.assertGreater(max(terminal["width"] / room["width"], terminal["height"] / room["height"]),
                                       0.8, layout)
                    self.assertLessEqual(layout["hint"][0], layout["hint"][1], "the hint takes more than a line")
                    # One pixel of the canvas for each device pixel, within the
                    # half pixel that a box's CSS size cannot say.
                    for canvas in layout["canvases"]:
                        self.assertLess(abs(canvas[0] - canvas[2] * ratio), 1, layout)
                        self.assertLess(abs(canvas[1] - canvas[3] * ratio), 1, layout)
                    # The shot starts and ends on device pixels, so that none is resampled.
                    x0, y0 = (max(0, round(terminal[side] * ratio) - 4) for side in ("left", "top"))
                    x1 = min(width * ratio, round(terminal["right"] * ratio) + 4)
                    y1 = min(height * ratio, round(terminal["bottom"] * ratio) + 4)
                    png = self.cdp("Page.captureScreenshot", format="png", clip={
                        "x": x0 / ratio, "y": y0 / ratio, "width": (x1 - x0) / ratio, "height": (y1 - y0) / ratio,
                        "scale": 1})["data"]
                    self.assertLess(d.execute_async_script(SAME_PIXELS, png, x0, y0), 0.005)

    def settled(self, timeout=5):
        """The layout once the page has fitted the terminal to the window:
        the terminal's box, the room it has and each canvas's size."""
        time.sleep(0.2)  # the page fits the terminal a moment after a resize
        deadline = time.monotonic() + timeout
        last = None
        while True:
            layout = self.driver.execute_script(
                "const box = (e) => { const r = e.getBoundingClientRect();"
                "  return {left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height}; };"
                "return {terminal: box(document.querySelector('.xterm-screen')),"
                "        room: box(document.getElementById('stage')),"
                "        hint: [document.getElementById('status').clientHeight,"
                "               parseFloat(getComputedStyle(document.getElementById('status')).lineHeight)],"
                "        canvases: [...document.querySelectorAll('.xterm-screen canvas')].map((c) =>"
                "          [c.width, c.height, c.getBoundingClientRect().width, c.getBoundingClientRect().height])};")
            if layout == last or time.monotonic() > deadline:
                return layout
            last = layout
            time.sleep(0.1)


if __name__ == "__main__":
    unittest.main()
