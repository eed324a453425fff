'use strict';
// A program as users write them, run on a real host: worker threads that sit inside the addon's
// calls and are ended from outside at random moments. Plain enough for Node 14.
//
//   node lifecycle-child.js ADDON terminate SEED ROUNDS MAX_DELAY_MS
//       every case of CASES, ROUNDS times, each in its own worker, terminated MAX_DELAY_MS at
//       most after its first call returned; prints a summary as JSON
//   node lifecycle-child.js ADDON exit SEED CODE MAX_DELAY_MS
//       the LARGE cases in workers at once, then process.exit(CODE) while they are inside calls
//   node lifecycle-child.js ADDON load SEED sequential|concurrent WORKERS
//       the addon loaded by workers only (one after another, or in two waves at once), each
//       making one refused and one good call; then by the main thread; prints a summary as JSON
const fs = require('fs');
const { Worker, isMainThread, parentPort, workerData } = require('worker_threads');

const MiB = 1 << 20;
// Any 32 bytes are a seed or an Ed25519 public key: no key is validated.
const SEED = new Uint8Array(32).fill(7);
const PEER = new Uint8Array(32).fill(9);
const WRONG_KEY = new Uint8Array(31);

// Each case: its name, what one call gives ('value' or the class of what it throws), its message
// size, and the call.
const CASES = [
  ['to_x25519_priv', 'value', 0, (t) => t.to_x25519_priv(SEED)],
  ['to_x25519_priv wrong key length', 'Error', 0, (t) => t.to_x25519_priv(WRONG_KEY)],
  ['to_x25519_pub', 'value', 0, (t) => t.to_x25519_pub(PEER)],
  ['to_x25519_pub of no argument', 'TypeError', 0, (t) => t.to_x25519_pub()],
  ['encrypt 1 KiB', 'value', 1024, (t, f) => t.encrypt(SEED, PEER, f.message)],
  ['encrypt 8 MiB', 'value', 8 * MiB, (t, f) => t.encrypt(SEED, PEER, f.message)],
  ['encrypt to a wrong-length key', 'Error', 1024, (t, f) => t.encrypt(SEED, WRONG_KEY, f.message)],
  ['encrypt of a string', 'TypeError', 0, (t) => t.encrypt(SEED, PEER, 'text')],
  ['decrypt 1 KiB', 'value', 1024, (t, f) => t.decrypt(SEED, PEER, f.sealed)],
  ['decrypt 8 MiB', 'value', 8 * MiB, (t, f) => t.decrypt(SEED, PEER, f.sealed)],
  ['decrypt forged 1 KiB', 'Error', 1024, (t, f) => t.decrypt(SEED, PEER, f.forged)],
  ['decrypt forged 8 MiB', 'Error', 8 * MiB, (t, f) => t.decrypt(SEED, PEER, f.forged)],
  ['decrypt of 5 bytes', 'Error', 0, (t) => t.decrypt(SEED, PEER, new Uint8Array(5))],
];
const LARGE = [
  ['encrypt 64 MiB', 'value', 64 * MiB, (t, f) => t.encrypt(SEED, PEER, f.message)],
  ['decrypt 64 MiB', 'value', 64 * MiB, (t, f) => t.decrypt(SEED, PEER, f.sealed)],
  ['decrypt forged 64 MiB', 'Error', 64 * MiB, (t, f) => t.decrypt(SEED, PEER, f.forged)],
];

// mulberry32: small, seedable, good enough to spread delays.
function random(seed) {
  let a = seed >>> 0;
  return function () {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Console output is written at once: under wine it goes to a file, and the process may end soon.
function say(line) {
  fs.writeSync(1, line + '\n');
}

function outcome(call) {
  try {
    call();
    return 'value';
  } catch (e) {
    return e instanceof TypeError ? 'TypeError' : e instanceof Error ? 'Error' : 'other';
  }
}

function runWorker() {
  const { addon, table, index } = workerData;
  const t = require(addon);
  if (table === 'load') {
    const refused = outcome(() => t.to_x25519_priv(WRONG_KEY));
    parentPort.postMessage({ refused: refused, names: Object.keys(t), pub: Buffer.from(t.to_x25519_pub(PEER)).toString('hex') });
    return;
  }
  const [name, expected, size, call] = (table === 'large' ? LARGE : CASES)[index];
  // Only what the case uses: the 64 MiB cases run three at once.
  const f = {};
  if (size > 0) {
    const message = new Uint8Array(size).fill(0x5a);
    if (name.startsWith('encrypt')) {
      f.message = message;
    } else if (name.startsWith('decrypt forged')) {
      f.forged = t.encrypt(SEED, PEER, message);
      f.forged[f.forged.length - 1] ^= 1;
    } else {
      f.sealed = t.encrypt(SEED, PEER, message);
    }
  }
  const first = outcome(() => call(t, f));
  if (first !== expected) {
    parentPort.postMessage({ error: `${name}: the first call gave ${first}, expected ${expected}` });
    return;
  }
  parentPort.postMessage({ ready: true });
  // Until someone ends this thread.
  for (;;) {
    if (expected === 'value') {
      call(t, f);
    } else {
      try {
        call(t, f);
      } catch (e) {}
    }
  }
}

function start(addon, table, index, onReady, onExit) {
  const w = new Worker(__filename, { workerData: { addon, table, index } });
  const seen = { ready: false, error: null, report: null };
  w.on('message', (m) => {
    if (m.error) seen.error = m.error;
    else if (m.ready) seen.ready = true;
    else seen.report = m;
    if (m.ready) onReady(w);
  });
  w.on('error', (e) => { seen.error = `worker error: ${e && e.stack}`; });
  w.on('exit', (code) => onExit(code, seen));
  return w;
}

function terminate(addon, seed, rounds, maxDelay) {
  const next = random(seed);
  const jobs = [];
  for (let r = 0; r < rounds; r++) CASES.forEach((c, i) => jobs.push(i));
  const summary = { jobs: jobs.length, terminated: 0, problems: [] };
  let running = 0;
  let done = 0;
  // Two at a time: the process keeps starting and ending workers while others are busy.
  const launch = () => {
    while (running < 2 && jobs.length > 0) {
      const index = jobs.shift();
      // Mostly inside the loop of calls; now and then from the start, which may find the worker
      // still loading the addon.
      const early = next() < 0.25;
      const delay = next() * maxDelay * (early ? 4 : 1);
      running++;
      const w = start(addon, 'cases', index, () => {
        if (!early) setTimeout(() => w.terminate(), delay);
      }, (code, seen) => {
        running--;
        done++;
        const name = CASES[index][0];
        if (seen.error) summary.problems.push(seen.error);
        else if (!seen.ready && !early) summary.problems.push(`${name}: ended (code ${code}) before its first call returned`);
        // A worker stopped before it ran anything ends with 0.
        else if (code !== 1 && !(code === 0 && !seen.ready)) {
          summary.problems.push(`${name}: exit code ${code}, not the 1 of a terminated worker`);
        }
        else summary.terminated++;
        if (done === summary.jobs) say(JSON.stringify(summary));
        else launch();
      });
      if (early) setTimeout(() => w.terminate(), delay);
    }
  };
  launch();
}

function exitBusy(addon, seed, code, maxDelay) {
  const delay = random(seed)() * maxDelay;
  let ready = 0;
  LARGE.forEach((c, i) => {
    start(addon, 'large', i, () => {
      if (++ready < LARGE.length) return;
      setTimeout(() => {
        say(`exiting with ${code}`);
        process.exit(code);
      }, delay);
    }, (exitCode, seen) => {
      // A worker ending by itself is a failure: the exit must find them all busy.
      say(`worker ${c[0]} ended first (code ${exitCode}): ${seen.error || 'no error'}`);
      process.exit(90);
    });
  });
}

function loadByWorkers(addon, order, count) {
  const reports = [];
  const one = () => new Promise((resolve) => {
    start(addon, 'load', 0, () => {}, (code, seen) => {
      reports.push({ code, error: seen.error, report: seen.report });
      resolve();
    });
  });
  const waves = order === 'sequential' ? Array.from({ length: count }, () => 1) : [Math.ceil(count / 2), Math.floor(count / 2)];
  let chain = Promise.resolve();
  waves.forEach((size) => {
    chain = chain.then(() => Promise.all(Array.from({ length: size }, one)));
  });
  chain.then(() => {
    // And at last the main thread, which must not start anything over either.
    const t = require(addon);
    const main = { refused: outcome(() => t.to_x25519_priv(WRONG_KEY)), names: Object.keys(t),
      pub: Buffer.from(t.to_x25519_pub(PEER)).toString('hex') };
    say(JSON.stringify({ napi: Number(process.versions.napi), workers: reports, main: main }));
  });
}

if (!isMainThread) {
  runWorker();
} else {
  const [addon, mode, seedText, a, b] = process.argv.slice(2);
  const seed = Number(seedText);
  if (mode === 'terminate') terminate(addon, seed, Number(a), Number(b));
  else if (mode === 'exit') exitBusy(addon, seed, Number(a), Number(b));
  else if (mode === 'load') loadByWorkers(addon, a, Number(b));
  else throw new Error(`unknown mode ${mode}`);
}
