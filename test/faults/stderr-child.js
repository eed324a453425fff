'use strict';
// Refused decrypt calls with whatever standard error the parent gave: `calls N` makes N calls on
// the main thread; `workers K` makes one call on each of K workers at once. Prints one JSON line:
// one JSON line per call as it ends: how long it took (ms) and what it threw.
const { Worker, isMainThread, workerData, parentPort } = require('worker_threads');

function refusedCall(addon) {
  const seed = new Uint8Array(32).fill(7);
  const peer = new Uint8Array(32).fill(9);
  const start = process.hrtime.bigint();
  let message = null;
  try {
    addon.decrypt(seed, peer, new Uint8Array(28));
  } catch (e) {
    message = e.message;
  }
  return { ms: Number(process.hrtime.bigint() - start) / 1e6, message };
}

if (isMainThread) {
  const [binary, mode, countText, use] = process.argv.slice(2);
  const count = Number(countText);
  if (use === 'used') process.stderr.on('error', () => {});
  const addon = require(binary);
  if (mode === 'calls') {
    for (let i = 0; i < count; i++) process.stdout.write(JSON.stringify(refusedCall(addon)) + '\n');
  } else {
    // Every worker waits at the gate until all are ready, so their reports contend for the lock.
    const gate = new Int32Array(new SharedArrayBuffer(8));
    for (let i = 0; i < count; i++) {
      const w = new Worker(__filename, { workerData: { binary, gate, count } });
      w.on('message', (call) => process.stdout.write(JSON.stringify(call) + '\n'));
    }
  }
} else {
  const addon = require(workerData.binary);
  const gate = workerData.gate;
  // The last worker to arrive opens the gate.
  if (Atomics.add(gate, 1, 1) + 1 === workerData.count) {
    Atomics.store(gate, 0, 1);
    Atomics.notify(gate, 0);
  }
  while (Atomics.load(gate, 0) === 0) Atomics.wait(gate, 0, 0);
  parentPort.postMessage(refusedCall(addon));
}
