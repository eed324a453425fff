'use strict';
// Output that cannot be written: a reader that goes away (EPIPE), a full disk (/dev/full). One
// "tamberlin: " line and status 1, no stack trace.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { CLI, NODE, scratch, keyFiles, sparse, MiB } = require('./common');

const skip = process.platform !== 'linux' && 'needs sh, head and /dev/full';

function oneLine(stderr, pattern) {
  const lines = stderr.replace(/\n$/, '').split('\n');
  assert.equal(lines.length, 1, `standard error:\n${stderr}`);
  assert.match(lines[0], pattern);
}

// A scratch folder with a key pair, a 64 MiB file and that file sealed.
function sealedFixture(t, name) {
  const dir = scratch(name);
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const args = keyFiles(dir);
  const plain = path.join(dir, 'plain');
  const sealed = path.join(dir, 'sealed');
  sparse(plain, 64 * MiB);
  assert.equal(spawnSync(NODE, [CLI, ...args.seal, plain, '-o', sealed]).status, 0);
  return { dir, args, plain, sealed };
}

// Shell words for a command line.
const q = (a) => a.map((s) => `'${s}'`).join(' ');

test('EPIPE and ENOSPC: one line, status 1', { skip }, async (t) => {
  const { args, plain, sealed } = sealedFixture(t, 'pipes');
  const CASES = [
    { name: 'seal FILE | head -c1', pipe: `${q([...args.seal, plain])} | head -c1 >/dev/null`, expect: /^tamberlin: cannot write standard output: the reader went away$/ },
    { name: 'seal < FILE | head -c1', pipe: `${q(args.seal)} < '${plain}' | head -c1 >/dev/null`, expect: /^tamberlin: cannot write standard output: the reader went away$/ },
    { name: 'open FILE | head -c1', pipe: `${q([...args.open, sealed])} | head -c1 >/dev/null`, expect: /^tamberlin: cannot write standard output: the reader went away$/ },
    { name: 'open < FILE | head -c1 (from the scratch file)', pipe: `${q(args.open)} < '${sealed}' | head -c1 >/dev/null`, expect: /^tamberlin: cannot write standard output: the reader went away$/ },
    { name: 'seal FILE > /dev/full', pipe: `${q([...args.seal, plain])} > /dev/full`, expect: /^tamberlin: cannot write standard output: no space left on the device$/ },
    { name: 'open FILE > /dev/full', pipe: `${q([...args.open, sealed])} > /dev/full`, expect: /^tamberlin: cannot write standard output: no space left on the device$/ },
    { name: 'seal of nothing > /dev/full', pipe: `${q(args.seal)} < /dev/null > /dev/full`, expect: /^tamberlin: cannot write standard output: no space left on the device$/ },
  ];
  for (const c of CASES) {
    await t.test(c.name, () => {
      // The command's status is the first of the pipeline; the shell reports it on fd 3.
      const r = spawnSync('bash', ['-c', `"$0" ${c.pipe.replace(/^/, `'${CLI}' `)}; echo "\${PIPESTATUS[0]}" >&3`, NODE], {
        stdio: ['ignore', 'ignore', 'pipe', 'pipe'], timeout: 120000,
      });
      assert.equal(r.output[3].toString().trim(), '1', `stderr:\n${r.stderr}`);
      oneLine(r.stderr.toString(), c.expect);
    });
  }
});

// A write refused midway (the shell's file size limit gives EFBIG): with -o the pieces are written
// several at a time, and a refusal among them must still end the command with one line and leave
// no temporary file; redirected to a file, each piece is written at once.
test('a write refused midway: one line, status 1, no temporary file left', { skip }, async (t) => {
  const { dir, args, plain, sealed } = sealedFixture(t, 'efbig');
  const out = path.join(dir, 'out');
  // The limit is the shell's, not the file system's: the message says so.
  const tooLarge = (name) => new RegExp(`^tamberlin: cannot write ${name}: the file size limit of this process \\(ulimit -f\\) is 8,388,608 bytes$`);
  const CASES = [
    { name: 'seal FILE -o OUT', cmd: q([...args.seal, plain, '-o', out]), expect: tooLarge(out) },
    { name: 'open FILE -o OUT', cmd: q([...args.open, sealed, '-o', out]), expect: tooLarge(out) },
    { name: 'open < FILE -o OUT', cmd: `${q([...args.open, '-o', out])} < '${sealed}'`, expect: tooLarge(out) },
    { name: 'open FILE > OUT', cmd: `${q([...args.open, sealed])} > '${out}'`, expect: tooLarge('standard output') },
  ];
  const before = fs.readdirSync(dir).sort();
  for (const c of CASES) {
    await t.test(c.name, () => {
      // 8 MiB, in the shell's blocks of 1 KiB: a few chunks in.
      const r = spawnSync('bash', ['-c', `ulimit -f 8192; "$0" '${CLI}' ${c.cmd}`, NODE], {
        stdio: ['ignore', 'ignore', 'pipe'], timeout: 120000,
      });
      assert.equal(r.status, 1, `stderr:\n${r.stderr}`);
      oneLine(r.stderr.toString(), c.expect);
      fs.rmSync(out, { force: true });
      assert.deepEqual(fs.readdirSync(dir).sort(), before);
    });
  }
});

