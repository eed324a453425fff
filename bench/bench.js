'use strict';
// tamberlin against the best JavaScript-reachable peers, in one process: the native addon, and
// its WebAssembly backend (both builds) beside the pure-JavaScript noble libraries.
//
//   node bench/bench.js          (npm run bench builds the addon first)
//
// Environment: BENCH_ROUNDS (default 7), BENCH_ROUND_MS (default 250), BENCH_FILTER (a regular
// expression on "group/case"; targets whose cases were filtered out are skipped), BENCH_LARGE_MIB
// (the large message sizes in MiB, default 1,16,64), BENCH_COMPARE (other builds of the addon,
// comma-separated paths, whose encrypt and decrypt run interleaved beside this one's at the
// large sizes, so that a change is measured against the build before it in the same run).
// Writes bench/results/bench.json beside the printed table.

const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');

const tamberlin = addonUnderTest();
const backend = require('../backend.js');
const sodium = require('sodium-native');
// The WebAssembly backend in both of its builds, each on its own instance.
const wasmEngine = require('../wasm/engine.js');
const wasmCore = require('../wasm/core.js');
const wasmBuilds = require('../wasm/module.js');
const wasmScalar = wasmCore.createBackend(new WebAssembly.Module(Buffer.from(wasmBuilds.scalar, 'base64')),
  (b) => crypto.randomFillSync(b)).functions;
const WASM = {
  [`wasm ${wasmEngine.simd ? 'simd128' : 'scalar'}`]: wasmEngine.functions,
  ...(wasmEngine.simd ? { 'wasm scalar': wasmScalar } : {}),
};

const ROUNDS = positiveInt(process.env.BENCH_ROUNDS, 7);
const ROUND_MS = positiveInt(process.env.BENCH_ROUND_MS, 250);
const FILTER = process.env.BENCH_FILTER ? new RegExp(process.env.BENCH_FILTER) : null;
const MiB = 1 << 20;
const { cpuModel, loadAverage } = require('./machine.js');
const LOAD_BEFORE = loadAverage();
const LARGE_MIB = (process.env.BENCH_LARGE_MIB || '1,16,64').split(',').map((t) => positiveInt(t.trim()));
const COMPARE = (process.env.BENCH_COMPARE || '').split(',').filter(Boolean)
  .map((file) => ({ label: path.basename(file, '.node'), addon: require(path.resolve(file)) }));

function positiveInt(text, fallback) {
  if (text === undefined || text === '') return fallback;
  const n = Number(text);
  if (!Number.isInteger(n) || n < 1) throw new Error(`not a positive integer: ${text}`);
  return n;
}

// DER wrappings that let Node's crypto take raw X25519 keys.
const PKCS8_X25519 = Buffer.from('302e020100300506032b656e04220420', 'hex');
const SPKI_X25519 = Buffer.from('302a300506032b656e032100', 'hex');

function x25519PrivateKeyObject(raw) {
  return crypto.createPrivateKey({ key: Buffer.concat([PKCS8_X25519, raw]), format: 'der', type: 'pkcs8' });
}
function x25519PublicKeyObject(raw) {
  return crypto.createPublicKey({ key: Buffer.concat([SPKI_X25519, raw]), format: 'der', type: 'spki' });
}

// The sealed format with Node's AES-256-GCM: nonce || ciphertext || tag.
function nodeSeal(key, plaintext) {
  const nonce = crypto.randomBytes(12);
  const cipher = crypto.createCipheriv('aes-256-gcm', key, nonce);
  const body = cipher.update(plaintext);
  const last = cipher.final();
  return Buffer.concat([nonce, body, last, cipher.getAuthTag()]);
}
function nodeOpen(key, sealed) {
  const end = sealed.length - 16;
  const decipher = crypto.createDecipheriv('aes-256-gcm', key, sealed.subarray(0, 12));
  decipher.setAuthTag(sealed.subarray(end));
  const body = decipher.update(sealed.subarray(12, end));
  const last = decipher.final();
  return last.length === 0 ? body : Buffer.concat([body, last]);
}

function ed25519KeyPair() {
  const pk = Buffer.alloc(sodium.crypto_sign_PUBLICKEYBYTES);
  const sk = Buffer.alloc(sodium.crypto_sign_SECRETKEYBYTES);
  sodium.crypto_sign_keypair(pk, sk);
  // sodium's secret key is seed || public key.
  return { seed: sk.subarray(0, 32), sk, pk };
}

function cpuFlags() {
  try {
    const line = fs.readFileSync('/proc/cpuinfo', 'utf8').split('\n').find((l) => l.startsWith('flags'));
    return new Set(line ? line.slice(line.indexOf(':') + 1).trim().split(/\s+/) : []);
  } catch {
    return new Set();
  }
}

// ---- which addon and which paths (kept apart from the cases so other backends merge cleanly)

// BENCH_ADDON names a pinned build (scripts/bench.sh js --gcm NAME makes one); else the package's.
function addonUnderTest() {
  return process.env.BENCH_ADDON ? require(path.resolve(process.env.BENCH_ADDON)) : require('..');
}

// The addon does not report its paths. A pinned build runs the one it was built with
// (BENCH_GCM); otherwise the selection rule decides, the fastest the processor offers, which is
// read here from the same flags the addon probes.
function pathsInUse() {
  const f = cpuFlags();
  const avx512 = ['avx512f', 'avx512dq', 'avx512bw', 'avx512vl'];
  const relevant = ['aes', 'pclmulqdq', 'ssse3', 'sse4_1', 'avx', 'avx2', 'vaes', 'vpclmulqdq', ...avx512, 'bmi2', 'adx'].filter((x) => f.has(x));
  let gcm = 'soft128';
  if (f.has('aes') && f.has('pclmulqdq') && f.has('ssse3') && f.has('sse4_1')) gcm = 'aesni';
  if (gcm === 'aesni' && f.has('avx')) gcm = 'aesni_avx';
  if (gcm === 'aesni_avx' && f.has('vaes') && f.has('vpclmulqdq') && f.has('avx2')) gcm = 'vaes';
  if (gcm === 'vaes' && avx512.every((x) => f.has(x))) gcm = 'vaes512';
  const curve = f.has('bmi2') && f.has('adx') ? 'adx' : 'portable';
  return {
    gcm: process.env.BENCH_GCM ? `${process.env.BENCH_GCM} (pinned build)` : `${gcm} (fastest available)`,
    curve: `${curve} (fastest available)`,
    cpu_flags: relevant.join(' '),
  };
}

// Node-API calls per invocation of each function, counted by the fake host (build/fakehost,
// which runs the same addon binary and traces every call it makes); null where it is not built.
// The floor: the callback's data-only napi_get_cb_info, one argument fetch, napi_is_typedarray
// and napi_get_typedarray_info per argument, and napi_create_arraybuffer,
// napi_create_typedarray and napi_get_typedarray_info for the result.
function napiCallCounts(alice, bob) {
  const host = path.join(__dirname, '..', 'build', process.platform === 'win32' ? 'fakehost.exe' : 'fakehost');
  const addon = process.env.BENCH_ADDON ? path.resolve(process.env.BENCH_ADDON) : path.join(__dirname, '..', 'build', 'tamberlin.node');
  if (!fs.existsSync(host) || !fs.existsSync(addon)) return null;
  const u8 = (bytes) => `u8:${Buffer.from(bytes).toString('hex')}`;
  const message = Buffer.alloc(64, 7);
  const sealed = tamberlin.encrypt(alice.seed, bob.pk, message);
  const calls = {
    to_x25519_priv: [u8(alice.seed)],
    to_x25519_pub: [u8(bob.pk)],
    encrypt: [u8(alice.seed), u8(bob.pk), u8(message)],
    decrypt: [u8(bob.seed), u8(alice.pk), u8(sealed)],
  };
  const out = {};
  for (const [fn, args] of Object.entries(calls)) {
    const trace = require('child_process').execFileSync(host, [addon, '--trace', '--call', fn, ...args], { encoding: 'utf8' });
    const lines = trace.split('\n');
    const from = lines.indexOf(`call ${fn}`);
    if (from < 0 || !lines.some((l) => l.startsWith('result: Uint8Array'))) throw new Error(`fakehost: ${fn} did not return a result:\n${trace}`);
    const napi = lines.slice(from + 1).filter((l) => l.startsWith('napi: '));
    const floor = 2 + 2 * args.length + 3;
    out[fn] = { calls: napi.length, floor, at_floor: napi.length === floor, names: napi.map((l) => l.slice(6, l.indexOf('('))) };
  }
  return out;
}

async function main() {
  const { ed25519, x25519 } = await import('@noble/curves/ed25519.js');
  const { gcm } = await import('@noble/ciphers/aes.js');

  const alice = ed25519KeyPair();
  const bob = ed25519KeyPair();
  const message = crypto.randomBytes(64);

  // ---- the same sealed format from peer building blocks, Alice to Bob
  // Scratch buffers reused across calls: the cheapest way to drive sodium, since Node's cipher
  // copies the key before the next call overwrites it.
  const scratch = { xs: Buffer.alloc(32), xp: Buffer.alloc(32), shared: Buffer.alloc(32) };
  const sodiumKey = (sk, peerPk) => {
    sodium.crypto_sign_ed25519_sk_to_curve25519(scratch.xs, sk);
    sodium.crypto_sign_ed25519_pk_to_curve25519(scratch.xp, peerPk);
    sodium.crypto_scalarmult(scratch.shared, scratch.xs, scratch.xp);
    return scratch.shared;
  };
  const nobleNodeKey = (seed, peerPk) =>
    crypto.diffieHellman({
      privateKey: x25519PrivateKeyObject(ed25519.utils.toMontgomerySecret(seed)),
      publicKey: x25519PublicKeyObject(ed25519.utils.toMontgomery(peerPk)),
    });
  const pureKey = (seed, peerPk) =>
    x25519.getSharedSecret(ed25519.utils.toMontgomerySecret(seed), ed25519.utils.toMontgomery(peerPk));
  const pureSeal = (key, plaintext) => {
    const nonce = crypto.getRandomValues(new Uint8Array(12));
    const sealed = gcm(key, nonce).encrypt(plaintext);
    const out = new Uint8Array(12 + sealed.length);
    out.set(nonce, 0);
    out.set(sealed, 12);
    return out;
  };
  const pureOpen = (key, sealed) => gcm(key, sealed.subarray(0, 12)).decrypt(sealed.subarray(12));

  const pipelines = {
    'sodium-native + node aes': {
      encrypt: (pt) => nodeSeal(sodiumKey(alice.sk, bob.pk), pt),
      decrypt: (s) => nodeOpen(sodiumKey(bob.sk, alice.pk), s),
    },
    'noble conversions + node x25519/aes': {
      encrypt: (pt) => nodeSeal(nobleNodeKey(alice.seed, bob.pk), pt),
      decrypt: (s) => nodeOpen(nobleNodeKey(bob.seed, alice.pk), s),
    },
    'pure js (noble curves+ciphers)': {
      encrypt: (pt) => pureSeal(pureKey(alice.seed, bob.pk), pt),
      decrypt: (s) => pureOpen(pureKey(bob.seed, alice.pk), s),
    },
  };

  // Every peer must open what tamberlin seals and the other way round, or the comparison is void.
  const sealedByTamberlin = tamberlin.encrypt(alice.seed, bob.pk, message);
  for (const [name, p] of Object.entries(pipelines)) {
    const a = Buffer.from(p.decrypt(sealedByTamberlin));
    const b = Buffer.from(tamberlin.decrypt(bob.seed, alice.pk, p.encrypt(message)));
    if (!a.equals(message) || !b.equals(message)) throw new Error(`${name} does not interoperate with tamberlin`);
  }
  for (const [name, w] of Object.entries(WASM)) {
    const a = Buffer.from(w.decrypt(bob.seed, alice.pk, sealedByTamberlin));
    const b = Buffer.from(tamberlin.decrypt(bob.seed, alice.pk, w.encrypt(alice.seed, bob.pk, message)));
    if (!a.equals(message) || !b.equals(message)) throw new Error(`tamberlin ${name} does not interoperate with tamberlin`);
  }
  const messageKey = Buffer.from(sodiumKey(alice.sk, bob.pk));
  if (!Buffer.from(tamberlin.to_x25519_priv(alice.seed)).equals(pureKeyPriv(ed25519, alice.seed)) ||
      !Buffer.from(tamberlin.to_x25519_pub(bob.pk)).equals(Buffer.from(ed25519.utils.toMontgomery(bob.pk)))) {
    throw new Error('tamberlin conversions disagree with @noble/curves');
  }

  // ---- cases
  const cases = [];
  const add = (group, name, unit, bytes, fn) => {
    if (FILTER && !FILTER.test(`${group}/${name}`)) return;
    cases.push({ group, name, unit, bytes, fn, samples: [] });
  };
  let sink = 0;

  const sealed64 = sealedByTamberlin;
  add('seal 64 B', 'tamberlin encrypt', 'ops/s', 0, () => tamberlin.encrypt(alice.seed, bob.pk, message));
  add('seal 64 B', 'tamberlin decrypt', 'ops/s', 0, () => tamberlin.decrypt(bob.seed, alice.pk, sealed64));
  for (const { label, addon } of COMPARE) {
    add('seal 64 B', `${label} encrypt`, 'ops/s', 0, () => addon.encrypt(alice.seed, bob.pk, message));
    add('seal 64 B', `${label} decrypt`, 'ops/s', 0, () => addon.decrypt(bob.seed, alice.pk, sealed64));
  }
  for (const [name, w] of Object.entries(WASM)) {
    add('seal 64 B', `tamberlin ${name} encrypt`, 'ops/s', 0, () => w.encrypt(alice.seed, bob.pk, message));
    add('seal 64 B', `tamberlin ${name} decrypt`, 'ops/s', 0, () => w.decrypt(bob.seed, alice.pk, sealed64));
  }
  for (const [name, p] of Object.entries(pipelines)) {
    const sealed = p.encrypt(message);
    add('seal 64 B', `${name} encrypt`, 'ops/s', 0, () => p.encrypt(message));
    add('seal 64 B', `${name} decrypt`, 'ops/s', 0, () => p.decrypt(sealed));
  }

  const xs = Buffer.alloc(32);
  const xp = Buffer.alloc(32);
  sodium.crypto_sign_ed25519_sk_to_curve25519(xs, alice.sk);
  sodium.crypto_sign_ed25519_pk_to_curve25519(xp, bob.pk);
  const dhKeys = { privateKey: x25519PrivateKeyObject(xs), publicKey: x25519PublicKeyObject(xp) };
  const shared = Buffer.alloc(32);
  add('x25519', 'node diffieHellman (ready KeyObjects)', 'ops/s', 0, () => crypto.diffieHellman(dhKeys));
  add('x25519', 'sodium-native crypto_scalarmult', 'ops/s', 0, () => sodium.crypto_scalarmult(shared, xs, xp));

  for (const size of LARGE_MIB.map((m) => m * MiB)) {
    const g = `aes-256-gcm ${size / MiB} MiB`;
    const plaintext = crypto.randomBytes(size);
    const sealed = tamberlin.encrypt(alice.seed, bob.pk, plaintext);
    add(g, 'tamberlin encrypt', 'GB/s', size, () => tamberlin.encrypt(alice.seed, bob.pk, plaintext));
    add(g, 'tamberlin decrypt', 'GB/s', size, () => tamberlin.decrypt(bob.seed, alice.pk, sealed));
    for (const { label, addon } of COMPARE) {
      add(g, `${label} encrypt`, 'GB/s', size, () => addon.encrypt(alice.seed, bob.pk, plaintext));
      add(g, `${label} decrypt`, 'GB/s', size, () => addon.decrypt(bob.seed, alice.pk, sealed));
    }
    if (size === MiB) {
      // The WebAssembly backend and the pure-JavaScript anchor, too slow for the larger sizes.
      for (const [name, w] of Object.entries(WASM)) {
        add(g, `tamberlin ${name} encrypt`, 'GB/s', size, () => w.encrypt(alice.seed, bob.pk, plaintext));
        add(g, `tamberlin ${name} decrypt`, 'GB/s', size, () => w.decrypt(bob.seed, alice.pk, sealed));
      }
      const pure = pipelines['pure js (noble curves+ciphers)'];
      const pureSealed = pure.encrypt(plaintext);
      add(g, 'pure js (noble curves+ciphers) encrypt', 'GB/s', size, () => pure.encrypt(plaintext));
      add(g, 'pure js (noble curves+ciphers) decrypt', 'GB/s', size, () => pure.decrypt(pureSealed));
    }
    add(g, 'node crypto encrypt', 'GB/s', size, () => nodeSeal(messageKey, plaintext));
    add(g, 'node crypto decrypt', 'GB/s', size, () => nodeOpen(messageKey, sealed));
    add(g, 'floor: Buffer.allocUnsafe(n).fill(1)', 'GB/s', size, () => Buffer.allocUnsafe(size).fill(1));
    add(g, 'floor: new Uint8Array(n).fill(1)', 'GB/s', size, () => new Uint8Array(size).fill(1));
  }

  const out32 = Buffer.alloc(32);
  add('conversion', 'tamberlin to_x25519_pub', 'ops/s', 0, () => tamberlin.to_x25519_pub(bob.pk));
  add('conversion', 'sodium-native pk_to_curve25519', 'ops/s', 0, () =>
    sodium.crypto_sign_ed25519_pk_to_curve25519(out32, bob.pk));
  for (const [name, w] of Object.entries(WASM)) {
    add('conversion', `tamberlin ${name} to_x25519_pub`, 'ops/s', 0, () => w.to_x25519_pub(bob.pk));
  }
  add('conversion', 'noble toMontgomery', 'ops/s', 0, () => ed25519.utils.toMontgomery(bob.pk));
  add('conversion', 'tamberlin to_x25519_priv', 'ops/s', 0, () => tamberlin.to_x25519_priv(alice.seed));
  add('conversion', 'sodium-native sk_to_curve25519', 'ops/s', 0, () =>
    sodium.crypto_sign_ed25519_sk_to_curve25519(out32, alice.sk));
  for (const { label, addon } of COMPARE) {
    add('conversion', `${label} to_x25519_pub`, 'ops/s', 0, () => addon.to_x25519_pub(bob.pk));
    add('conversion', `${label} to_x25519_priv`, 'ops/s', 0, () => addon.to_x25519_priv(alice.seed));
  }

  // ---- measurement: a warm-up sizes each case's rounds, then the rounds go round-robin over
  // the cases so that drift in the machine's speed spreads over all of them alike.
  const now = () => Number(process.hrtime.bigint()) / 1e9;
  for (const c of cases) {
    let n = 0;
    const t0 = now();
    let t = t0;
    while (t - t0 < 0.1 || n < 2) {
      const r = c.fn();
      sink ^= r === undefined ? 0 : r.length | 0;
      n++;
      t = now();
    }
    c.iterations = Math.max(1, Math.round((n / (t - t0)) * (ROUND_MS / 1000)));
  }
  for (let round = 0; round < ROUNDS; round++) {
    for (const c of cases) {
      const fn = c.fn;
      const t0 = now();
      for (let i = 0; i < c.iterations; i++) {
        const r = fn();
        sink ^= r === undefined ? 0 : r.length | 0;
      }
      const ops = c.iterations / (now() - t0);
      c.samples.push(c.unit === 'GB/s' ? (ops * c.bytes) / 1e9 : ops);
    }
    process.stderr.write(`round ${round + 1}/${ROUNDS} done\n`);
  }
  for (const c of cases) {
    const s = [...c.samples].sort((a, b) => a - b);
    c.min = s[0];
    c.max = s[s.length - 1];
    c.median = s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  }

  // ---- targets, on medians
  const find = (group, name) => cases.find((c) => c.group === group && c.name === name);
  const best = (group, names) =>
    names.map((n) => find(group, n)).filter(Boolean).reduce((a, b) => (a === null || b.median > a.median ? b : a), null);
  const targets = [];
  // `worst`: the subject's slowest round against the peer's median.
  const target = (label, subject, peer, need, worst = false) => {
    if (!subject || !peer) return;
    const ratio = (worst ? subject.min : subject.median) / peer.median;
    targets.push({ label, subject: `${subject.group}/${subject.name}`, peer: `${peer.group}/${peer.name}`, ratio, need, met: ratio >= need });
  };
  // Node's AES-256-GCM is its OpenSSL's: the ratios to it name the release, and carry no bar, since
  // the newest OpenSSL is level with the core natively (npm run bench:native).
  const nodeOpenssl = `node crypto, OpenSSL ${process.versions.openssl}`;
  for (const op of ['encrypt', 'decrypt']) {
    const subject = find('seal 64 B', `tamberlin ${op}`);
    const peers = Object.keys(pipelines).map((n) => `${n} ${op}`);
    target(`${op} 64 B vs best same-format peer`, subject, best('seal 64 B', peers), 2.5);
  }
  for (const op of ['encrypt', 'decrypt']) {
    for (const mib of LARGE_MIB) {
      const g = `aes-256-gcm ${mib} MiB`;
      target(`${op} ${mib} MiB vs ${nodeOpenssl}`, find(g, `tamberlin ${op}`), find(g, `node crypto ${op}`), 0);
    }
  }
  for (const op of ['encrypt', 'decrypt']) {
    const g = 'aes-256-gcm 64 MiB';
    const floor = best(g, ['floor: Buffer.allocUnsafe(n).fill(1)', 'floor: new Uint8Array(n).fill(1)']);
    target(`${op} 64 MiB vs allocate-and-touch floor`, find(g, `tamberlin ${op}`), floor, 0.8);
    target(`${op} 64 MiB vs this build's 1 MiB rate`, find(g, `tamberlin ${op}`), find('aes-256-gcm 1 MiB', `tamberlin ${op}`), 0.6);
  }
  // The WebAssembly backend against the pure-JavaScript anchor, and its ratio to the native addon
  // (a figure to read, with no bar to meet).
  const pureName = 'pure js (noble curves+ciphers)';
  for (const name of Object.keys(WASM)) {
    for (const op of ['encrypt', 'decrypt']) {
      target(`wasm: ${name} ${op} 64 B vs noble`, find('seal 64 B', `tamberlin ${name} ${op}`), find('seal 64 B', `${pureName} ${op}`), 5);
      target(`wasm: ${name} ${op} 1 MiB vs noble`, find('aes-256-gcm 1 MiB', `tamberlin ${name} ${op}`), find('aes-256-gcm 1 MiB', `${pureName} ${op}`), 2);
    }
    target(`wasm: ${name} to_x25519_pub vs noble`, find('conversion', `tamberlin ${name} to_x25519_pub`), find('conversion', 'noble toMontgomery'), 5);
    for (const op of ['encrypt', 'decrypt']) {
      target(`wasm: ${name} ${op} 64 B vs native`, find('seal 64 B', `tamberlin ${name} ${op}`), find('seal 64 B', `tamberlin ${op}`), 0);
      target(`wasm: ${name} ${op} 1 MiB vs native`, find('aes-256-gcm 1 MiB', `tamberlin ${name} ${op}`), find('aes-256-gcm 1 MiB', `tamberlin ${op}`), 0);
    }
    target(`wasm: ${name} to_x25519_pub vs native`, find('conversion', `tamberlin ${name} to_x25519_pub`), find('conversion', 'tamberlin to_x25519_pub'), 0);
  }
  target('to_x25519_pub vs sodium pk_to_curve25519', find('conversion', 'tamberlin to_x25519_pub'), find('conversion', 'sodium-native pk_to_curve25519'), 0);
  target('to_x25519_priv vs sodium sk_to_curve25519', find('conversion', 'tamberlin to_x25519_priv'), find('conversion', 'sodium-native sk_to_curve25519'), 0.45);
  // Against the builds named in BENCH_COMPARE: a change must leave these no slower; figures to
  // read, since two builds of one speed differ by noise either way.
  for (const { label } of COMPARE) {
    for (const [g, name] of [['conversion', 'to_x25519_pub'], ['conversion', 'to_x25519_priv'], ['seal 64 B', 'encrypt'],
      ['seal 64 B', 'decrypt'], ...LARGE_MIB.flatMap((m) => [[`aes-256-gcm ${m} MiB`, 'encrypt'], [`aes-256-gcm ${m} MiB`, 'decrypt']])]) {
      target(`${g} ${name} vs ${label}`, find(g, `tamberlin ${name}`), find(g, `${label} ${name}`), 0);
    }
    for (const op of ['encrypt', 'decrypt']) {
      const g = 'aes-256-gcm 64 MiB';
      target(`${op} 64 MiB worst round vs ${label}'s median`, find(g, `tamberlin ${op}`), find(g, `${label} ${op}`), 1, true);
    }
  }

  // ---- report
  const env = {
    date: new Date().toISOString(),
    node: process.version,
    cpu: cpuModel(),
    logical_cpus: os.cpus().length,
    load_average: { before: LOAD_BEFORE, after: loadAverage() },
    paths: pathsInUse(),
    napi_calls: napiCallCounts(alice, bob),
    backend: `${backend.name} (${backend.reason})`,
    wasm: `${wasmEngine.simd ? 'SIMD128' : 'scalar'} build: GCM ${wasmEngine.gcm}, curve ${wasmEngine.curve}`,
    rounds: ROUNDS,
    round_ms: ROUND_MS,
    peers: {
      'sodium-native': packageVersion('sodium-native'),
      '@noble/curves': packageVersion('@noble/curves'),
      '@noble/ciphers': packageVersion('@noble/ciphers'),
      openssl: process.versions.openssl,
    },
  };
  console.log(`CPU: ${env.cpu} (${env.logical_cpus} logical); load average before ${env.load_average.before.join(' ')}, after ${env.load_average.after.join(' ')}`);
  console.log(`node ${env.node}, OpenSSL ${env.peers.openssl}; sodium-native ${env.peers['sodium-native']}, ` +
    `@noble/curves ${env.peers['@noble/curves']}, @noble/ciphers ${env.peers['@noble/ciphers']}`);
  console.log(`GCM path: ${env.paths.gcm}; curve path: ${env.paths.curve}; CPU flags: ${env.paths.cpu_flags}`);
  console.log(`require('tamberlin'): ${env.backend}; WebAssembly: ${env.wasm}`);
  printNapiCalls(env.napi_calls);
  console.log(`${ROUNDS} rounds of ~${ROUND_MS} ms per case\n`);
  printTable(['group', 'case', 'median', 'min-max', 'unit'],
    cases.map((c) => [c.group, c.name, fmt(c.median), `${fmt(c.min)}-${fmt(c.max)}`, c.unit]));
  console.log('');
  printTable(['target', 'ratio (median)', 'need', 'met'],
    targets.map((t) => [t.label, `${t.ratio.toFixed(2)}x`, t.need ? `>= ${t.need}x` : '-', t.need ? (t.met ? 'yes' : 'NO') : '-']));

  const results = {
    ...env,
    cases: cases.map(({ group, name, unit, bytes, iterations, samples, min, max, median }) =>
      ({ group, name, unit, bytes, iterations_per_round: iterations, min, max, median, samples })),
    targets,
  };
  const dir = path.join(__dirname, 'results');
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, process.env.BENCH_GCM ? `bench-${process.env.BENCH_GCM}.json` : 'bench.json');
  fs.writeFileSync(file, `${JSON.stringify(results, null, 2)}\n`);
  console.log(`\nwritten: ${path.relative(process.cwd(), file) || file}`);
}

function printNapiCalls(counts) {
  if (!counts) {
    console.log('Node-API calls per invocation: not counted (build/fakehost is not built)');
    return;
  }
  console.log('Node-API calls per invocation (fake host trace; floor = 2 + 2 per argument + 3 for the result):');
  for (const [fn, c] of Object.entries(counts)) {
    console.log(`  ${fn}: ${c.calls} (floor ${c.floor}${c.at_floor ? ', at the floor' : ', ABOVE the floor'}): ${c.names.join(', ')}`);
  }
}

function pureKeyPriv(ed25519, seed) {
  return Buffer.from(ed25519.utils.toMontgomerySecret(seed));
}

function packageVersion(name) {
  // Packages whose exports map hides package.json: read it from the installed folder.
  const file = path.join(__dirname, '..', 'node_modules', ...name.split('/'), 'package.json');
  return JSON.parse(fs.readFileSync(file, 'utf8')).version;
}

function fmt(v) {
  if (v >= 1e6) return `${(v / 1e6).toFixed(2)}M`;
  if (v >= 1e4) return `${(v / 1e3).toFixed(1)}k`;
  if (v >= 100) return v.toFixed(0);
  // The WebAssembly rows of the 1 MiB group are tens of MB/s: three significant digits.
  return v >= 1 ? v.toFixed(2) : v.toPrecision(3);
}

function printTable(header, rows) {
  const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
  const line = (cells) => `| ${cells.map((c, i) => String(c).padEnd(widths[i])).join(' | ')} |`;
  console.log(line(header));
  console.log(`|${widths.map((w) => '-'.repeat(w + 2)).join('|')}|`);
  for (const r of rows) console.log(line(r));
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
