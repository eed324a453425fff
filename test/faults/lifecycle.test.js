'use strict';
// Real programs end threads that are inside the addon's calls: job runners terminate workers that
// ran over their time, and a process exits while its workers are busy. The host then can no longer
// run JavaScript and refuses what would. That must end the worker or the process as asked: no
// fault report for it, no trap, the exit status the program chose.
const test = require('node:test');
const assert = require('node:assert/strict');
const { linuxHosts, windowsHosts } = require('./hosts');
const { SEED, runChild, readReports } = require('./lifecycle-hosts');
const { WRONG_KEY_LENGTH } = require('../js/helpers');

// What the refusals of lifecycle-child.js report, each at the moment it is raised.
const REFUSALS = [
  WRONG_KEY_LENGTH,
  'failed result used as success: Error',
  'range end index 12 out of range for slice of length 5',
];

// Under wine a worker takes longer to start: fewer rounds, longer waits.
const HOSTS = [
  ...linuxHosts([18, 20, 22, 24, 26]).map((host) => ({ host, rounds: 6, delay: 20, exits: 3 })),
  ...windowsHosts().map((host) => ({ host, rounds: 4, delay: 40, exits: 2 })),
];

function context(r, seed) {
  const tail = r.stderr.split('\n').filter((l) => !/^ {2}/.test(l)).slice(-12).join('\n');
  return `seed ${seed} (replay with TAMBERLIN_FAULT_SEED=${seed}); ${r.command}\n` +
    `status ${r.status}, signal ${r.signal}${r.timedOut ? ', timed out' : ''}\nstdout:\n${r.stdout.slice(-2000)}\n` +
    `stderr, last lines without trace frames:\n${tail}`;
}

function assertOnlyRefusals(r, seed) {
  const counts = readReports(r.stderr, REFUSALS);
  assert.equal(counts.unexpected, undefined, `standard error holds more than the refusals' reports:\n${context(r, seed)}`);
  assert.ok(counts.hints <= 1, `the hint line ${counts.hints} times:\n${context(r, seed)}`);
}

for (const { host, rounds, delay, exits } of HOSTS) {
  test(`${host.name}: worker.terminate() inside good and refused calls of all four functions ends only the worker`, async () => {
    const r = await runChild(host, ['terminate', String(SEED), String(rounds), String(delay)]);
    assert.deepEqual({ status: r.status, signal: r.signal }, { status: 0, signal: null }, context(r, SEED));
    const summary = JSON.parse(r.stdout.trim().split('\n').pop());
    assert.deepEqual(summary.problems, [], context(r, SEED));
    assert.equal(summary.terminated, summary.jobs, context(r, SEED));
    assertOnlyRefusals(r, SEED);
  });

  test(`${host.name}: process.exit() while workers are inside 64 MiB calls ends the process with its status`, async () => {
    for (let k = 0; k < exits; k++) {
      const seed = (SEED + k) >>> 0;
      const code = 3 + (seed % 120);
      const r = await runChild(host, ['exit', String(seed), String(code), String(delay * 3)]);
      assert.deepEqual({ status: r.status, signal: r.signal }, { status: code, signal: null }, context(r, seed));
      assert.match(r.stdout, new RegExp(`^exiting with ${code}$`, 'm'), context(r, seed));
      assertOnlyRefusals(r, seed);
    }
  });
}
