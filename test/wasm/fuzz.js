'use strict';
// Random inputs through the WebAssembly builds (SIMD128 and scalar) and the native addon, for a
// bounded time: conversions must give the same bytes, messages sealed by either must open with
// the others, and every altered or arbitrary sealed message must meet the same outcome.
//
//   node test/wasm/fuzz.js [SECONDS] [SEED]      default 20 seconds, a fresh seed
//
// A mismatch prints the seed and the case and exits with status 1; the same seed replays the run.
const crypto = require('crypto');
const { BUILDS, NATIVE, instantiate, native } = require('./builds');
const { ed25519PublicKey, hex, seededBytes, encodeY, P } = require('../js/helpers');

const seconds = Number(process.argv[2] || 20);
const seed = process.argv[3] || crypto.randomBytes(8).toString('hex');
const addon = native();
if (!addon) {
  console.error(`fuzz: no native build at ${NATIVE}`);
  process.exit(2);
}
const random = seededBytes(`wasm-fuzz/${seed}`);
const wasm = BUILDS.map((build) => [build, instantiate(build, (b) => crypto.randomFillSync(b)).functions]);

const int = (n) => random(4).readUInt32LE(0) % n;

// Keys: random, or the encodings where field arithmetic changes course.
function key() {
  switch (int(6)) {
    case 0: return encodeY(BigInt(int(40)), int(2));
    case 1: return encodeY(P - BigInt(int(40)) + 20n, int(2));
    case 2: return Buffer.alloc(32, int(2) ? 0xff : 0);
    default: return random(32);
  }
}

function outcome(run) {
  try {
    return hex(run());
  } catch (e) {
    return `${e.constructor.name}: ${e.message}`;
  }
}

// An altered form of a sealed message, or arbitrary bytes.
function altered(sealed) {
  const s = Buffer.from(sealed);
  switch (int(5)) {
    case 0: s[int(s.length)] ^= 1 << int(8); return s;
    case 1: return s.subarray(0, int(s.length));
    case 2: return Buffer.concat([s, random(1 + int(3))]);
    case 3: return random(int(80));
    default: return s;
  }
}

let cases = 0;
function check(label, expected, got, input) {
  if (expected === got) return;
  console.log(`fuzz: mismatch after ${cases} cases (seed ${seed}): ${label}`);
  console.log(`  input: ${JSON.stringify(input)}`);
  console.log(`  native: ${expected}\n  wasm:   ${got}`);
  process.exit(1);
}

const end = Date.now() + seconds * 1000;
while (Date.now() < end) {
  for (const [build, t] of wasm) {
    const k = key();
    check(`${build} to_x25519_priv`, outcome(() => addon.to_x25519_priv(k)), outcome(() => t.to_x25519_priv(k)), { k: hex(k) });
    check(`${build} to_x25519_pub`, outcome(() => addon.to_x25519_pub(k)), outcome(() => t.to_x25519_pub(k)), { k: hex(k) });

    const seedA = random(32), seedB = random(32);
    const publicA = ed25519PublicKey(seedA);
    // A peer key that is no Ed25519 key of a known seed now and then: its X25519 key differs,
    // but both sides still agree on it.
    const publicB = int(4) ? ed25519PublicKey(seedB) : key();
    const plaintext = random(int(4) ? int(300) : int(70000));
    const input = { seedA: hex(seedA), seedB: hex(seedB), publicB: hex(publicB), length: plaintext.length };

    const byWasm = t.encrypt(seedA, publicB, plaintext);
    check(`${build} sealed, native opens`, hex(plaintext), outcome(() => addon.decrypt(seedA, publicB, byWasm)), input);
    const byNative = addon.encrypt(seedA, publicB, plaintext);
    check(`${build} opens what native sealed`, hex(plaintext), outcome(() => t.decrypt(seedA, publicB, byNative)), input);
    if (publicB.equals(ed25519PublicKey(seedB))) {
      check(`${build} the peer opens`, hex(plaintext), outcome(() => t.decrypt(seedB, publicA, byNative)), input);
    }
    const bad = altered(int(2) ? byWasm : byNative);
    check(`${build} altered message`, outcome(() => addon.decrypt(seedA, publicB, bad)),
      outcome(() => t.decrypt(seedA, publicB, bad)), { ...input, bad: hex(bad) });
    cases++;
  }
}
console.log(`fuzz: ${cases} cases on ${BUILDS.join(' and ')} in ${seconds} s agree with the native addon (seed ${seed})`);
