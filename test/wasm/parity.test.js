'use strict';
// The WebAssembly build beside the native addon: the same errors for the same calls, the same
// bytes from both of its builds, messages opening across backends, and nothing of a call left
// in the module's memory.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('crypto');

const wasm = require('../../wasm');
const engine = require('../../wasm/engine.js');
const { BUILDS, NATIVE, instantiate, native } = require('./builds');
const { ed25519PublicKey, hex, seededBytes } = require('../js/helpers');

const random = seededBytes('wasm-parity');
const addon = native();
const skipNative = !addon && `no native build at ${NATIVE}`;

function keyPair() {
  const seed = random(32);
  return { seed, pub: ed25519PublicKey(seed) };
}
const alice = keyPair();
const bob = keyPair();

// What a call gave: its result's bytes, or its exception's class, message and own keys.
function outcome(run) {
  try {
    const result = run();
    return { result: result instanceof Uint8Array ? hex(result) : typeof result };
  } catch (e) {
    return { thrown: Object.getPrototypeOf(e).constructor.name, message: e.message, code: 'code' in e, keys: Object.keys(e) };
  }
}

// Calls whose outcome does not depend on the nonce: every argument error and refusal.
const k32 = () => random(32);
const CALLS = {
  'to_x25519_priv()': (t) => t.to_x25519_priv(),
  'to_x25519_priv(undefined)': (t) => t.to_x25519_priv(undefined),
  'to_x25519_priv(Uint16Array(16))': (t) => t.to_x25519_priv(new Uint16Array(16)),
  'to_x25519_priv(DataView)': (t) => t.to_x25519_priv(new DataView(new ArrayBuffer(32))),
  'to_x25519_priv(ArrayBuffer)': (t) => t.to_x25519_priv(new ArrayBuffer(32)),
  'to_x25519_priv(a fake with Symbol.toStringTag)': (t) => t.to_x25519_priv({ [Symbol.toStringTag]: 'Uint8Array', length: 32 }),
  'to_x25519_priv(an object with Uint8Array.prototype)': (t) => t.to_x25519_priv(Object.create(Uint8Array.prototype)),
  'to_x25519_priv(31 bytes)': (t) => t.to_x25519_priv(new Uint8Array(31)),
  'to_x25519_priv(Uint8ClampedArray(32))': (t) => t.to_x25519_priv(new Uint8ClampedArray(32).fill(3)),
  'to_x25519_priv(a detached array)': (t) => {
    const a = new Uint8Array(32);
    structuredClone(a.buffer, { transfer: [a.buffer] });
    return t.to_x25519_priv(a);
  },
  'to_x25519_pub(33 bytes, "x")': (t) => t.to_x25519_pub(new Uint8Array(33), 'x'),
  'to_x25519_pub(a key over a SharedArrayBuffer)': (t) => t.to_x25519_pub(new Uint8Array(new SharedArrayBuffer(32)).fill(9)),
  'to_x25519_pub(key, 4 extra arguments)': (t) => t.to_x25519_pub(new Uint8Array(32).fill(5), 1, 2, 3, 4),
  'encrypt()': (t) => t.encrypt(),
  'encrypt(seed)': (t) => t.encrypt(alice.seed),
  'encrypt(31-byte seed)': (t) => t.encrypt(new Uint8Array(31)),
  'encrypt(seed, 33-byte key, 5)': (t) => t.encrypt(alice.seed, new Uint8Array(33), 5),
  'encrypt(seed, key)': (t) => t.encrypt(alice.seed, bob.pub),
  'encrypt(seed, key, "text")': (t) => t.encrypt(alice.seed, bob.pub, 'text'),
  'encrypt(seed, key, null)': (t) => t.encrypt(alice.seed, bob.pub, null),
  'decrypt(seed, key)': (t) => t.decrypt(alice.seed, bob.pub),
  'decrypt(31-byte seed, key, 5 bytes)': (t) => t.decrypt(new Uint8Array(31), bob.pub, new Uint8Array(5)),
  'decrypt(seed, key, Uint16Array(20))': (t) => t.decrypt(alice.seed, bob.pub, new Uint16Array(20)),
  ...Object.fromEntries([0, 1, 5, 11].map((n) => [`decrypt(seed, key, ${n} bytes)`, (t) => t.decrypt(alice.seed, bob.pub, new Uint8Array(n))])),
  ...Object.fromEntries([12, 27, 28, 29, 100].map((n) => [`decrypt(seed, key, ${n} random bytes)`, (t) => t.decrypt(alice.seed, bob.pub, random(n))])),
  'decrypt(wrong seed, key, sealed)': (t) => t.decrypt(k32(), alice.pub, t.encrypt(alice.seed, bob.pub, random(40))),
};

// Inputs drawn inside a call differ between the two runs only where the outcome cannot depend
// on them (a refusal), so each backend runs the same case on its own.
test('every call gives the native addon\'s result or error, class and text alike', { skip: skipNative }, async (t) => {
  for (const [label, run] of Object.entries(CALLS)) {
    await t.test(label, () => assert.deepEqual(outcome(() => run(wasm)), outcome(() => run(addon))));
  }
});

test('messages sealed by one backend open with the other, both ways', { skip: skipNative }, () => {
  for (const n of [0, 1, 15, 16, 17, 64, 65, 1000, 70000]) {
    const plaintext = random(n);
    for (const [from, to] of [[wasm, addon], [addon, wasm]]) {
      const sealed = from.encrypt(alice.seed, bob.pub, plaintext);
      assert.equal(hex(to.decrypt(bob.seed, alice.pub, sealed)), hex(plaintext), `${n} bytes`);
      assert.equal(hex(to.decrypt(alice.seed, bob.pub, sealed)), hex(plaintext), `${n} bytes, sender side`);
    }
  }
});

// A random source that gives a fixed nonce, so sealing is a function of its inputs.
const fixedNonce = (nonce) => (bytes) => bytes.set(nonce.subarray(0, bytes.length));

function nodeSeal(key, nonce, plaintext) {
  const cipher = crypto.createCipheriv('aes-256-gcm', key, nonce);
  return hex(Buffer.concat([nonce, cipher.update(plaintext), cipher.final(), cipher.getAuthTag()]));
}

test('both builds give the same bytes as Node\'s AES-256-GCM under the same nonce', () => {
  const nonce = random(12);
  const backends = BUILDS.map((build) => instantiate(build, fixedNonce(nonce)).functions);
  // The message key of alice and bob, from Node's X25519 over the conversions.
  const x25519 = (secret, u) => crypto.diffieHellman({
    privateKey: crypto.createPrivateKey({ key: Buffer.concat([Buffer.from('302e020100300506032b656e04220420', 'hex'), secret]), format: 'der', type: 'pkcs8' }),
    publicKey: crypto.createPublicKey({ key: Buffer.concat([Buffer.from('302a300506032b656e032100', 'hex'), u]), format: 'der', type: 'spki' }),
  });
  for (const [i, t] of backends.entries()) {
    const key = x25519(Buffer.from(t.to_x25519_priv(alice.seed)), Buffer.from(t.to_x25519_pub(bob.pub)));
    for (const n of [0, 1, 15, 16, 17, 63, 64, 65, 127, 128, 129, 255, 256, 257, 4096 + 7]) {
      const plaintext = random(n);
      assert.equal(hex(t.encrypt(alice.seed, bob.pub, plaintext)), nodeSeal(key, nonce, plaintext), `${BUILDS[i]}, ${n} bytes`);
    }
  }
});

test('a random source that throws is an OS error, and the module works on after it', () => {
  for (const build of BUILDS) {
    let fail = true;
    const { functions: t } = instantiate(build, (bytes) => {
      if (fail) throw new Error('no entropy');
      crypto.randomFillSync(bytes);
    });
    for (let i = 0; i < 3; i++) {
      assert.throws(() => t.encrypt(alice.seed, bob.pub, random(10)),
        (e) => e.constructor === Error && e.message === 'internal error in tamberlin module: Error: OS Error: 5', build);
    }
    fail = false;
    const plaintext = random(50);
    assert.equal(hex(t.decrypt(bob.seed, alice.pub, t.encrypt(alice.seed, bob.pub, plaintext))), hex(plaintext), build);
  }
});

// Every needle of at least 16 bytes that occurs in the module's memory.
function foundIn(memory, needles) {
  const heap = Buffer.from(memory.buffer);
  return Object.entries(needles).filter(([, bytes]) => heap.indexOf(Buffer.from(bytes)) !== -1).map(([name]) => name);
}

test('nothing secret of a call stays in the module\'s memory', async (t) => {
  const seed = random(32);
  const peer = keyPair();
  const plaintext = random(3000);
  const secret = crypto.createHash('sha512').update(seed).digest().subarray(0, 32);
  secret[0] &= 0xf8;
  secret[31] = (secret[31] & 0x3f) | 0x40;
  const sealed = wasm.encrypt(seed, peer.pub, plaintext);
  const needles = {
    seed: seed.subarray(0, 16),
    'seed, second half': seed.subarray(16),
    'X25519 secret': secret.subarray(1, 17),
    plaintext: plaintext.subarray(0, 16),
    'plaintext, last block': plaintext.subarray(plaintext.length - 16),
  };
  const calls = {
    to_x25519_priv: () => wasm.to_x25519_priv(seed),
    encrypt: () => wasm.encrypt(seed, peer.pub, plaintext),
    decrypt: () => wasm.decrypt(seed, peer.pub, sealed),
    'a refused decrypt': () => assert.throws(() => wasm.decrypt(seed, peer.pub, Buffer.concat([sealed, Buffer.from([1])]))),
    'a wrong-length peer key': () => assert.throws(() => wasm.encrypt(seed, new Uint8Array(31), plaintext)),
  };
  for (const [label, call] of Object.entries(calls)) {
    await t.test(label, () => {
      call();
      assert.deepEqual(foundIn(engine.memory, needles), []);
    });
  }
  // The message key itself: check it the way the test can know it, through the native addon.
  if (addon) {
    await t.test('the message key', () => {
      const nodeKey = crypto.diffieHellman({
        privateKey: crypto.createPrivateKey({ key: Buffer.concat([Buffer.from('302e020100300506032b656e04220420', 'hex'), Buffer.from(addon.to_x25519_priv(seed))]), format: 'der', type: 'pkcs8' }),
        publicKey: crypto.createPublicKey({ key: Buffer.concat([Buffer.from('302a300506032b656e032100', 'hex'), Buffer.from(addon.to_x25519_pub(peer.pub))]), format: 'der', type: 'spki' }),
      });
      wasm.decrypt(seed, peer.pub, sealed);
      assert.deepEqual(foundIn(engine.memory, { 'message key': nodeKey.subarray(0, 16), 'message key, second half': nodeKey.subarray(16) }), []);
    });
  }
});

test('the exports are exactly the four functions, named as the addon names them', () => {
  assert.deepEqual(Object.getOwnPropertyNames(wasm), ['to_x25519_priv', 'to_x25519_pub', 'encrypt', 'decrypt']);
  assert.deepEqual(Object.values(wasm).map((f) => f.name), ['to_x25519_priv', 'to_x25519_pub', 'encrypt', 'decrypt'].map((n) => `tamberlin::${n}_js`));
  if (addon) assert.deepEqual(Object.values(wasm).map((f) => f.length), Object.values(addon).map((f) => f.length));
});

// wasm/format.js is generated from the module for the JavaScript that runs without it (the
// command); kept in the repository, it must still say what both builds say.
test('the generated format file agrees with both builds', () => {
  const format = require('../../wasm/format.js');
  assert.ok(['NONCE_LEN', 'TAG_LEN', 'GCM_MAX_TEXT'].every((name) => Number.isSafeInteger(format[name])), 'the names the command reads');
  for (const build of BUILDS) {
    const { constants } = instantiate(build, () => {}).engine;
    for (const [name, value] of Object.entries(format)) assert.equal(value, constants[name], `${build}: ${name}`);
  }
});
