// Firefox ESR for the Python browser tests: puppeteer-core drives it over
// WebDriver BiDi, and this script takes one JSON command a line on stdin and
// answers each with one JSON line on stdout ({"value": ...} or {"error":
// "..."}). Console errors and uncaught exceptions of the page are kept until
// the "errors" command takes them. Started by browsers.Firefox.
'use strict';

const path = require('path');
const readline = require('readline');
const puppeteer = require(path.join(process.env.QV_NODE_MODULES, 'puppeteer-core'));

const KEYS = { Up: 'ArrowUp', Down: 'ArrowDown', Esc: 'Escape' };
let browser;
let page;
const errors = [];

// A script as WebDriver's classic commands take one: a function body that
// reads arguments and returns its value; an asynchronous one is given a
// last argument to call with its value.
function call(script, args, asynchronous) {
  const body = `(function () { ${script}\n})`;
  const json = JSON.stringify(args || []);
  if (!asynchronous) return `${body}.apply(null, ${json})`;
  return `new Promise((done) => ${body}.apply(null, ${json}.concat([done])))`;
}

const commands = {
  async start({ width, height, profile }) {
    browser = await puppeteer.launch({
      browser: 'firefox',
      executablePath: process.env.QV_FIREFOX || '/usr/bin/firefox-esr',
      headless: true,
      userDataDir: profile,
      args: [`--width=${width}`, `--height=${height}`],
      extraPrefsFirefox: { 'browser.shell.checkDefaultBrowser': false },
    });
    [page] = await browser.pages();
    page.on('console', (message) => {
      if (message.type() === 'error') errors.push(message.text());
    });
    page.on('pageerror', (error) => errors.push(String(error)));
    return null;
  },
  async goto({ url }) {
    await page.goto(url);
    return null;
  },
  async script({ script, args }) {
    return page.evaluate(call(script, args, false));
  },
  async asyncScript({ script, args }) {
    return page.evaluate(call(script, args, true));
  },
  // Keys by their names in KeyboardEvent.key (Up, Down and Esc as the page's
  // buttons name them), and text, each item of the list in turn.
  async keys({ keys }) {
    for (const key of keys) {
      if (key.name) await page.keyboard.press(KEYS[key.name] || key.name);
      else await page.keyboard.type(key.text);
    }
    return null;
  },
  async click({ selector }) {
    await page.click(selector);
    return null;
  },
  async viewport({ width, height, ratio }) {
    await page.setViewport({ width, height, deviceScaleFactor: ratio || 1 });
    return null;
  },
  async screenshot({ file }) {
    await page.screenshot({ path: file });
    return null;
  },
  async errors() {
    return errors.splice(0);
  },
  async quit() {
    if (browser) await browser.close();
    browser = null;
    return null;
  },
};

const lines = readline.createInterface({ input: process.stdin });
let queue = Promise.resolve();
lines.on('line', (line) => {
  queue = queue.then(async () => {
    const { command, ...params } = JSON.parse(line);
    let answer;
    try {
      answer = { value: (await commands[command](params)) ?? null };
    } catch (error) {
      answer = { error: String(error && error.stack || error) };
    }
    process.stdout.write(JSON.stringify(answer) + '\n');
    if (command === 'quit') process.exit(0);
  });
});
lines.on('close', () => {
  queue.then(async () => {
    if (browser) await browser.close().catch(() => {});
    process.exit(0);
  });
});
