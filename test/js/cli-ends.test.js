'use strict';
// How the command ends when it is ended from outside, on every platform the suite runs on (Linux,
// and node.exe under wine): an open from standard input killed outright leaves no scratch file,
// and a hang-up ends it with at most one line and no half-written file.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { CLI, NODE, keyFiles, MiB } = require('../cli/common');

let addonMissing = false;
try {
  require(path.join(__dirname, '..', '..'));
} catch (e) {
  addonMissing = `no addon binary for this platform (${e.message.split('\n')[0]})`;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A folder with a key pair, a sealed file of size bytes, and an empty temporary folder that the
// command is given as its own.
function fixture(t, size) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlin-ends-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const args = keyFiles(dir);
  fs.writeFileSync(path.join(dir, 'plain'), crypto.randomBytes(size));
  const sealed = path.join(dir, 'sealed');
  const made = spawnSync(NODE, [CLI, ...args.seal, path.join(dir, 'plain'), '-o', sealed]);
  assert.equal(made.status, 0, String(made.stderr));
  const tmp = path.join(dir, 'tmp');
  fs.mkdirSync(tmp);
  const env = { ...process.env, TMPDIR: tmp, TEMP: tmp, TMP: tmp };
  return { dir, args, sealed, tmp, env };
}

// Starts an open of standard input with all but the last MiB of the sealed file written to it
// and the pipe left open: the command is then spooling, with nothing it may release yet.
async function openMidway(f, { nodeArgs = [], more = [] } = {}) {
  const child = spawn(NODE, [...nodeArgs, CLI, ...f.args.open, ...more], { stdio: ['pipe', 'ignore', 'pipe'], env: f.env });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const ended = new Promise((resolve) => child.on('close', (status, signal) => resolve({ status, signal })));
  const bytes = fs.readFileSync(f.sealed);
  child.stdin.on('error', () => {});
  await new Promise((resolve) => child.stdin.write(bytes.subarray(0, bytes.length - MiB), resolve));
  await sleep(500);
  return { child, ended, stderr: () => stderr };
}

// The kernel (or wineserver) may close a killed process's files a moment after its end is seen.
async function settledListing(folder) {
  for (let i = 0; i < 50 && fs.readdirSync(folder).length; i++) await sleep(100);
  return fs.readdirSync(folder);
}

test('an open from standard input killed outright leaves no scratch file', { skip: addonMissing, timeout: 120000 }, async (t) => {
  const f = fixture(t, 32 * MiB);
  const run = await openMidway(f);
  assert.equal(run.child.exitCode, null, `the command ended early: ${run.stderr()}`);
  // SIGKILL: TerminateProcess on Windows, as End task and taskkill /F do.
  run.child.kill('SIGKILL');
  await run.ended;
  assert.deepEqual(await settledListing(f.tmp), []);
});

// Node raises SIGHUP itself on Windows when the console window closes, and nothing can send it
// there; a preloaded script raises it as Node's own signal watcher would. Elsewhere it sends the
// real signal. The temporary file beside -o OUT is what the command must remove on the way out.
test('a hang-up during an open -o OUT ends it with no stack trace and no half-written file', { skip: addonMissing, timeout: 120000 }, async (t) => {
  const f = fixture(t, 32 * MiB);
  const hangUp = path.join(f.dir, 'hang-up.js');
  fs.writeFileSync(hangUp, `setTimeout(() => {
  if (process.platform === 'win32') process.emit('SIGHUP', 'SIGHUP');
  else process.kill(process.pid, 'SIGHUP');
}, 300);
`);
  const before = fs.readdirSync(f.dir).sort();
  const run = await openMidway(f, { nodeArgs: ['-r', hangUp], more: ['-o', path.join(f.dir, 'out')] });
  // A command that lives on after the hang-up would wait for its input for ever.
  let lingered = false;
  const stop = setTimeout(() => {
    lingered = true;
    run.child.kill('SIGKILL');
  }, 20000);
  const { status, signal } = await run.ended;
  clearTimeout(stop);
  assert.ok(!lingered, `the command went on after the hang-up; stderr:\n${run.stderr()}`);
  const lines = run.stderr().replace(/\r?\n$/, '').split(/\r?\n/).filter((l) => l !== '');
  if (process.platform === 'win32') {
    // No signal to die of: a failure, said in one line.
    assert.equal(status, 1, `stderr:\n${run.stderr()}`);
    assert.deepEqual(lines, ['tamberlin: stopped by SIGHUP']);
  } else {
    assert.equal(signal, 'SIGHUP', `status ${status}; stderr:\n${run.stderr()}`);
    assert.deepEqual(lines, []);
  }
  assert.deepEqual(fs.readdirSync(f.dir).sort(), before);
});

// What the scratch file holds while the tag is not yet checked: the sealed bytes as they came,
// never plaintext. Linux shows a process's open files, the removed scratch file among them.
test('the scratch file of an open from a pipe holds the sealed bytes, not the plaintext', { skip: (addonMissing || (process.platform !== 'linux' && 'needs /proc') || (require('./platform').EMULATED && 'the child is the emulator, whose files are its own')), timeout: 120000 }, async (t) => {
  const f = fixture(t, 32 * MiB);
  const run = await openMidway(f);
  t.after(() => run.child.kill('SIGKILL'));
  const fdDir = `/proc/${run.child.pid}/fd`;
  const scratchFd = fs.readdirSync(fdDir).find((fd) => {
    try {
      return /[/\\]tamberlin-[^/\\]*\.tmp \(deleted\)$/.test(fs.readlinkSync(path.join(fdDir, fd)));
    } catch (e) {
      return false;
    }
  });
  assert.ok(scratchFd !== undefined, `no removed scratch file among: ${fs.readdirSync(fdDir).map((fd) => {
    try { return fs.readlinkSync(path.join(fdDir, fd)); } catch (e) { return fd; }
  }).join(', ')}`);
  const held = fs.readFileSync(path.join(fdDir, scratchFd));
  const sealed = fs.readFileSync(f.sealed);
  const plain = fs.readFileSync(path.join(f.dir, 'plain'));
  assert.ok(held.length >= MiB, `the scratch file holds only ${held.length} bytes`);
  assert.ok(held.equals(sealed.subarray(0, held.length)), 'the scratch file is not the sealed bytes');
  assert.equal(held.indexOf(plain.subarray(MiB, MiB + 64)), -1, 'plaintext in the scratch file');
});
