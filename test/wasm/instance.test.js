'use strict';
// The WebAssembly instance as a long-lived thing: what the random source is shown, what a trap
// inside the module leaves behind and what comes after it, how far the module's memory grows,
// and messages spanning many pieces of the module's window.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('crypto');

const { fillFromGetRandomValues } = require('../../wasm/core.js');
const { BUILDS, instantiate } = require('./builds');
const { ed25519PublicKey, hex, seededBytes } = require('../js/helpers');

const random = seededBytes('wasm-instance');
const seed = random(32);
const peerSeed = random(32);
const peer = ed25519PublicKey(peerSeed);
const own = ed25519PublicKey(seed);

const systemRandom = (bytes) => crypto.randomFillSync(bytes);
const contains = (buffer, needle) => Buffer.from(buffer).indexOf(Buffer.from(needle)) !== -1;

test('the random source is shown a small buffer of its own, never the module\'s memory', () => {
  for (const build of BUILDS) {
    const seen = [];
    const shim = (view) => {
      seen.push({ size: view.buffer.byteLength, copy: Buffer.from(view.buffer.slice(0)) });
      return crypto.getRandomValues(view);
    };
    const { functions: t } = instantiate(build, fillFromGetRandomValues(shim));
    const plaintext = random(300);
    const sealed = t.encrypt(seed, peer, plaintext);
    assert.equal(hex(t.decrypt(peerSeed, own, sealed)), hex(plaintext), build);
    assert.ok(seen.length > 0, `${build}: the random source was never called`);
    for (const { size, copy } of seen) {
      assert.ok(size <= 64, `${build}: the random source saw a buffer of ${size} bytes`);
      assert.equal(copy.indexOf(seed.subarray(0, 16)), -1, `${build}: the seed was in the random source's view`);
      assert.equal(copy.indexOf(plaintext.subarray(0, 16)), -1, `${build}: the plaintext was in the random source's view`);
    }
  }
});

// Calls t.encrypt at every depth from the deepest the stack allows upwards until one returns:
// the calls on the way fail somewhere between the glue and the module's innermost frame, so some
// of them trap inside the module. Frames of `pad` extra arguments shift the depths tried from one
// round to the next. Gives every error seen.
function sealNearStackLimit(t, plaintext, pad) {
  const errors = [];
  const down = (...args) => {
    try {
      down(...args);
    } catch (e) {
      try {
        t.encrypt(seed, peer, plaintext);
      } catch (inner) {
        errors.push(inner);
        throw inner;
      }
    }
  };
  try {
    down(...new Array(pad).fill(0));
  } catch (e) {
    errors.push(e);
  }
  return errors;
}

test('a trap inside the module discards that instance: the next call works and nothing secret remains', () => {
  for (const build of BUILDS) {
    const { functions: t, engine } = instantiate(build, systemRandom);
    const plaintext = random(200);
    const memories = new Set();
    const failures = [];
    for (let round = 0; round < 40; round++) {
      memories.add(engine.memory);
      failures.push(...sealNearStackLimit(t, plaintext, round % 8));
    }
    // Some attempts must have reached the module, or this test shows nothing.
    const trapped = failures.filter((e) => e.constructor === Error && /WebAssembly call failed/.test(e.message));
    assert.ok(trapped.length > 0, `${build}: no call failed inside the module; seen: ${[...new Set(failures.map(String))].join('; ')}`);
    // Besides: the stack ran out before the module was entered, or inside the random source,
    // which the module reports as the source's failure.
    const randomFailed = 'internal error in tamberlin module: Error: OS Error: 5';
    for (const e of failures) {
      const allowed = e instanceof RangeError || trapped.includes(e) || e.message === randomFailed;
      assert.ok(allowed, `${build}: unexpected ${e.constructor.name}: ${e.message}`);
    }
    assert.ok(memories.size > 1, `${build}: the trapped instance was kept`);

    const sealed = t.encrypt(seed, peer, plaintext);
    assert.equal(hex(t.decrypt(peerSeed, own, sealed)), hex(plaintext), `${build}: a call after the traps`);
    for (const memory of memories) {
      if (memory === engine.memory) continue;
      for (const [name, needle] of [['seed', seed.subarray(0, 16)], ['plaintext', plaintext.subarray(0, 16)]]) {
        assert.ok(!contains(memory.buffer, needle), `${build}: the ${name} is in a discarded instance's memory`);
      }
    }
  }
});

test('a call from inside the random source is refused and the outer call fails cleanly', () => {
  for (const build of BUILDS) {
    let t;
    let inner = null;
    let reenter = true;
    ({ functions: t } = instantiate(build, (bytes) => {
      if (reenter) {
        reenter = false;
        try {
          t.encrypt(seed, peer, random(10));
        } catch (e) {
          inner = e;
        }
      }
      crypto.randomFillSync(bytes);
    }));
    const plaintext = random(40);
    const outer = t.encrypt(seed, peer, plaintext);
    assert.ok(inner instanceof Error, `${build}: the inner call was not refused`);
    assert.match(inner.message, /WebAssembly/, build);
    assert.equal(hex(t.decrypt(peerSeed, own, outer)), hex(plaintext), `${build}: the outer call`);
  }
});

// Lengths around whole windows and blocks, against node:crypto under a fixed nonce.
test('messages of many pieces give node:crypto\'s bytes and open, and memory stays as it was', () => {
  const nonce = random(12);
  for (const build of BUILDS) {
    const { functions: t, engine } = instantiate(build, (bytes) => bytes.set(nonce.subarray(0, bytes.length)));
    const x = t.to_x25519_priv(seed);
    const u = t.to_x25519_pub(peer);
    const key = crypto.diffieHellman({
      privateKey: crypto.createPrivateKey({ key: Buffer.concat([Buffer.from('302e020100300506032b656e04220420', 'hex'), x]), format: 'der', type: 'pkcs8' }),
      publicKey: crypto.createPublicKey({ key: Buffer.concat([Buffer.from('302a300506032b656e032100', 'hex'), u]), format: 'der', type: 'spki' }),
    });
    t.encrypt(seed, peer, new Uint8Array(0));
    const size = engine.memory.buffer.byteLength;
    const window = engine.constants.WINDOW_LEN;
    for (const n of [window - 1, window, window + 1, 3 * window + 17, 5 * window - 16]) {
      const plaintext = random(n);
      const sealed = t.encrypt(seed, peer, plaintext);
      const cipher = crypto.createCipheriv('aes-256-gcm', key, nonce);
      const expected = Buffer.concat([nonce, cipher.update(plaintext), cipher.final(), cipher.getAuthTag()]);
      assert.ok(Buffer.from(sealed).equals(expected), `${build}, ${n} bytes: sealed bytes differ from node:crypto's`);
      assert.ok(Buffer.from(t.decrypt(peerSeed, own, sealed)).equals(Buffer.from(plaintext)), `${build}, ${n} bytes: opened`);
      // A change in the last piece is refused and leaves no plaintext behind.
      const forged = Uint8Array.from(sealed);
      forged[forged.length - 20] ^= 1;
      assert.throws(() => t.decrypt(peerSeed, own, forged), /failed result used as success: Error/);
      assert.ok(!contains(engine.memory.buffer, plaintext.subarray(0, 16)), `${build}, ${n} bytes: plaintext left in memory`);
    }
    assert.equal(engine.memory.buffer.byteLength, size, `${build}: the module's memory grew`);
  }
});
