// The page's script: an 80x25 xterm.js terminal on the canvas renderer (its
// block characters are drawn gapless), its font size fitted to the room the
// window leaves it, joined to the gateway's /session WebSocket. Keys go out
// as the terminal encodes them (F1, Esc at once, the arrows, as a PC keyboard
// gives them), and so do the page's own buttons for the keys a phone lacks;
// the screen comes in as binary messages; a text message is the line shown
// under the terminal when the visit has ended, or, starting with '#', the
// gateway's own (the visit's token, the answer to the page's "#ping").
'use strict';

(function () {
  const COLUMNS = 80;
  const ROWS = 25;
  const CHUNK = 1024;  // the gateway refuses long messages: a paste goes in pieces
  const SMALLEST_FONT = 4;
  const LARGEST_FONT = 96;
  const READABLE_LINE = 10;   // CSS pixels a line takes at the least with a keyboard up
  const KEYBOARD_SHARE = 0.72;
  // The program's screens, written in by the build from the tables the
  // program draws from (rows and columns from 1): where the title bar, the
  // menu lines and the form lines stand, the menu's lines, each form's
  // labels, the panel and the highlight colour.
  const SCREENS = null;
  const HINT = '↑ ↓ choose · Enter selects · Esc back · F1 about';
  const status = document.getElementById('status');
  const stage = document.getElementById('stage');
  const box = document.getElementById('terminal');
  const keys = document.getElementById('keys');
  const keysToggle = document.getElementById('keys-toggle');
  const announcer = document.getElementById('announce');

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
  const touch = navigator.maxTouchPoints > 0 || window.matchMedia('(any-pointer: coarse)').matches;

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
  // each pixel of its canvases lands on one pixel of the screen. With a
  // phone's keyboard up the stage may be too small for lines a visitor can
  // read: the terminal is then drawn with lines READABLE_LINE pixels high,
  // larger than the stage, and shows the part around the cursor.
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
    function readable(quarters) {
      term.options.fontSize = quarters / 4;
      return screen.getBoundingClientRect().height / ROWS >= READABLE_LINE;
    }
    let low = SMALLEST_FONT * 4;
    let high = LARGEST_FONT * 4;
    while (low < high) {
      const middle = Math.ceil((low + high) / 2);
      if (fits(middle)) low = middle;
      else high = middle - 1;
    }
    following = keyboardUp() && !readable(low);
    if (following) {
      high = LARGEST_FONT * 4;
      while (low < high) {
        const middle = Math.floor((low + high) / 2);
        if (readable(middle)) high = middle;
        else low = middle + 1;
      }
    }
    if (term.options.fontSize !== low / 4) term.options.fontSize = low / 4;
    place();
    askForDevicePixelBoxes();
  }
  // The terminal's place in the stage: centred when it fits, else with the
  // cursor's cell inside, moved only when the cursor comes near an edge.
  function place() {
    const screen = box.querySelector('.xterm-screen');
    if (!screen) return;
    const roomWidth = stage.clientWidth;
    const roomHeight = stage.clientHeight;
    const rect = screen.getBoundingClientRect();
    const grid = pixelGrid(window.devicePixelRatio || 1);
    const onGrid = (offset) => Math.round(offset / grid) * grid;
    function along(room, size, cell, at, now) {
      if (size <= room) return Math.max(0, Math.floor((room - size) / 2 / grid) * grid);
      const margin = Math.min(3 * cell, room / 3);
      const start = now + at * cell;
      let offset = now;
      if (start < margin || start + cell > room - margin) offset = room / 2 - (at + 0.5) * cell;
      return onGrid(Math.min(0, Math.max(room - size, offset)));
    }
    const buffer = term.buffer.active;
    const left = parseFloat(box.style.left) || 0;
    const top = parseFloat(box.style.top) || 0;
    box.style.left = along(roomWidth, rect.width, rect.width / COLUMNS, buffer.cursorX, left) + 'px';
    box.style.top = along(roomHeight, rect.height, rect.height / ROWS, buffer.cursorY, top) + 'px';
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
  // A touch screen's keyboard is taken to be up while the terminal has the
  // focus and the visible part of the page is under KEYBOARD_SHARE of the
  // screen's height as the phone is held (iOS gives the screen's size
  // upright whichever way the phone is held).
  function keyboardUp() {
    if (!touch || document.activeElement !== textarea) return false;
    const view = window.visualViewport;
    const width = view ? view.width * view.scale : window.innerWidth;
    const height = view ? view.height * view.scale : window.innerHeight;
    const long = Math.max(window.screen.width, window.screen.height);
    const short = Math.min(window.screen.width, window.screen.height);
    const screenHeight = width > short + 1 ? short : long;
    return height < KEYBOARD_SHARE * screenHeight;
  }
  // The page stands in the part of the window the visitor sees: where a
  // keyboard shrinks only the visual viewport (iOS), the page follows it
  // as it shrinks and scrolls.
  // A visitor who zooms in keeps the zoom: the page follows the visual
  // viewport only while it is not zoomed.
  function followView() {
    const view = window.visualViewport;
    if (!view) return;
    const style = document.body.style;
    const zoomed = Math.abs(view.scale - 1) > 0.01;
    style.top = zoomed ? '' : view.offsetTop + 'px';
    style.left = zoomed ? '' : view.offsetLeft + 'px';
    style.height = zoomed ? '' : view.height + 'px';
    style.width = zoomed ? '' : view.width + 'px';
    document.body.classList.toggle('keyboard-up', keyboardUp());
  }
  let fitTimer = 0;
  function refit() {
    followView();
    clearTimeout(fitTimer);
    fitTimer = setTimeout(fit, 100);
  }
  window.addEventListener('resize', refit);
  if (window.visualViewport) {
    window.visualViewport.addEventListener('resize', refit);
    window.visualViewport.addEventListener('scroll', followView);
  }
  let following = false;  // the terminal is larger than the stage and follows the cursor
  term.onCursorMove(() => { if (following) place(); });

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
  document.body.classList.toggle('touch', touch);
  function showKeys(shown) {
    document.body.classList.toggle('keys-shown', shown);
    keysToggle.setAttribute('aria-expanded', String(shown));
    followView();
    fit();
  }
  showKeys(touch);
  // A press on a button leaves the focus (and a phone's keyboard) where it was.
  for (const button of [keysToggle, ...keys.querySelectorAll('button')])
    button.addEventListener('mousedown', (event) => event.preventDefault());
  keysToggle.addEventListener('click', () => showKeys(!document.body.classList.contains('keys-shown')));
  keys.addEventListener('click', (event) => {
    const button = event.target.closest('button[data-key]');
    if (!button || button.disabled) return;
    // What was typed before goes no further: in screen-reader mode the
    // terminal's text area keeps typed text, which the key row's keys
    // would otherwise gather from field to field.
    if (!composing) textarea.value = '';
    term.input(KEY_SEQUENCES[button.dataset.key](), true);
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

  textarea.addEventListener('focus', refit);
  textarea.addEventListener('blur', refit);
  // What a screen reader is told, read from the screen by the program's
  // own layout: in the menu the line now chosen and its place ("2 of 5"),
  // in a form the line's label, its place and its answer, in the roster
  // each member's skills, otherwise the panel's text (the about panel, a
  // message such as the file saved), each once, when it changes. The terminal's own live region,
  // which would read out each redrawn line, is silenced: the page says what
  // changed. The rows stay readable in the terminal's accessibility tree.
  const terminalLiveRegion = box.querySelector('.xterm-accessibility .live-region');
  if (terminalLiveRegion && SCREENS) terminalLiveRegion.setAttribute('aria-live', 'off');
  function cells(row, first, last) {
    const line = term.buffer.active.getLine(row - 1);
    return line ? line.translateToString(false, first - 1, last) : '';
  }
  function highlightedAt(row, first, last) {
    const line = term.buffer.active.getLine(row - 1);
    if (!line) return false;
    for (let x = first - 1; x < last; x++) {
      const cell = line.getCell(x);
      if (cell && cell.getChars().trim())
        return cell.isFgRGB() && cell.getFgColor() === SCREENS.highlight;
    }
    return false;
  }
  const spoken = (text) => text.split(SCREENS.form.fill).join(' ').replace(/\s+/g, ' ').trim();
  // [what is shown, what to say]: the first changes when the visitor moves.
  function reading() {
    const title = spoken(cells(SCREENS.title.row, SCREENS.title.first, SCREENS.title.last));
    const kind = SCREENS.titles.indexOf(title);
    const menu = SCREENS.menu;
    if (kind === 0) {
      const panel = SCREENS.panel;
      const shows = menu.rows.every((row, n) => spoken(cells(row, panel.first, panel.last)) === menu.lines[n]);
      const chosen = !shows ? -1 : menu.rows.findIndex((row) => highlightedAt(row, menu.column, menu.column + menu.width - 1));
      if (chosen >= 0) return ['menu ' + chosen, `${menu.lines[chosen]}, ${chosen + 1} of ${menu.rows.length}`];
    }
    const form = SCREENS.form;
    if (kind >= 1 && kind <= form.kinds) {
      const labels = form.labels[kind - 1];
      const shows = form.rows.every((row, n) => spoken(cells(row, form.labelColumn, form.answerColumn - 1))
                                                   .startsWith(labels[n]));
      const line = !shows ? -1 : form.rows.findIndex((row) => highlightedAt(row, form.labelColumn, form.answerColumn - 1));
      if (line >= 0) {
        const answer = spoken(cells(form.rows[line], form.answerColumn, form.ends[line] - 1));
        return [`form ${kind} ${line}`,
                `${labels[line]}, ${line + 1} of ${form.rows.length}, ${answer || 'empty'}`];
      }
    }
    const panel = SCREENS.panel;
    const roster = SCREENS.roster;
    const rows = [];
    for (let row = panel.top; row <= panel.bottom; row++) {
      // A member of the roster: the handle, then the skills the member
      // has, which stand highlighted among the others.
      const handle = kind === roster.kind && spoken(cells(row, roster.column, roster.column + roster.handleWidth - 1));
      if (handle) {
        let column = roster.column + roster.handleWidth + 1;  // after the "("
        const has = [];
        for (const skill of roster.skills) {
          if (highlightedAt(row, column, column)) has.push(skill);
          column += skill.length + 1;
        }
        const before = spoken(cells(row, panel.first, roster.column - 1));  // "Members:"
        rows.push(`${before ? before + ' ' : ''}${handle}: ${has.join(', ') || 'none'}`);
        continue;
      }
      const text = spoken(cells(row, panel.first, panel.last));
      if (text) rows.push(text);
    }
    // Rows read as sentences: a row that ends in its own stop or colon gets no other.
    const text = rows.map((row, n) => (n === rows.length - 1 || /[.:!?]$/.test(row) ? row : row + '.')).join(' ');
    return ['panel ' + text, text];
  }
  let shown = '';
  let readTimer = 0;
  function announce() {
    const [what, words] = reading();
    if (what === shown) return;
    shown = what;
    announcer.textContent = words;
  }
  if (SCREENS) {
    term.onWriteParsed(() => {
      clearTimeout(readTimer);
      readTimer = setTimeout(announce, 50);  // a screen is drawn in a burst of writes
    });
  }

  fit();
  if (document.fonts) document.fonts.ready.then(fit);

  // The connection to the gateway. The visit lives on the gateway and may
  // outlive a connection: one lost without the page closing it (a phone
  // asleep, a tunnel, a change of network) is made again with backoff,
  // presenting the visit's token, which the gateway gave at the start and
  // which this tab keeps in sessionStorage (never in the address, never in
  // a cookie). The gateway counts the bytes of keys it has had; keys the
  // page sent that it never got are sent once more on coming back, and
  // while the connection is lost the terminal takes no keys.
  const url = new URL('session', window.location.href);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  const encoder = new TextEncoder();
  const TOKEN_ITEM = 'quorvane-visit';  // "TOKEN GRACE"
  // ms without a message before the page asks the gateway; under the
  // gateway's own 10 s, after which it pings the page
  const PING_AFTER = 8000;
  const PONG_WITHIN = 8000;   // ms for its answer before the connection counts as lost
  const RETRY_FIRST = 500;    // ms before the first try to come back, doubled up to
  const RETRY_MOST = 10000;
  const SENT_KEPT = 65536;    // bytes of keys kept for sending again
  const TAKEN_OVER = 4001;    // close codes: the visit went to another page,
  const NOT_HERE = 4004;      // the visit is not on the gateway
  let [token, grace] = readToken();  // grace: seconds the gateway keeps a visit whose connection is lost
  let socket = null;
  let opened = false;         // some connection of this page was opened
  let ended = false;          // the visit is over: nothing more to connect to
  let told = false;           // the gateway's line says why
  let unanswered = false;     // the site answers but the visit's gateway does not
  let lostAt = 0;             // when the connection was lost, while it is
  let tries = 0;
  let retryTimer = 0;
  let countdownTimer = 0;
  let pingTimer = 0;
  let pongTimer = 0;
  let sentTotal = 0;          // bytes of keys sent, as the gateway counts them
  let sentLog = new Uint8Array(0);  // the last of them, ending at sentTotal
  let hintTimer = 0;

  function readToken() {
    let kept = null;
    try { kept = sessionStorage.getItem(TOKEN_ITEM); } catch (e) { /* no storage */ }
    const [given, seconds] = (kept || '').split(' ');
    return [given || null, Number(seconds) || 0];
  }
  function keepToken(value) {
    token = value;
    try {
      if (value) sessionStorage.setItem(TOKEN_ITEM, value + ' ' + grace);
      else sessionStorage.removeItem(TOKEN_ITEM);
    } catch (e) { /* storage refused: the visit just cannot be come back to */ }
  }
  function say(line) {
    status.textContent = line;
    fit();
  }
  function takeKeys(on) {
    term.options.disableStdin = !on;
    for (const button of keys.querySelectorAll('button')) button.disabled = !on;
  }
  function duration(seconds) {
    const minutes = Math.round(seconds / 60);
    if (seconds >= 60 && seconds % 60 === 0) return minutes + (minutes === 1 ? ' minute' : ' minutes');
    return seconds + (seconds === 1 ? ' second' : ' seconds');
  }

  function send(bytes) {
    if (!socket || socket.readyState !== WebSocket.OPEN || lostAt) return;
    for (let at = 0; at < bytes.length; at += CHUNK) socket.send(bytes.subarray(at, at + CHUNK));
    sentTotal += bytes.length;
    const joined = new Uint8Array(sentLog.length + bytes.length);
    joined.set(sentLog);
    joined.set(bytes, sentLog.length);
    sentLog = joined.length > SENT_KEPT ? joined.slice(joined.length - SENT_KEPT) : joined;
  }

  // Back on the visit, whose gateway has had taken bytes of keys: those it
  // missed go again, once.
  function resumed(taken) {
    let line = HINT;
    if (taken < sentTotal) {
      const missed = sentTotal - taken;
      if (missed <= sentLog.length) {
        const again = sentLog.slice(sentLog.length - missed);
        sentTotal = taken;
        sentLog = sentLog.slice(0, sentLog.length - missed);
        lostAt = 0;
        send(again);
        line = 'Connected again. What was typed as the connection was lost went through now.';
      } else {
        // Lost for good: counted from the gateway's count on, or the next
        // coming back would send keys that went through again.
        sentTotal = taken;
        sentLog = new Uint8Array(0);
        line = 'Connected again. Some keys typed as the connection was lost did not go through.';
      }
    } else if (lostAt) {
      line = 'Connected again.';
    }
    // A page that is new to the visit (a reload, another tab) starts its
    // count at the gateway's.
    if (taken > sentTotal) {
      sentTotal = taken;
      sentLog = new Uint8Array(0);
    }
    lostAt = 0;
    unanswered = false;
    clearInterval(countdownTimer);
    takeKeys(true);
    say(line);
    clearTimeout(hintTimer);
    if (line !== HINT) hintTimer = setTimeout(() => { if (!lostAt && !ended) say(HINT); }, 6000);
  }

  // Nothing heard for a while: ask, and give the connection up when no
  // answer comes.
  function watchConnection() {
    clearTimeout(pingTimer);
    clearTimeout(pongTimer);
    if (!socket || socket.readyState !== WebSocket.OPEN || ended) return;
    const asked = socket;
    pingTimer = setTimeout(() => {
      if (asked.readyState === WebSocket.OPEN) asked.send('#ping');
      pongTimer = setTimeout(() => connectionLost(asked), PONG_WITHIN);
    }, PING_AFTER);
  }

  function connect() {
    clearTimeout(retryTimer);
    if (ended) return;
    const protocols = token ? ['quorvane', 'resume.' + token] : ['quorvane'];
    const ws = new WebSocket(url.href, protocols);
    ws.binaryType = 'arraybuffer';
    socket = ws;
    let thisOpened = false;
    ws.addEventListener('open', () => {
      if (socket !== ws) return;
      thisOpened = opened = true;
      tries = 0;
      if (!lostAt) {
        say(HINT);
        term.focus();
      }
      watchConnection();
    });
    ws.addEventListener('message', (event) => {
      if (socket !== ws) return;
      watchConnection();
      if (typeof event.data !== 'string') {
        term.write(new Uint8Array(event.data));
      } else if (event.data.startsWith('#token ')) {
        const [, given, seconds, taken] = event.data.split(' ');
        grace = Number(seconds) || 0;
        keepToken(given);
        resumed(Number(taken) || 0);
      } else if (!event.data.startsWith('#')) {
        // The visit has ended, or this page cannot have it: the line says why.
        ended = told = true;
        keepToken(null);
        say(event.data);
      }
    });
    ws.addEventListener('close', (event) => {
      if (socket !== ws) return;
      if (!ended && grace > 0 && token && event.code !== TAKEN_OVER && event.code !== NOT_HERE) {
        if (!thisOpened) checkSite();
        connectionLost(ws);
      } else {
        finish(event);
      }
    });
  }
  // A try that did not open: when the site's own files still come, it is
  // the gateway holding the visit that does not answer.
  function checkSite() {
    fetch(new URL('favicon.svg', window.location.href), { cache: 'no-store' })
      .then((answer) => { unanswered = answer.ok; })
      .catch(() => { unanswered = false; });
  }

  // The connection is gone, the visit perhaps not: try again, with
  // backoff, and say how long the visit waits.
  function connectionLost(ws) {
    if (ws !== socket || ended) return;
    clearTimeout(pingTimer);
    clearTimeout(pongTimer);
    socket = null;
    try { ws.close(4000); } catch (e) { /* already closing */ }
    if (!lostAt) {
      lostAt = Date.now();
      takeKeys(false);
      showCountdown();
      clearInterval(countdownTimer);
      countdownTimer = setInterval(showCountdown, 1000);
    }
    const wait = Math.min(RETRY_MOST, RETRY_FIRST * 2 ** tries) * (0.75 + Math.random() / 2);
    tries = Math.min(tries + 1, 10);
    retryTimer = setTimeout(connect, wait);
  }
  function showCountdown() {
    const left = Math.max(0, Math.ceil(grace - (Date.now() - lostAt) / 1000));
    const clock = Math.floor(left / 60) + ':' + String(left % 60).padStart(2, '0');
    if (left > 0 && unanswered) {
      say('The server that holds your visit is not answering: reconnecting. Your form is kept there for ' +
          duration(grace) + ' (' + clock + ' left) if it comes back.');
    } else if (left > 0) {
      say('Connection lost: reconnecting. Your form is kept for ' + duration(grace) + ' (' + clock + ' left).');
    } else {
      say('Connection lost for over ' + duration(grace) + ': the visit has ended. Reconnecting to learn what ' +
          'reached the group.');
    }
  }
  // A sign that the network is back, or the page awake again: try at once.
  function tryNow() {
    if (lostAt && !ended) {
      tries = 0;
      connect();
    } else if (socket && socket.readyState === WebSocket.OPEN && !ended) {
      const asked = socket;
      asked.send('#ping');
      clearTimeout(pongTimer);
      pongTimer = setTimeout(() => connectionLost(asked), PONG_WITHIN);
    }
  }
  window.addEventListener('online', tryNow);
  document.addEventListener('resume', tryNow);
  document.addEventListener('visibilitychange', () => { if (!document.hidden) tryNow(); });

  // The page's end: no more keys, no cursor, and why.
  function finish(event) {
    ended = true;
    socket = null;
    lostAt = 0;
    clearTimeout(retryTimer);
    clearTimeout(pingTimer);
    clearTimeout(pongTimer);
    clearInterval(countdownTimer);
    keepToken(null);
    takeKeys(false);
    term.options.cursorBlink = false;
    term.write('\x1b[?25l');  // nothing more to type: no cursor
    const again = ' Reload the page to start again.';
    let line;
    if (event.code === TAKEN_OVER) line = event.reason || 'This visit is now open in another tab or window.';
    else if (told) line = status.textContent;
    else if (event.reason) line = event.reason;
    else if (opened) line = 'The connection to the server was lost.';
    if (line) {
      say(line + (event.code === TAKEN_OVER ? '' : again));
      return;
    }
    // Refused before it opened: the browser keeps the gateway's answer from
    // the page, which asks the gateway again why.
    fetch(url.href.replace(/^ws/, 'http'), {cache: 'no-store'})
      .then((answer) => (answer.ok ? answer.text() : ''))
      .catch(() => '')
      .then((why) => say((why.trim() || 'The page could not reach the server.') + again));
  }

  // A page closed on purpose (the tab closed, the page left) ends its
  // visit: its own close, with 1000, tells the gateway so. A page hidden
  // while its connection is lost keeps its token: a reload in the tab
  // comes back to the visit. A page the browser keeps for its Back button
  // (persisted) is hidden, not closed: its visit waits for it as for a
  // lost connection, and it comes back when it is shown again.
  window.addEventListener('pagehide', (event) => {
    if (!socket || socket.readyState !== WebSocket.OPEN || lostAt) return;
    if (event.persisted) {
      connectionLost(socket);
      return;
    }
    socket.close(1000, 'The visitor left.');
    keepToken(null);
  });
  window.addEventListener('pageshow', (event) => { if (event.persisted) tryNow(); });

  term.onData((data) => send(encoder.encode(data)));
  term.onBinary((data) => send(Uint8Array.from(data, (c) => c.charCodeAt(0))));
  connect();
})();
