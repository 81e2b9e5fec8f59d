// xterm.js (npm @xterm/headless) as the caller's terminal, for bench/xterm_js/welcome_bytes.py:
// the door's bytes come on standard input, the terminal's answers go to standard output.
// Once a row shows the text given as the argument, standard error gets "BYTES n" (the
// bytes taken so far) and the screen's rows.
const { Terminal } = require('@xterm/headless');

const term = new Terminal({ cols: 80, rows: 25, allowProposedApi: true });
const wanted = process.argv[2];
let total = 0;
let seen = false;

term.onData((answer) => process.stdout.write(answer));

function rows() {
  const buffer = term.buffer.active;
  const text = [];
  for (let i = 0; i < term.rows; i++) {
    const line = buffer.getLine(i);
    text.push(line ? line.translateToString(true) : '');
  }
  return text;
}

// Byte by byte, so that the count stops at the byte that completes the text.
process.stdin.on('data', (chunk) => {
  for (let i = 0; i < chunk.length && !seen; i++) {
    term.write(chunk.subarray(i, i + 1));
    total += 1;
    term.write('', () => {
      if (seen) return;
      const shown = rows();
      if (shown.some((row) => row.includes(wanted))) {
        seen = true;
        process.stderr.write('BYTES ' + total + '\n' + shown.join('\n') + '\n');
      }
    });
  }
});
