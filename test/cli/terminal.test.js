'use strict';
// Standard output a terminal (a pseudo-terminal from Python's pty module): sealed bytes only as
// --armor text; plaintext and -o as usual.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { CLI, NODE, scratch, keyFiles } = require('./common');

// Runs argv with a pty as standard output (and input: a file given as stdin is read instead) and
// prints, as JSON, what the terminal showed and the exit status.
const PTY = `
import json, os, pty, sys
argv, stdin = json.loads(sys.argv[1]), sys.argv[2]
pid, fd = pty.fork()
if pid == 0:
    if stdin:
        f = os.open(stdin, os.O_RDONLY)
        os.dup2(f, 0)
    os.execv(argv[0], argv)
out = b''
while True:
    try:
        data = os.read(fd, 65536)
    except OSError:
        break
    if not data:
        break
    out += data
_, status = os.waitpid(pid, 0)
print(json.dumps({'status': os.waitstatus_to_exitcode(status), 'shown': out.decode('latin1')}))
`;

const python = spawnSync('python3', ['-c', 'import pty, os; os.waitstatus_to_exitcode']);
const skip = process.platform === 'win32' ? 'POSIX pseudo-terminals' : python.status !== 0 && 'needs python3 3.9 or later with pty';

function onTerminal(args, stdin = '') {
  const r = spawnSync('python3', ['-c', PTY, JSON.stringify([NODE, CLI, ...args]), stdin], { timeout: 60000 });
  assert.equal(r.status, 0, r.stderr.toString());
  return JSON.parse(r.stdout.toString());
}

test('a terminal gets no sealed bytes unless --armor is given', { skip }, async (t) => {
  const dir = scratch('terminal');
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const args = keyFiles(dir);
  const plain = path.join(dir, 'plain');
  fs.writeFileSync(plain, 'meet at noon\n');
  const sealed = path.join(dir, 'sealed');
  assert.equal(spawnSync(NODE, [CLI, ...args.seal, plain, '-o', sealed]).status, 0);

  await t.test('seal FILE to the terminal is refused', () => {
    const r = onTerminal([...args.seal, plain]);
    assert.equal(r.status, 1);
    assert.match(r.shown, /^tamberlin: standard output is a terminal; not writing sealed bytes to it \(give -o FILE, redirect it, or add --armor\)\r?\n$/);
  });
  await t.test('seal from standard input to the terminal is refused before reading', () => {
    const r = onTerminal(args.seal, plain);
    assert.equal(r.status, 1);
    assert.match(r.shown, /^tamberlin: standard output is a terminal;[^\n]*\n$/);
  });
  await t.test('seal --armor shows text', () => {
    const r = onTerminal([...args.seal, '--armor', plain]);
    assert.equal(r.status, 0, r.shown);
    assert.match(r.shown, /^-----BEGIN [A-Z ]+-----\r?\n[A-Za-z0-9+/=\r\n]+-----END [A-Z ]+-----\r?\n$/);
  });
  await t.test('seal -o FILE works from a terminal', () => {
    const out = path.join(dir, 'out');
    const r = onTerminal([...args.seal, plain, '-o', out]);
    assert.equal(r.status, 0, r.shown);
    assert.equal(r.shown, '');
    assert.equal(fs.statSync(out).size, 13 + 28);
  });
  await t.test('open shows the plaintext', () => {
    const r = onTerminal([...args.open, sealed]);
    assert.equal(r.status, 0, r.shown);
    assert.match(r.shown, /^meet at noon\r?\n$/);
  });
});
