'use strict';
// Runs every exported function many times, successes and refusals, over the key holders given
// in the config, then reports the nonces it sealed under and idles with a marker buffer alive
// until its standard input closes. Nothing secret is computed here: the scalars that
// to_x25519_priv returns are zeroed at once, since a result the caller let go of is the caller's
// own residue, not the addon's.
//
//   node --allow-natives-syntax --stack-size=4000 residue-child.js ADDON CONFIG_JSON
//
// Two things make residue visible that ordinary use leaves to chance:
// - Registers: right after the addon returns into optimized code, a failed type check
//   deoptimizes it, and V8's deoptimizer copies every xmm register into a heap object: the
//   registers as the addon left them end up in the heap, as in any program where a
//   deoptimization follows a call.
// - Stack: the last call of each kind runs deep down the stack, each one higher than the one
//   before, and the report that follows runs shallower still, so no later frame overwrites what
//   a call left below itself.
const crypto = require('crypto');

const addon = require(process.argv[2]);
const config = JSON.parse(process.argv[3]);
const seeds = config.seeds.map((h) => Buffer.from(h, 'hex'));
const publics = config.publics.map((h) => Buffer.from(h, 'hex'));
const marker = Buffer.from(config.marker, 'hex');
globalThis.residueMarker = marker;

// Across the stitched batch widths (8, 16 and 32 blocks), partial blocks and the empty message.
const LENGTHS = [0, 1, 15, 16, 17, 100, 127, 128, 129, 255, 256, 257, 300, 513, 1000, 1100, 4101];
const sealed = [];
const n = seeds.length;

function refused(fn) {
  try {
    fn();
  } catch (e) {
    if (e instanceof Error) return undefined;
  }
  throw new Error('not refused');
}

// Every call kind, for the key holders `own` sealing to `peer`.
function calls(own, peer, length) {
  let message;
  return [
    () => { addon.to_x25519_priv(seeds[own]).fill(0); },
    () => addon.to_x25519_pub(publics[own]),
    () => {
      const plaintext = crypto.randomBytes(length);
      message = addon.encrypt(seeds[own], publics[peer], plaintext);
      sealed.push([Buffer.from(message.subarray(0, 12)).toString('hex'), length, own, peer]);
      const opened = addon.decrypt(seeds[peer], publics[own], message);
      if (!Buffer.from(opened.buffer, opened.byteOffset, opened.length).equals(plaintext)) throw new Error('round trip failed');
    },
    // A forged tag is refused after the whole tag computation, a short message after the key.
    () => {
      const forged = Uint8Array.from(message);
      forged[forged.length - 1] ^= 1;
      refused(() => addon.decrypt(seeds[peer], publics[own], forged));
    },
    () => refused(() => addon.decrypt(seeds[peer], publics[own], message.subarray(0, 5))),
  ];
}

// The deoptimization follows the addon's return with no JavaScript between.
function thenDeoptimize(fn, a, b, c, x) {
  let result;
  try {
    result = fn(a, b, c);
  } catch {
    result = undefined;
  }
  // Small integers until now: a double fails the check and deoptimizes on the spot.
  thenDeoptimize.sum = x + 1;
  return result;
}

for (let i = 0; i < config.rounds; i++) {
  for (const call of calls(i % n, (i + 1) % n, LENGTHS[i % LENGTHS.length])) call();
}
// Last, so that later allocations do not reuse the deoptimizer's freed copies.
LENGTHS.forEach((length, i) => {
  const own = i % n;
  const peer = (i + 1) % n;
  const message = addon.encrypt(seeds[own], publics[peer], crypto.randomBytes(length));
  sealed.push([Buffer.from(message.subarray(0, 12)).toString('hex'), length, own, peer]);
  const forged = Uint8Array.from(message);
  forged[forged.length - 1] ^= 1;
  const plaintext = crypto.randomBytes(length);
  const kinds = [
    [addon.to_x25519_priv, seeds[own]],
    [addon.to_x25519_pub, publics[own]],
    [addon.encrypt, seeds[own], publics[peer], plaintext],
    [addon.decrypt, seeds[peer], publics[own], message],
    [addon.decrypt, seeds[peer], publics[own], forged],
    [addon.decrypt, seeds[peer], publics[own], message.subarray(0, 5)],
  ];
  const settle = (fn, result) => {
    if (fn === addon.to_x25519_priv) result.fill(0);
    if (fn === addon.encrypt) sealed.push([Buffer.from(result.subarray(0, 12)).toString('hex'), length, own, peer]);
  };
  for (const [fn, a, b, c] of kinds) {
    %PrepareFunctionForOptimization(thenDeoptimize);
    settle(fn, thenDeoptimize(fn, a, b, c, 1));
    settle(fn, thenDeoptimize(fn, a, b, c, 2));
    %OptimizeFunctionOnNextCall(thenDeoptimize);
    settle(fn, thenDeoptimize(fn, a, b, c, 3));
    settle(fn, thenDeoptimize(fn, a, b, c, 0.5));
  }
});

function deep(frames, call) {
  return frames === 0 ? call() : deep(frames - 1, call);
}
const last = calls(0, 1, 4101);
last.forEach((call, k) => deep(config.frames * (last.length - k), call));

process.stdout.write(`${JSON.stringify({ sealed })}\n`);
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
