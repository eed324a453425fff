'use strict';
// A file over 4 GiB sealed and opened from files and through pipes, each run's peak resident
// memory under 128 MiB.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { scratch, keyFiles, measured, sparse, MiB, GiB } = require('./common');

const SIZE = 4 * GiB + 3 * MiB + 5;
const LIMIT_KIB = 128 * 1024;
const skip = process.platform !== 'linux' && 'needs /usr/bin/time and sparse files';

// Counts the bytes of a stream and checks that they are all zero.
function zeroCounter() {
  let zeros = Buffer.alloc(MiB);
  const state = { bytes: 0, nonzero: 0 };
  state.add = (chunk) => {
    if (chunk.length > zeros.length) zeros = Buffer.alloc(chunk.length);
    state.bytes += chunk.length;
    if (!zeros.subarray(0, chunk.length).equals(chunk)) state.nonzero++;
  };
  return state;
}

function ok(r, what) {
  assert.equal(r.status, 0, `${what}: status ${r.status} ${r.signal || ''}; stderr:\n${r.stderr}`);
  assert.equal(r.stderr, '', what);
  assert.ok(r.peakKiB > 0 && r.peakKiB < LIMIT_KIB, `${what}: peak resident memory ${r.peakKiB} KiB, limit ${LIMIT_KIB}`);
  console.log(`# ${what}: ${r.seconds} s, peak ${Math.round(r.peakKiB / 1024)} MiB`);
}

test(`${SIZE} bytes sealed and opened in bounded memory`, { skip, timeout: 20 * 60 * 1000 }, async (t) => {
  const dir = scratch('large');
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const args = keyFiles(dir);
  const plain = path.join(dir, 'plain');
  const sealed = path.join(dir, 'sealed');
  sparse(plain, SIZE);

  await t.test('seal FILE -o OUT', async () => {
    ok(await measured([...args.seal, plain, '-o', sealed]), 'seal FILE -o OUT');
    assert.equal(fs.statSync(sealed).size, SIZE + 28);
  });
  await t.test('open FILE to standard output (a check pass, then the release)', async () => {
    const seen = zeroCounter();
    ok(await measured([...args.open, sealed], { stdout: 'pipe', onStdout: seen.add }), 'open FILE > pipe');
    assert.equal(seen.bytes, SIZE);
    assert.equal(seen.nonzero, 0);
  });
  await t.test('open from standard input -o OUT', async () => {
    const out = path.join(dir, 'opened');
    const input = fs.openSync(sealed, 'r');
    // A pipe, not the file: the command cannot know the size.
    const cat = require('node:child_process').spawn('cat', [], { stdio: [input, 'pipe', 'inherit'] });
    const r = await measured([...args.open, '-o', out], { stdin: cat.stdout });
    fs.closeSync(input);
    ok(r, 'cat SEALED | open -o OUT');
    assert.equal(fs.statSync(out).size, SIZE);
    fs.unlinkSync(out);
  });
  fs.unlinkSync(sealed);
  await t.test('seal from standard input to standard output, into open from standard input', async () => {
    // seal | open, both through pipes; open spools into the temporary folder before releasing.
    const seen = zeroCounter();
    const input = fs.openSync(plain, 'r');
    let open;
    const sealing = measured(args.seal, {
      stdin: input, stdout: 'pipe',
      onSpawn: (child) => {
        open = measured(args.open, { stdin: child.stdout, stdout: 'pipe', onStdout: seen.add });
        // open has its own copy of the pipe; ours would keep seal's close event from coming.
        child.stdout.destroy();
      },
    });
    ok(await sealing, 'seal < PLAIN | (pipe)');
    fs.closeSync(input);
    ok(await open, '(pipe) | open | (pipe)');
    assert.equal(seen.bytes, SIZE);
    assert.equal(seen.nonzero, 0);
  });
});
