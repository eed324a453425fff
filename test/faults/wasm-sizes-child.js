'use strict';
// One large round trip through the WebAssembly backend, in a process of its own:
//   node --expose-gc wasm-sizes-child.js <plaintext length>
// Prints what it saw as JSON. The plaintext is a pattern the child can check without keeping it.
//   node --expose-gc wasm-sizes-child.js <plaintext length> worker   the same in a fresh worker
const crypto = require('crypto');
const path = require('path');
const { Worker, isMainThread, parentPort, workerData } = require('worker_threads');

if (isMainThread && process.argv[3] === 'worker') {
  // The process's --expose-gc holds in the worker too.
  const worker = new Worker(__filename, { workerData: process.argv[2] });
  worker.on('message', (report) => process.stdout.write(JSON.stringify({ ...report, worker: true })));
  worker.on('error', (e) => {
    process.stderr.write(String(e && e.stack));
    process.exitCode = 1;
  });
  return;
}

const REPO = path.join(__dirname, '..', '..');
const t = require(path.join(REPO, 'wasm'));
const engine = require(path.join(REPO, 'wasm', 'engine.js'));

const n = Number(isMainThread ? process.argv[2] : workerData);
const seed = crypto.randomBytes(32);
const peerSeed = crypto.randomBytes(32);
const { ed25519PublicKey } = require(path.join(REPO, 'test', 'js', 'helpers'));
const peer = ed25519PublicKey(peerSeed);
const own = ed25519PublicKey(seed);

// Byte i of the plaintext: its 4 KiB page number, mixed so that a shifted or repeated page shows.
const STRIDE = 4096;
const expectedAt = (i) => (Math.floor(i / STRIDE) * 131 + 7) & 0xff;
const sample = (bytes) => {
  for (let i = 0; i < bytes.length; i += STRIDE) if (bytes[i] !== expectedAt(i)) return i;
  if (n > 0 && bytes[n - 1] !== expectedAt(n - 1)) return n - 1;
  return -1;
};
const memorySize = () => engine.memory.buffer.byteLength;
const seedInMemory = () => Buffer.from(engine.memory.buffer).indexOf(seed.subarray(0, 16)) !== -1;
const error = (run) => { try { run(); return null; } catch (e) { return `${e.constructor.name}: ${e.message}`; } };

const report = { n };
let plaintext = new Uint8Array(n);
for (let i = 0; i < n; i += STRIDE) plaintext[i] = expectedAt(i);
if (n > 0) plaintext[n - 1] = expectedAt(n - 1);

let sealed = null;
report.sealError = error(() => { sealed = t.encrypt(seed, peer, plaintext); });
report.seedAfterSeal = seedInMemory();
if (sealed) {
  report.sealedLength = sealed.length;
  // The tag of the sealed bytes, as node:crypto computes it over the same plaintext.
  const cipher = crypto.createCipheriv('aes-256-gcm', crypto.diffieHellman({
    privateKey: crypto.createPrivateKey({ key: Buffer.concat([Buffer.from('302e020100300506032b656e04220420', 'hex'), t.to_x25519_priv(seed)]), format: 'der', type: 'pkcs8' }),
    publicKey: crypto.createPublicKey({ key: Buffer.concat([Buffer.from('302a300506032b656e032100', 'hex'), t.to_x25519_pub(peer)]), format: 'der', type: 'spki' }),
  }), sealed.subarray(0, 12));
  for (let at = 0; at < n; at += 1 << 26) cipher.update(plaintext.subarray(at, Math.min(n, at + (1 << 26))));
  cipher.final();
  report.tagMatches = Buffer.from(cipher.getAuthTag()).equals(Buffer.from(sealed.subarray(n + 12)));
  plaintext = null;
  global.gc();
  let opened = null;
  report.openError = error(() => { opened = t.decrypt(peerSeed, own, sealed); });
  if (opened) {
    report.openedLength = opened.length;
    report.firstWrongByte = sample(opened);
  }
  opened = null;
  global.gc();
  sealed[12 + Math.floor(n / 2)] ^= 1;
  report.forgedError = error(() => t.decrypt(peerSeed, own, sealed));
}
report.seedAtEnd = seedInMemory();
report.memory = memorySize();
if (isMainThread) process.stdout.write(JSON.stringify(report));
else parentPort.postMessage(report);
