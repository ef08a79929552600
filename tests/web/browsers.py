"""The three browser engines the page is tested in, behind one small
interface, so that a test is written once and run in each:

    with browsers.start("firefox") as browser:
        browser.get(url)
        browser.keys(browsers.Key("Down"), "text", browsers.Key("Enter"))
        rows = browser.script("return [innerWidth, innerHeight]")

- Chromium: Debian's chromium and chromium-driver through Selenium; its
  Selenium driver is there as .driver, for the DevTools commands
  (.cdp) only Chromium has.
- Firefox: Debian's firefox-esr through puppeteer-core over WebDriver BiDi
  (firefox_bridge.js run by node); puppeteer-core comes from npm into the
  build tree (QV_NODE_MODULES), the browser is the package's.
- WebKit: WebKitGTK's MiniBrowser through Debian's webkit2gtk-driver, on an
  Xvfb display of its own. Under its driver MiniBrowser reports no console
  message and cannot be made narrower than its toolbar (447 CSS pixels);
  webkit_console loads a page in MiniBrowser on its own and gives the
  console's messages.

Every engine has get, script (a function body reading arguments[]),
async_script (its last argument is the callback), keys, click, viewport
(the size of the page's window in CSS pixels), screenshot, errors (the
console errors since the last call) and quit. available(name) says why an
engine cannot run here, or None.
"""
import json
import os
import re
import select
import shutil
import socket
import subprocess
import tempfile
import time

ENGINES = ("chromium", "firefox", "webkit")
HERE = os.path.dirname(os.path.abspath(__file__))
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"


class Key:
    """A key by its KeyboardEvent.key name ("Enter", "ArrowDown", "F1",
    "Escape", "Backspace", "Tab", "Home"); "Up", "Down" and "Esc", as the
    key script and the page's buttons name them, are taken too."""

    ALIASES = {"Up": "ArrowUp", "Down": "ArrowDown", "Esc": "Escape"}

    def __init__(self, name):
        self.name = self.ALIASES.get(name, name)

    def __repr__(self):
        return "Key(%r)" % self.name


def _which(*names):
    for name in names:
        path = name and (shutil.which(name) or (os.path.isabs(name) and os.path.exists(name) and name))
        if path:
            return path
    return None


def available(engine):
    """None when the engine can run on this machine, else why not."""
    if engine == "chromium":
        if not _which(os.environ.get("QV_CHROMIUM", ""), "chromium", "chromium-browser"):
            return "chromium is not installed"
        if not (_which(os.environ.get("QV_CHROMEDRIVER", ""), "chromedriver")
                or shutil.which("chromedriver", path="/usr/bin:/usr/lib/chromium")):
            return "chromium-driver is not installed"
    elif engine == "firefox":
        if not _which(os.environ.get("QV_FIREFOX", ""), "firefox-esr"):
            return "firefox-esr is not installed"
        if not _which("node"):
            return "node is not installed"
        modules = os.environ.get("QV_NODE_MODULES", "")
        if not os.path.isdir(os.path.join(modules, "puppeteer-core")):
            return "puppeteer-core is not installed in QV_NODE_MODULES (the test set-up's npm ci)"
    elif engine == "webkit":
        if not _which("WebKitWebDriver"):
            return "webkit2gtk-driver is not installed"
        if not os.path.exists(MINIBROWSER):
            return "WebKitGTK's MiniBrowser is not installed"
        if not _which("Xvfb"):
            return "xvfb is not installed"
    else:
        return "no such engine: " + engine
    return None


def start(engine, width=1280, height=800):
    """A browser of the engine with a window of width x height CSS pixels."""
    return {"chromium": Chromium, "firefox": Firefox, "webkit": WebKit}[engine](width, height)


class PageReading:
    """What a test reads of quorvane-web's page and does on it, in any engine."""

    def screen(self):
        """The terminal's 25 rows as text."""
        return self.script(
            "const b = window.quorvaneTerminal.buffer.active; const rows = [];"
            "for (let y = 0; y < 25; y++) rows.push(b.getLine(y).translateToString(true));"
            "return rows;")

    def wait_screen(self, text, timeout=30):
        """True once a row of the terminal holds text."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(text in row for row in self.screen()):
                return True
            time.sleep(0.05)
        return False

    def wait_screen_is(self, rows, timeout=30):
        """True once the terminal shows rows: the terminal draws what it is
        sent in chunks of its own after it arrives."""
        deadline = time.monotonic() + timeout
        while self.screen() != rows:
            if time.monotonic() > deadline:
                return False
            time.sleep(0.05)
        return True

    def status(self):
        """The line under the terminal."""
        return self.script("return document.getElementById('status').textContent")

    def wait_status(self, text, timeout=30):
        """The line under the terminal once it holds text (or at timeout)."""
        deadline = time.monotonic() + timeout
        while text not in self.status() and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.status()

    def rect(self, selector):
        """The box of the first element selector finds, in CSS pixels."""
        return self.script(
            "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
            "return {left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height};",
            selector)

    def press(self, name):
        """A press of the page's button for the key name (Esc, F1, Up, Down,
        Enter, Backspace), the row shown first if it is not."""
        if not self.script("return document.body.classList.contains('keys-shown')"):
            self.click("#keys-toggle")
        self.click("#keys button[aria-label='%s']" % name)



class Browser(PageReading):
    name = ""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.quit()

    def wait(self, script, *args, timeout=30):
        """The first true value the script returns within timeout, else its last."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.script(script, *args)
            if value or time.monotonic() > deadline:
                return value
            time.sleep(0.05)


class Chromium(Browser):
    name = "chromium"

    def __init__(self, width, height):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        self.profile = tempfile.mkdtemp(prefix="qv-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = _which(os.environ.get("QV_CHROMIUM", ""), "chromium", "chromium-browser")
        for arg in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    "--user-data-dir=" + self.profile, "--window-size=%d,%d" % (width, height)):
            options.add_argument(arg)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        driver = (_which(os.environ.get("QV_CHROMEDRIVER", ""), "chromedriver")
                  or shutil.which("chromedriver", path="/usr/bin:/usr/lib/chromium"))
        try:
            self.driver = webdriver.Chrome(service=Service(driver), options=options)
        except Exception:
            shutil.rmtree(self.profile, ignore_errors=True)
            raise

    def cdp(self, command, **params):
        return self.driver.execute_cdp_cmd(command, params)

    def get(self, url):
        self.driver.get(url)

    def script(self, script, *args):
        return self.driver.execute_script(script, *args)

    def async_script(self, script, *args):
        return self.driver.execute_async_script(script, *args)

    def keys(self, *keys):
        _selenium_keys(self.driver, keys)

    def click(self, selector):
        from selenium.webdriver.common.action_chains import ActionChains
        ActionChains(self.driver).click(self.driver.find_element("css selector", selector)).perform()

    def viewport(self, width, height, ratio=1, mobile=False):
        self.cdp("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=ratio,
                 mobile=mobile)
        self.cdp("Emulation.setTouchEmulationEnabled", enabled=mobile, maxTouchPoints=5 if mobile else 1)

    def screenshot(self, path):
        self.driver.save_screenshot(path)

    def errors(self):
        return [e["message"] for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]

    def quit(self):
        if self.driver:
            self.driver.quit()
            self.driver = None
        shutil.rmtree(self.profile, ignore_errors=True)


def _selenium_keys(driver, keys):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
    names = {"Enter": Keys.ENTER, "Escape": Keys.ESCAPE, "ArrowUp": Keys.ARROW_UP, "ArrowDown": Keys.ARROW_DOWN,
             "ArrowLeft": Keys.ARROW_LEFT, "ArrowRight": Keys.ARROW_RIGHT, "Backspace": Keys.BACKSPACE,
             "Tab": Keys.TAB, "Home": Keys.HOME, "End": Keys.END, "Delete": Keys.DELETE}
    names.update({"F%d" % n: getattr(Keys, "F%d" % n) for n in range(1, 13)})
    ActionChains(driver).send_keys(*[names[k.name] if isinstance(k, Key) else k for k in keys]).perform()


class Firefox(Browser):
    name = "firefox"

    def __init__(self, width, height):
        self.profile = tempfile.mkdtemp(prefix="qv-firefox-")
        self.process = subprocess.Popen(
            ["node", os.path.join(HERE, "firefox_bridge.js")], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            text=True, env=dict(os.environ, MOZ_HEADLESS="1"))
        try:
            self._call("start", width=width, height=height, profile=self.profile, timeout=120)
            self.viewport(width, height)
        except Exception:
            self.quit()
            raise

    def _call(self, command, timeout=30, **params):
        self.process.stdin.write(json.dumps(dict(params, command=command)) + "\n")
        self.process.stdin.flush()
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        if not ready:
            raise TimeoutError("firefox did not answer %s within %d s" % (command, timeout))
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError("firefox's driver ended during " + command)
        answer = json.loads(line)
        if "error" in answer:
            raise RuntimeError(answer["error"])
        return answer["value"]

    def get(self, url):
        self._call("goto", url=url)

    def script(self, script, *args):
        return self._call("script", script=script, args=list(args))

    def async_script(self, script, *args):
        return self._call("asyncScript", script=script, args=list(args))

    def keys(self, *keys):
        self._call("keys", keys=[{"name": k.name} if isinstance(k, Key) else {"text": k} for k in keys])

    def click(self, selector):
        self._call("click", selector=selector)

    def viewport(self, width, height, ratio=1, mobile=False):
        self._call("viewport", width=width, height=height, ratio=ratio)

    def screenshot(self, path):
        self._call("screenshot", file=path)

    def errors(self):
        return self._call("errors")

    def quit(self):
        if self.process.poll() is None:
            try:
                self._call("quit", timeout=30)
            except (OSError, RuntimeError, TimeoutError):
                pass
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _connect(webdriver, url, options, process, timeout=120):
    """A session with the driver at url once it listens."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return webdriver.Remote(command_executor=url, options=options)
        except Exception:
            if process.poll() is not None or time.monotonic() > deadline:
                raise
            time.sleep(0.1)


def _xvfb():
    """An Xvfb of our own on a free display: (process, ":N")."""
    read_end, write_end = os.pipe()
    display = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1200x24",
                                "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as displayfd:
        number = displayfd.readline().strip()
    if not number:
        display.kill()
        display.wait()
        raise RuntimeError("Xvfb did not start")
    return display, ":" + number


def webkit_console(url, until, timeout=120):
    """The console errors WebKitGTK gives while it loads url, until
    until() is true. Its driver reports none of them (MiniBrowser under
    automation does not write them), so MiniBrowser runs here on its own
    and writes them out."""
    display, name = _xvfb()
    with tempfile.TemporaryFile() as out:
        browser = subprocess.Popen([MINIBROWSER, "--enable-write-console-messages-to-stdout=true", url],
                                   stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   env=dict(os.environ, DISPLAY=name, GDK_BACKEND="x11"))
        try:
            deadline = time.monotonic() + timeout
            while not until() and time.monotonic() < deadline:
                time.sleep(0.05)
        finally:
            browser.terminate()
            browser.wait()
            display.terminate()
            display.wait()
        out.seek(0)
        return [line for line in out.read().decode(errors="replace").splitlines()
                if re.search(r"CONSOLE (\w+ )?ERROR", line)]


class WebKit(Browser):
    name = "webkit"

    def __init__(self, width, height):
        from selenium import webdriver
        self.driver = None
        self.driver_process = None
        self.scratch = tempfile.mkdtemp(prefix="qv-webkit-")
        self.log = os.path.join(self.scratch, "console.log")
        self.read = 0
        log = open(self.log, "wb")
        self.display = None
        try:
            self.display, name = _xvfb()
            options = webdriver.WebKitGTKOptions()
            options.binary_location = MINIBROWSER
            for arg in ("--automation", "--enable-write-console-messages-to-stdout=true"):
                options.add_argument(arg)
            port = _free_port()
            self.driver_process = subprocess.Popen(
                [_which("WebKitWebDriver"), "--port=%d" % port], stdout=log, stderr=subprocess.STDOUT,
                env=dict(os.environ, DISPLAY=name, GDK_BACKEND="x11"))
            self.driver = _connect(webdriver, "http://127.0.0.1:%d" % port, options, self.driver_process)
            self.viewport(width, height)
        except Exception:
            self.quit()
            raise
        finally:
            log.close()

    def get(self, url):
        self.driver.get(url)

    def script(self, script, *args):
        return self.driver.execute_script(script, *args)

    def async_script(self, script, *args):
        return self.driver.execute_async_script(script, *args)

    def keys(self, *keys):
        _selenium_keys(self.driver, keys)

    def click(self, selector, timeout=5):
        """A click once the element stands still where it is clicked: just
        after a resize the driver may find it in a layout being redone."""
        from selenium.common.exceptions import WebDriverException
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.driver.find_element("css selector", selector).click()
                return
            except WebDriverException:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def viewport(self, width, height, ratio=1, mobile=False):
        """The window sized so that the page's own is width x height: the
        window's frame is measured and added."""
        for _ in range(3):
            inner = self.driver.execute_script("return [innerWidth, innerHeight]")
            outer = self.driver.get_window_size()
            if inner == [width, height]:
                return
            self.driver.set_window_size(outer["width"] + width - inner[0], outer["height"] + height - inner[1])
            deadline = time.monotonic() + 5
            while (self.driver.execute_script("return [innerWidth, innerHeight]") == inner
                   and time.monotonic() < deadline):
                time.sleep(0.05)

    def screenshot(self, path):
        self.driver.save_screenshot(path)

    def errors(self):
        """The console's errors that MiniBrowser wrote since the last call
        (none while its driver runs it: see webkit_console)."""
        try:
            with open(self.log, errors="replace") as f:
                f.seek(self.read)
                text = f.read()
                self.read = f.tell()
        except FileNotFoundError:
            return []
        return [line for line in text.splitlines() if re.search(r"CONSOLE (\w+ )?ERROR", line)]

    def quit(self):
        if self.driver:
            self.driver.quit()
            self.driver = None
        if self.driver_process and self.driver_process.poll() is None:
            self.driver_process.terminate()
            self.driver_process.wait()
        if self.display and self.display.poll() is None:
            self.display.terminate()
            self.display.wait()
        shutil.rmtree(self.scratch, ignore_errors=True)

