// The page's script: an 80x25 xterm.js terminal on the canvas renderer (its
// block characters are drawn gapless), its font size fitted to the window,
// joined to the gateway's /session WebSocket. Keys go out as the terminal
// encodes them (F1, Esc at once, the arrows, as a PC keyboard gives them);
// the screen comes in as binary messages; a text message is the line shown
// under the terminal when the visit has ended.
'use strict';

(function () {
  const COLUMNS = 80;
  const ROWS = 25;
  const CHUNK = 1024;  // the gateway refuses long messages: a paste goes in pieces
  const status = document.getElementById('status');
  const box = document.getElementById('terminal');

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
    theme: { background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa' },
  });
  term.open(box);
  term.loadAddon(new CanvasAddon.CanvasAddon());
  window.quorvaneTerminal = term;  // read back by the browser tests

  // The largest font size at which 80x25 cells and the line below fit.
  function fit() {
    const screen = box.querySelector('.xterm-screen');
    if (!screen) return;
    const roomWidth = window.innerWidth - 8;
    const roomHeight = window.innerHeight - status.offsetHeight - 16;
    for (let i = 0; i < 4; i++) {
      const rect = screen.getBoundingClientRect();
      if (!rect.width || !rect.height) return;
      const scale = Math.min(roomWidth / rect.width, roomHeight / rect.height);
      const size = Math.max(6, Math.floor(term.options.fontSize * scale));
      if (size === term.options.fontSize) break;
      term.options.fontSize = size;
    }
    while (term.options.fontSize > 6) {
      const rect = screen.getBoundingClientRect();
      if (rect.width <= roomWidth && rect.height <= roomHeight) break;
      term.options.fontSize -= 1;
    }
  }
  let fitTimer = 0;
  window.addEventListener('resize', () => {
    clearTimeout(fitTimer);
    fitTimer = setTimeout(fit, 100);
  });
  fit();
  if (document.fonts) document.fonts.ready.then(fit);

  const url = new URL('session', window.location.href);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  const socket = new WebSocket(url.href, ['quorvane']);
  socket.binaryType = 'arraybuffer';
  const encoder = new TextEncoder();
  let ended = false;

  function send(bytes) {
    if (socket.readyState !== WebSocket.OPEN) return;
    for (let at = 0; at < bytes.length; at += CHUNK) socket.send(bytes.subarray(at, at + CHUNK));
  }
  function say(line) {
    status.textContent = line;
    fit();
  }

  socket.addEventListener('open', () => {
    say('');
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
    if (!ended) say(event.reason || 'The connection to the server was lost.');
    status.textContent += ' Reload the page to start again.';
  });
  term.onData((data) => send(encoder.encode(data)));
  term.onBinary((data) => send(Uint8Array.from(data, (c) => c.charCodeAt(0))));
})();
