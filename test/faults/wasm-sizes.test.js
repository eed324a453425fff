'use strict';
// The WebAssembly backend with messages past 2^31 and 2^32 bytes, each in a process of its own:
// sealed with node:crypto's tag, opened with its pattern intact, a forgery refused, nothing of the
// seed left in the module's memory, and that memory no larger than the module's fixed size.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const { linuxHosts, REPO } = require('./hosts');

const CHILD = path.join(__dirname, 'wasm-sizes-child.js');
const GIB = 2 ** 30;
const REFUSED = 'Error: internal error in tamberlin module: failed result used as success: Error';
const built = fs.existsSync(path.join(REPO, 'wasm', 'module.js'));

// Every line holds 2^31 + 100 bytes; from 22 on a Uint8Array may pass 2^32. A round trip keeps two
// messages alive at once. A fresh worker's first call is as long as any.
const CASES = [
  { n: 2 ** 31 - 50, majors: null },
  { n: 2 ** 31 + 100, majors: null },
  { n: 2 ** 30 + 7, majors: null, worker: true },
  { n: 2 ** 32 + 100, majors: [22, 24, 26] },
];

for (const { n, majors, worker } of CASES) {
  // The newest line that qualifies: the oldest ones hold no Uint8Array past 2^31 - 1.
  const host = linuxHosts(majors).sort((a, b) => b.major - a.major)[0];
  const needed = 2 * n + GIB;
  const skip = (!built && 'wasm/module.js is not built') || (!host && 'no host line holds a Uint8Array this long') ||
    (os.freemem() < needed + 2 * GIB && `needs ${Math.ceil(needed / GIB)} GiB free`);
  test(`${n} bytes through the WebAssembly backend${worker ? ', first call of a fresh worker' : ''}`, { skip, timeout: 900_000 }, () => {
    const r = spawnSync(host.path, ['--expose-gc', CHILD, String(n), ...(worker ? ['worker'] : [])], { encoding: 'utf8', timeout: 880_000, maxBuffer: 1 << 20 });
    assert.equal(r.status, 0, `${host.name}: ${r.signal || ''} ${r.stderr.slice(0, 2000)}`);
    const seen = JSON.parse(r.stdout);
    assert.equal(Boolean(seen.worker), Boolean(worker), 'ran on the thread asked for');
    assert.equal(seen.sealError, null, host.name);
    assert.equal(seen.sealedLength, n + 28);
    assert.equal(seen.tagMatches, true, 'the tag is node:crypto\'s');
    assert.equal(seen.openError, null);
    assert.equal(seen.openedLength, n);
    assert.equal(seen.firstWrongByte, -1);
    assert.equal(seen.forgedError, REFUSED);
    assert.equal(seen.seedAfterSeal, false, 'the seed stayed in the module\'s memory');
    assert.equal(seen.seedAtEnd, false);
    assert.ok(seen.memory <= 16 * 2 ** 20, `the module's memory grew to ${seen.memory} bytes`);
  });
}
