// Loads a build of the page's two scripts (the paths of xterm.js and
// addon-canvas.js given) as the page does, with no DOM: runs a terminal of
// 80x25 through escape sequences of every kind the program sends, and
// prints each row's text and each cell's colours and attributes, and the
// public names of Terminal and CanvasAddon, for comparing two builds.
'use strict';
const fs = require('fs');
const vm = require('vm');

const page = { navigator: { userAgent: 'node', platform: 'Linux', language: 'en' }, setTimeout, clearTimeout,
               queueMicrotask, console, TextEncoder, TextDecoder };
page.self = page.window = page.globalThis = page;
vm.createContext(page);
for (const file of process.argv.slice(2, 4)) {
  vm.runInContext(fs.readFileSync(file, 'utf8'), page, { filename: file });
}
const names = (cls) => Object.getOwnPropertyNames(cls.prototype).sort().join(' ');
const term = new page.Terminal({ cols: 80, rows: 25, scrollback: 0, allowProposedApi: true });
const stream = [
  '\x1b[2J\x1b[H\x1b[0;1;33;44mquorvane\x1b[0m \x1b[38;5;208mapply\x1b[48;2;10;20;30m!\x1b[0m',
  '\x1b[5;10H\x1b[7mreverse\x1b[27m\x1b[4munder\x1b[24m\x1b[5mblink\x1b[25m\x1b[2mdim\x1b[22m',
  '\x1b[10;1H\u2554\u2550\u2550\u2557 \u00e9\u00e8 \u4e2d\u6587 \x1b(0lqqk\x1b(B',
  '\x1b[12;70Hwrapping past the right margin\x1b[14;5H\x1b[3X\x1b[K\x1b[15;1Habc\x1b[3b',
  '\x1b[20;1H\x1b[1;31mred\x1b[39m\x1b[?25l\x1b[25;80Hz\x1b[18H\x1b[M\x1b[2L\x1b[1P',
];
let pending = stream.length;
for (const part of stream) {
  term.write(part, () => {
    if (--pending) return;
    const buffer = term.buffer.active;
    const rows = [];
    for (let y = 0; y < term.rows; y++) {
      const line = buffer.getLine(y);
      const cells = [];
      for (let x = 0; x < term.cols; x++) {
        const c = line.getCell(x);
        cells.push([c.getChars(), c.getWidth(), c.getFgColorMode(), c.getFgColor(), c.getBgColorMode(),
                    c.getBgColor(), c.isBold(), c.isDim(), c.isUnderline(), c.isBlink(), c.isInverse()].join(','));
      }
      rows.push(JSON.stringify(line.translateToString(true)) + ' ' + cells.join(';'));
    }
    console.log('Terminal:', names(page.Terminal));
    console.log('CanvasAddon:', names(page.CanvasAddon.CanvasAddon));
    console.log('cursor:', buffer.cursorX, buffer.cursorY);
    console.log(rows.join('\n'));
  });
}
