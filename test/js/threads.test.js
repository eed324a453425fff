'use strict';
// Calls from several JavaScript threads at once, and arguments that change during a call.
const test = require('node:test');
const assert = require('node:assert');
const path = require('path');
const { Worker } = require('worker_threads');

function runWorker(source, workerData) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(source, { eval: true, workerData });
    let result;
    worker.on('message', (m) => { result = m; });
    worker.on('error', reject);
    worker.on('exit', (code) => (code === 0 ? resolve(result) : reject(new Error(`worker exit ${code}`))));
  });
}

const ADDON = path.join(__dirname, 'addon.js');
const HELPERS = path.join(__dirname, 'helpers.js');

const ROUND_TRIPS = `
const { workerData, parentPort } = require('worker_threads');
const crypto = require('crypto');
const t = require(workerData.addon);
const { ed25519PublicKey } = require(workerData.helpers);
const a = crypto.randomBytes(32), b = crypto.randomBytes(32);
const aPub = ed25519PublicKey(a), bPub = ed25519PublicKey(b);
let checked = 0;
for (let i = 0; i < workerData.rounds; i++) {
  const m = crypto.randomBytes(crypto.randomInt(0, 70000));
  const s = t.encrypt(a, bPub, m);
  const o = t.decrypt(b, aPub, s);
  if (!Buffer.from(o).equals(m)) throw new Error('round trip mismatch at ' + i);
  const bad = Buffer.from(s); bad[bad.length - 1] ^= 1;
  try { t.decrypt(b, aPub, bad); throw new Error('forgery opened'); } catch (e) {
    if (!/failed result used as success: Error$/.test(e.message)) throw e;
  }
  checked++;
}
parentPort.postMessage(checked);
`;

test('several threads seal and open at once', async () => {
  const rounds = 150;
  const results = await Promise.all(Array.from({ length: 6 }, () =>
    runWorker(ROUND_TRIPS, { addon: ADDON, helpers: HELPERS, rounds })));
  assert.deepStrictEqual(results, Array(6).fill(rounds));
});

// A worker keeps flipping bytes of a sealed message in shared memory while this thread opens
// it: each call must either refuse or give exactly the authenticated plaintext. The flips are
// atomic and each is held for a few loads: two plain XORs of one element may be folded by the
// engine's compiler or merged by the processor before another thread sees the first (with them,
// under Bun no call saw a change for 20 s in two runs of four; about 15% of calls still open).
const FLIPPER = `
const { workerData } = require('worker_threads');
const bytes = new Uint8Array(workerData.shared);
const control = new Int32Array(workerData.control);
let i = 0;
while (Atomics.load(control, 0) === 0) {
  const at = 12 + (i++ % (bytes.length - 12));
  Atomics.xor(bytes, at, 0x5a);
  for (let k = 0; k < 16; k++) Atomics.load(control, 0);
  Atomics.xor(bytes, at, 0x5a);
  if (i === 1) Atomics.store(control, 1, 1);
}
`;

test('a sealed message changed by another thread during decrypt never yields unauthenticated bytes', async () => {
  const tamberlin = require('./addon');
  const crypto = require('crypto');
  const { ed25519PublicKey } = require('./helpers');
  const a = crypto.randomBytes(32), b = crypto.randomBytes(32);
  const plaintext = crypto.randomBytes(256 * 1024);
  const sealed = tamberlin.encrypt(a, ed25519PublicKey(b), plaintext);
  const shared = new SharedArrayBuffer(sealed.length);
  const view = new Uint8Array(shared);
  view.set(sealed);
  const control = new SharedArrayBuffer(8);
  const flipper = new Worker(FLIPPER, { eval: true, workerData: { shared, control } });
  // 'online' comes before the worker runs its loop; wait for its first flip.
  while (Atomics.load(new Int32Array(control), 1) === 0) await new Promise((resolve) => setTimeout(resolve, 1));
  let opened = 0, refused = 0, calls = 0;
  // A flipped byte is back a moment later: on a loaded machine the first 300 calls may all miss
  // the window, so the calls go on, for a bounded time, until one has seen a change.
  const deadline = Date.now() + 20000;
  try {
    for (; calls < 300 || (refused === 0 && Date.now() < deadline); calls++) {
      try {
        const out = tamberlin.decrypt(b, ed25519PublicKey(a), view);
        assert.ok(Buffer.from(out).equals(plaintext), 'decrypt returned bytes that were not sealed');
        opened++;
      } catch (e) {
        if (!/failed result used as success: Error$/.test(e.message)) throw e;
        refused++;
      }
    }
  } finally {
    Atomics.store(new Int32Array(control), 0, 1);
    await new Promise((resolve) => flipper.once('exit', resolve));
  }
  assert.strictEqual(opened + refused, calls);
  // The flipper changes the buffer constantly; a run where nothing was ever refused saw no change.
  assert.ok(refused > 0, `no call saw a changed byte (${opened} opened)`);
});
