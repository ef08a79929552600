// The page's script: an 80x25 xterm.js terminal on the canvas renderer (its
// block characters are drawn gapless), its font size fitted to the room the
// window leaves it, joined to the gateway's /session WebSocket. Keys go out
// as the terminal encodes them (F1, Esc at once, the arrows, as a PC keyboard
// gives them), and so do the page's own buttons for the keys a phone lacks;
// the screen comes in as binary messages; a text message is the line shown
// under the terminal when the visit has ended.
'use strict';

(function () {
  const COLUMNS = 80;
  const ROWS = 25;
  const CHUNK = 1024;  // the gateway refuses long messages: a paste goes in pieces
  const SMALLEST_FONT = 4;
  const LARGEST_FONT = 96;
  const HINT = '↑ ↓ choose · Enter selects · Esc back · F1 about';
  const status = document.getElementById('status');
  const stage = document.getElementById('stage');
  const box = document.getElementById('terminal');
  const keys = document.getElementById('keys');
  const keysToggle = document.getElementById('keys-toggle');

  // The renderer sizes its canvases from the device-pixel box that the
  // browser reports for them. Chromium, while it emulates a device's pixel
  // ratio, reports that box in CSS pixels: the screen would be drawn at the
  // device's scale into a canvas of CSS size, its upper left quarter showing.
  // A report that disagrees with the pixel ratio by more than rounding is
  // replaced by the box the ratio gives. And a box is reported only when its
  // size has changed, while each change of font size sizes the canvases
  // afresh: after fitting, the boxes are asked for again.
  const NativeResizeObserver = window.ResizeObserver;
  const watched = new Set();  // [observer, element, options] of each device-pixel box watched
  function correctDevicePixelReports() {
    if (!NativeResizeObserver) return;
    function corrected(entry) {
      const reported = entry.devicePixelContentBoxSize && entry.devicePixelContentBoxSize[0];
      if (!reported) return entry;
      const ratio = window.devicePixelRatio || 1;
      const width = Math.round(entry.contentRect.width * ratio);
      const height = Math.round(entry.contentRect.height * ratio);
      if (Math.abs(reported.inlineSize - width) <= 1 && Math.abs(reported.blockSize - height) <= 1) return entry;
      return {
        target: entry.target,
        contentRect: entry.contentRect,
        borderBoxSize: entry.borderBoxSize,
        contentBoxSize: entry.contentBoxSize,
        devicePixelContentBoxSize: [{ inlineSize: width, blockSize: height }],
      };
    }
    window.ResizeObserver = class extends NativeResizeObserver {
      constructor(callback) {
        super((entries, observer) => callback(entries.map(corrected), observer));
        this.watching = [];
      }
      observe(element, options) {
        super.observe(element, options);
        if (options && String(options.box).includes('device-pixel-content-box')) {
          const watch = [this, element, options];
          this.watching.push(watch);
          watched.add(watch);
        }
      }
      disconnect() {
        for (const watch of this.watching) watched.delete(watch);
        this.watching = [];
        super.disconnect();
      }
    };
  }
  function askForDevicePixelBoxes() {
    for (const [observer, element, options] of watched) {
      observer.unobserve(element);
      NativeResizeObserver.prototype.observe.call(observer, element, options);
    }
  }

  correctDevicePixelReports();

  const term = new Terminal({
    cols: COLUMNS,
    rows: ROWS,
    scrollback: 0,
    fontFamily: '"DejaVu Sans Mono", "Liberation Mono", Menlo, Consolas, monospace',
    fontSize: 16,
    lineHeight: 1,
    letterSpacing: 0,
    customGlyphs: true,
    drawBoldTextInBrightColors: false,
    minimumContrastRatio: 1,
    cursorStyle: 'underline',
    cursorBlink: true,
    screenReaderMode: true,
    theme: { background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa' },
  });
  term.open(box);
  term.loadAddon(new CanvasAddon.CanvasAddon());
  window.quorvaneTerminal = term;  // read back by the browser tests
  const textarea = term.textarea;   // where the terminal takes its keys and text

  // The largest font size, in quarter pixels, at which the 80x25 cells fit
  // the stage; then the terminal centred on whole device pixels, so that
  // each pixel of its canvases lands on one pixel of the screen.
  function fit() {
    const screen = box.querySelector('.xterm-screen');
    const roomWidth = stage.clientWidth;
    const roomHeight = stage.clientHeight;
    if (!screen || !roomWidth || !roomHeight) return;
    function fits(quarters) {
      term.options.fontSize = quarters / 4;
      const rect = screen.getBoundingClientRect();
      return rect.width <= roomWidth && rect.height <= roomHeight;
    }
    let low = SMALLEST_FONT * 4;
    let high = LARGEST_FONT * 4;
    while (low < high) {
      const middle = Math.ceil((low + high) / 2);
      if (fits(middle)) low = middle;
      else high = middle - 1;
    }
    if (term.options.fontSize !== low / 4) term.options.fontSize = low / 4;
    const rect = screen.getBoundingClientRect();
    const grid = pixelGrid(window.devicePixelRatio || 1);
    const onGrid = (offset) => Math.max(0, Math.floor(offset / grid)) * grid;
    box.style.left = onGrid((roomWidth - rect.width) / 2) + 'px';
    box.style.top = onGrid((roomHeight - rect.height) / 2) + 'px';
    askForDevicePixelBoxes();
  }
  // The smallest whole number of CSS pixels that spans whole device pixels
  // (1 at ratios 1, 2 and 3; 2 at 1.5; 8 at 2.625): a canvas placed on it is
  // not resampled between half pixels.
  function pixelGrid(ratio) {
    for (let grid = 1; grid <= 16; grid++) {
      const pixels = ratio * grid;
      if (Math.abs(pixels - Math.round(pixels)) < 0.01) return grid;
    }
    return 1;
  }
  let fitTimer = 0;
  window.addEventListener('resize', () => {
    clearTimeout(fitTimer);
    fitTimer = setTimeout(fit, 100);
  });

  // The keys a phone has not got, each sending what the keyboard's key
  // sends: the arrows as the terminal's cursor-key mode has them.
  const KEY_SEQUENCES = {
    escape: () => '\x1b',
    f1: () => '\x1bOP',
    up: () => (term.modes.applicationCursorKeysMode ? '\x1bOA' : '\x1b[A'),
    down: () => (term.modes.applicationCursorKeysMode ? '\x1bOB' : '\x1b[B'),
    enter: () => '\r',
    backspace: () => '\x7f',
  };
  const touch = navigator.maxTouchPoints > 0 || window.matchMedia('(any-pointer: coarse)').matches;
  document.body.classList.toggle('touch', touch);
  function showKeys(shown) {
    document.body.classList.toggle('keys-shown', shown);
    keysToggle.setAttribute('aria-expanded', String(shown));
    fit();
  }
  showKeys(touch);
  // A press on a button leaves the focus (and a phone's keyboard) where it was.
  for (const button of [keysToggle, ...keys.querySelectorAll('button')])
    button.addEventListener('mousedown', (event) => event.preventDefault());
  keysToggle.addEventListener('click', () => showKeys(!document.body.classList.contains('keys-shown')));
  keys.addEventListener('click', (event) => {
    const button = event.target.closest('button[data-key]');
    if (button && !button.disabled) term.input(KEY_SEQUENCES[button.dataset.key](), true);
  });

  // In screen-reader mode the terminal leaves each key's own action to the
  // browser, so that a screen reader hears typed text: the keys it sends on
  // as sequences are kept from the browser (F1 would open its help, Tab
  // would take the focus away from the terminal).
  const TERMINAL_KEYS = /^(F\d+|Tab|Escape|Enter|Backspace|Arrow\w+|Home|End|PageUp|PageDown|Insert|Delete)$/;
  textarea.addEventListener('keydown', (event) => {
    if (!event.isComposing && event.keyCode !== 229 && TERMINAL_KEYS.test(event.key)) event.preventDefault();
  });

  // A tap on the terminal focuses it, which brings up a phone's keyboard. A
  // keyboard put away with the focus kept comes back only when the focus
  // does: a tap on the terminal while it has the focus gives it again.
  let focusedBeforeTap = false;
  box.addEventListener('touchstart', () => { focusedBeforeTap = document.activeElement === textarea; },
                       { capture: true, passive: true });
  box.addEventListener('click', () => {
    if (!focusedBeforeTap) return;
    focusedBeforeTap = false;
    term.blur();
    term.focus();
  });

  // In screen-reader mode the terminal takes typed text from key events and
  // compositions only; text that a soft keyboard inserts with neither (a
  // word from its suggestions, dictation) is passed on here.
  let keyDown = false;
  let composing = false;
  textarea.addEventListener('keydown', () => { keyDown = true; }, true);
  textarea.addEventListener('keyup', () => { keyDown = false; }, true);
  textarea.addEventListener('blur', () => { keyDown = false; });
  textarea.addEventListener('compositionstart', () => { composing = true; });
  textarea.addEventListener('compositionend', () => setTimeout(() => { composing = false; }, 0));
  textarea.addEventListener('input', (event) => {
    if (event.inputType === 'insertText' && event.data && !event.isComposing && !keyDown && !composing)
      term.input(event.data, true);
  });

  fit();
  if (document.fonts) document.fonts.ready.then(fit);

  const url = new URL('session', window.location.href);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  const socket = new WebSocket(url.href, ['quorvane']);
  socket.binaryType = 'arraybuffer';
  const encoder = new TextEncoder();
  let opened = false;
  let ended = false;

  function send(bytes) {
    if (socket.readyState !== WebSocket.OPEN) return;
    for (let at = 0; at < bytes.length; at += CHUNK) socket.send(bytes.subarray(at, at + CHUNK));
  }
  function say(line) {
    status.textContent = line;
    fit();
  }
  // Why the connection closed, when the gateway sent no line of its own.
  function closingLine(event) {
    if (event.reason) return event.reason;
    if (!opened) return 'The page could not reach the server.';
    return 'The connection to the server was lost.';
  }

  socket.addEventListener('open', () => {
    opened = true;
    say(HINT);
    term.focus();
  });
  socket.addEventListener('message', (event) => {
    if (typeof event.data === 'string') {
      ended = true;
      say(event.data);
    } else {
      term.write(new Uint8Array(event.data));
    }
  });
  socket.addEventListener('close', (event) => {
    term.options.disableStdin = true;
    term.options.cursorBlink = false;
    term.write('\x1b[?25l');  // nothing more to type: no cursor
    for (const button of keys.querySelectorAll('button')) button.disabled = true;
    const again = ' Reload the page to start again.';
    if (ended || opened || event.reason) {
      say((ended ? status.textContent : closingLine(event)) + again);
      return;
    }
    // Refused before it opened: the browser keeps the gateway's answer from
    // the page, which asks the gateway again why.
    fetch(url.href.replace(/^ws/, 'http'), {cache: 'no-store'})
      .then((answer) => (answer.ok ? answer.text() : ''))
      .catch(() => '')
      .then((why) => say((why.trim() || closingLine(event)) + again));
  });
  term.onData((data) => send(encoder.encode(data)));
  term.onBinary((data) => send(Uint8Array.from(data, (c) => c.charCodeAt(0))));
})();
