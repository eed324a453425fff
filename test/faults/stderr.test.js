'use strict';
// A standard error that nobody drains never stalls a call: a fault report waits for room at most a
// few hundred milliseconds in all, then drops its remaining lines, and reports of other threads do
// not queue behind it for longer. A reader that does drain, however slowly, loses no line.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { spawn, spawnSync } = require('child_process');
const { linuxHosts, LINUX_BINARY } = require('./hosts');
const { fullPipe, readAvailable, withoutFiller } = require('./stderr-pipe');

const CHILD = path.join(__dirname, 'stderr-child.js');
const OPENING_FAILURE = 'internal error in tamberlin module: failed result used as success: Error';
// Generous: a report may wait a few hundred milliseconds; before the bound, one took 75 s.
const CALL_BOUND_MS = 5000;
// 16 reports queued behind each other, each waiting its own bound, would pass this.
const QUEUED_BOUND_MS = 3000;

const environment = (trace) => {
  const env = { ...process.env };
  delete env.TAMBERLIN_BACKTRACE;
  if (trace) env.TAMBERLIN_BACKTRACE = trace;
  return env;
};

const parseCalls = (stdout) => stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l));

// The child's standard error is a full pipe that this process never reads.
function runUndrained(host, mode, count, use) {
  const pipe = fullPipe();
  try {
    const r = spawnSync(host.path, [CHILD, LINUX_BINARY, mode, String(count), use], {
      stdio: ['ignore', 'pipe', pipe.write], encoding: 'utf8', timeout: 100_000, env: environment(),
    });
    return { ...r, calls: parseCalls(r.stdout) };
  } finally {
    fs.closeSync(pipe.write);
    fs.closeSync(pipe.read);
  }
}

function assertCalls(r, count, boundMs) {
  const times = r.calls.map((c) => Math.round(c.ms));
  assert.ok(r.calls.every((c) => c.ms < boundMs), `calls took ${times.join(', ')} ms; bound ${boundMs} ms`);
  assert.equal(r.signal, null, `child ended by ${r.signal} after calls of ${times.join(', ')} ms`);
  assert.equal(r.status, 0);
  assert.equal(r.calls.length, count);
  assert.ok(r.calls.every((c) => c.message === OPENING_FAILURE), JSON.stringify(r.calls));
}

// A piped standard error is non-blocking once the program has used process.stderr; before, the
// blocking one its parent handed over.
const USES = [['used', 'non-blocking'], ['unused', 'blocking']];

for (const host of linuxHosts([20, 24])) {
  for (const [use, kind] of USES) {
    test(`${host.name}: refused calls with an undrained ${kind} standard error end at once`, () => {
      assertCalls(runUndrained(host, 'calls', 2, use), 2, CALL_BOUND_MS);
    });
  }

  test(`${host.name}: 16 workers' reports do not queue behind a stalled one`, () => {
    assertCalls(runUndrained(host, 'workers', 16, 'used'), 16, QUEUED_BOUND_MS);
  });
}

const HEADER = /^thread '<unnamed>' faulted at src\/[\w./-]+:\d+:\d+:$/;
const FRAME = /^  (\d+): 0x[0-9a-f]+( |$)/;

// The reports in `text`, each checked whole: header, fault text, full trace with numbered frames.
function wholeReports(text) {
  assert.ok(text.endsWith('\n'), `standard error ends inside a line: ${JSON.stringify(text.slice(-200))}`);
  const lines = text.slice(0, -1).split('\n');
  let count = 0;
  let at = 0;
  while (at < lines.length) {
    assert.match(lines[at], HEADER, `line ${at}`);
    assert.equal(lines[at + 1], 'failed result used as success: Error');
    assert.equal(lines[at + 2], 'stack backtrace:');
    at += 3;
    let frame = 0;
    while (at < lines.length && !HEADER.test(lines[at])) {
      const m = FRAME.exec(lines[at]);
      assert.ok(m, `line ${at}: ${lines[at]}`);
      assert.equal(Number(m[1]), frame++);
      at++;
    }
    assert.ok(frame > 0, `report ${count + 1} has no frame`);
    count++;
  }
  return count;
}

for (const host of linuxHosts([24])) {
  test(`${host.name}: a slow reader that drains gets every line of every report`, async () => {
    const calls = 100;
    const pipe = fullPipe();
    const child = spawn(host.path, [CHILD, LINUX_BINARY, 'calls', String(calls), 'used'], {
      stdio: ['ignore', 'pipe', pipe.write], env: environment('full'),
    });
    fs.closeSync(pipe.write);
    let stdout = '';
    child.stdout.on('data', (d) => { stdout += d; });
    const chunks = [];
    // A little at a time, with pauses: the child's reports must wait for room, never give up.
    const status = await new Promise((resolve) => {
      const reader = setInterval(() => chunks.push(readAvailable(pipe.read, 4096)), 20);
      child.on('close', (code, signal) => {
        clearInterval(reader);
        resolve({ code, signal });
      });
    });
    for (let chunk; (chunk = readAvailable(pipe.read, 65536)) !== null;) chunks.push(chunk);
    fs.closeSync(pipe.read);
    assert.deepEqual(status, { code: 0, signal: null });
    assert.ok(parseCalls(stdout).every((c) => c.message === OPENING_FAILURE), stdout);
    assert.equal(wholeReports(withoutFiller(Buffer.concat(chunks.filter(Boolean)).toString())), calls);
  });
}
