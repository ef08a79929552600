"""A visitor with nothing but a browser: Debian's headless Chromium loads the
page from a quorvane-web on loopback, the start screen is read back from the
page's terminal (and kept as a screenshot in QV_ARTEFACTS), the visitor
applies with keys (F1 and Esc included) and the application is in the
inbox with its record, the page saying so under the terminal.
"""
import os
import shutil
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from gateway import Gateway

ARTEFACTS = os.environ.get("QV_ARTEFACTS", tempfile.gettempdir())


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


class Browser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        chromium, driver = find_chromium(), find_driver()
        if not chromium or not driver:
            raise unittest.SkipTest("chromium and chromium-driver are not installed")
        cls.profile = tempfile.mkdtemp(prefix="qv-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for arg in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    "--user-data-dir=" + cls.profile, "--window-size=1280,800"):
            options.add_argument(arg)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        cls.driver = webdriver.Chrome(service=Service(driver), options=options)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def setUp(self):
        self.gw = Gateway("--max-visitors", "1")

    def tearDown(self):
        self.gw.stop()

    def screen(self):
        return self.driver.execute_script(
            "const b = window.quorvaneTerminal.buffer.active; const rows = [];"
            "for (let y = 0; y < 25; y++) rows.push(b.getLine(y).translateToString(true));"
            "return rows;")

    def wait_screen(self, text, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(text in row for row in self.screen()):
                return True
            time.sleep(0.05)
        return False

    def status(self):
        return self.driver.find_element("id", "status").text

    def keys(self, *keys):
        ActionChains(self.driver).send_keys(*keys).perform()

    def test_a_visitor_applies_from_the_browser(self):
        d = self.driver
        d.get(self.gw.url("/"))
        self.assertTrue(self.wait_screen("version 0.82"), self.screen())
        rows = self.screen()
        self.assertIn("quorvane application generator", rows[10])
        self.assertIn("I think quorvane would be better if I joined!", rows[15])
        # The exact VGA colours: the highlighted line light cyan, the next light blue, on black.
        column = rows[15].index("I think")
        colours = self.driver.execute_script(
            "const b = window.quorvaneTerminal.buffer.active; const out = [];"
            "for (const y of [15, 16]) { const c = b.getLine(y).getCell(arguments[0]);"
            "  out.push([c.isFgRGB() ? c.getFgColor() : -1, c.isBgRGB() ? c.getBgColor() : -1]); }"
            "return out;", column)
        self.assertEqual(colours, [[0x55FFFF, 0x000000], [0x5555FF, 0x000000]])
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

        self.keys(Keys.F1)
        self.assertTrue(self.wait_screen("kestrel@quorvane.example"), self.screen())
        self.keys(Keys.ESCAPE)
        self.assertTrue(self.wait_screen("I think quorvane"), self.screen())
        self.keys(Keys.ENTER)
        self.assertTrue(self.wait_screen("age and dob"), self.screen())
        self.keys("Zed", Keys.ENTER, "22", Keys.ENTER, Keys.ARROW_UP, Keys.ARROW_DOWN)
        self.keys(*([Keys.ARROW_DOWN] * 8), Keys.ENTER)
        self.assertTrue(self.wait_screen("Saving file: Zed-join.qrv!"), self.screen())
        d.save_screenshot(os.path.join(ARTEFACTS, "web-saved.png"))
        self.keys("x")
        self.assertTrue(self.wait_screen("I think quorvane"), self.screen())
        self.keys(Keys.ESCAPE)
        self.assertTrue(self.wait_screen("Quorvane 1997"), self.screen())
        self.keys("x")
        deadline = time.monotonic() + 10
        while "reached the group" not in self.status() and time.monotonic() < deadline:
            time.sleep(0.05)
        line = self.status()
        self.assertRegex(line, r"^Your application reached the group: \S+-Zed-join\.qrv\. "
                               r"Reload the page to start again\.$")
        name = line.split(": ")[1].split(". ")[0]
        self.assertIn(name, self.gw.inbox_files())
        with open(os.path.join(self.gw.inbox, name), "rb") as f:
            data = f.read()
        self.assertEqual(len(data), 2025)
        self.assertIn(b"Zed", data)
        self.assertIn(b"22", data)
        with open(os.path.join(self.gw.inbox, name + ".txt")) as f:
            self.assertIn("address: 127.0.0.1", f.read())
        d.save_screenshot(os.path.join(ARTEFACTS, "web-ended.png"))
        problems = [e["message"] for e in d.get_log("browser")
                    if e["level"] == "SEVERE" and "favicon.ico" not in e["message"]]
        self.assertEqual(problems, [])

    def test_a_visitor_beyond_the_cap_is_told_so_under_the_terminal(self):
        from gateway import Visitor
        first = Visitor(self.gw)
        self.assertTrue(first.wait_for("I think quorvane"))
        self.driver.get(self.gw.url("/"))
        deadline = time.monotonic() + 10
        while "full" not in self.status() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.status(), "The gateway is full: 1 visitor is applying at once. "
                                        "Please try again in a few minutes. Reload the page to start again.")
        first.close()


if __name__ == "__main__":
    unittest.main()
