'use strict';
// Everything a call derives from a seed, computed here from node:crypto and BigInt references, in
// every form the addon's paths hold it in memory: what a scan of the child looks for.
const crypto = require('crypto');

const P = (1n << 255n) - 19n;
const MASK64 = (1n << 64n) - 1n;
const MASK128 = (1n << 128n) - 1n;

const toBig = (bytes) => BigInt(`0x${Buffer.from(bytes).toString('hex') || '0'}`);
const fromBigLE = (v, n) => {
  const out = Buffer.alloc(n);
  for (let i = 0; i < n; i++, v >>= 8n) out[i] = Number(v & 0xffn);
  return out;
};
const fromBigBE = (v, n) => fromBigLE(v, n).reverse();
const leToBig = (bytes) => toBig(Buffer.from(bytes).reverse());

function modPow(b, e, m) {
  let r = 1n;
  for (b %= m; e > 0n; e >>= 1n, b = (b * b) % m) if (e & 1n) r = (r * b) % m;
  return r;
}

// Ed25519 public key of a seed, through node's own key import.
function ed25519Public(seed) {
  const der = Buffer.concat([Buffer.from('302e020100300506032b657004220420', 'hex'), seed]);
  const key = crypto.createPrivateKey({ key: der, format: 'der', type: 'pkcs8' });
  return Buffer.from(crypto.createPublicKey(key).export({ format: 'jwk' }).x, 'base64url');
}

function clampedScalar(seed) {
  const s = crypto.createHash('sha512').update(seed).digest().subarray(0, 32);
  s[0] &= 0xf8;
  s[31] = (s[31] & 0x3f) | 0x40;
  return s;
}

// u = (1 + y) / (1 - y) of an Ed25519 public key.
function montgomeryU(pub) {
  const y = leToBig(pub) & ((1n << 255n) - 1n);
  return fromBigLE(((1n + y) * modPow((1n - y + P) % P, P - 2n, P)) % P, 32);
}

function x25519(scalar, u) {
  const priv = crypto.createPrivateKey({
    key: Buffer.concat([Buffer.from('302e020100300506032b656e04220420', 'hex'), scalar]), format: 'der', type: 'pkcs8',
  });
  const pub = crypto.createPublicKey({
    key: Buffer.concat([Buffer.from('302a300506032b656e032100', 'hex'), u]), format: 'der', type: 'spki',
  });
  return crypto.diffieHellman({ privateKey: priv, publicKey: pub });
}

// GF(2^8) and the AES S-box, from their definitions.
function gmul(a, b) {
  let r = 0;
  for (; b; b >>= 1, a = (a << 1) ^ (a & 0x80 ? 0x11b : 0)) if (b & 1) r ^= a;
  return r;
}
const SBOX = (() => {
  const s = new Uint8Array(256);
  for (let x = 0; x < 256; x++) {
    let inv = x ? 1 : 0;
    for (let i = 0; x && i < 254; i++) inv = gmul(inv, x);
    const rot = (v, n) => ((v << n) | (v >> (8 - n))) & 0xff;
    s[x] = inv ^ rot(inv, 1) ^ rot(inv, 2) ^ rot(inv, 3) ^ rot(inv, 4) ^ 0x63;
  }
  return s;
})();

// The 15 round keys of AES-256 in FIPS 197 byte order.
function aes256RoundKeys(key) {
  const w = [];
  for (let i = 0; i < 8; i++) w.push([...key.subarray(4 * i, 4 * i + 4)]);
  for (let i = 8, rcon = 1; i < 60; i++) {
    let t = [...w[i - 1]];
    if (i % 8 === 0) {
      t = [SBOX[t[1]] ^ rcon, SBOX[t[2]], SBOX[t[3]], SBOX[t[0]]];
      rcon = gmul(rcon, 2);
    } else if (i % 8 === 4) {
      t = t.map((b) => SBOX[b]);
    }
    w.push(w[i - 8].map((b, j) => b ^ t[j]));
  }
  return Array.from({ length: 15 }, (_, r) => Buffer.from(w.slice(4 * r, 4 * r + 4).flat()));
}
{
  // FIPS 197 A.3: the last schedule word of this key.
  const rk = aes256RoundKeys(Buffer.from('603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4', 'hex'));
  if (rk[14].subarray(12).toString('hex') !== '706c631e') throw new Error('AES key expansion reference is wrong');
}

function ecb(key, blocks) {
  const c = crypto.createCipheriv('aes-256-ecb', key, null).setAutoPadding(false);
  return Buffer.concat([c.update(blocks), c.final()]);
}

// GCM's multiplication in its own bit order (x^0 is the top bit of the big-endian integer).
function gfMul(x, y) {
  const R = 0xe1n << 120n;
  let z = 0n;
  let v = y;
  for (let i = 127n; i >= 0n; i--) {
    if ((x >> i) & 1n) z ^= v;
    v = v & 1n ? (v >> 1n) ^ R : v >> 1n;
  }
  return z;
}

// A GHASH key as the PCLMULQDQ paths store it: the byte-reversed block times x^-1 in the
// reflected order, in a little-endian lane, and its Karatsuba factor (the XOR of its halves, twice).
function hwForms(h) {
  const v = toBig(h);
  let s = (v << 1n) & MASK128;
  if (v >> 127n) s ^= (0xc2n << 120n) | 1n;
  const k = (s & MASK64) ^ (s >> 64n);
  return [fromBigLE(s, 16), fromBigLE(k | (k << 64n), 16)];
}

// Each 8-byte word as a little-endian machine word holds it (the soft GHASH key, SHA-512's state).
const wordSwapped = (bytes) => {
  const out = Buffer.from(bytes);
  for (let i = 0; i < out.length; i += 8) out.subarray(i, i + 8).reverse();
  return out;
};

// GHASH key powers the hardware paths build: up to 8 (AES-NI), 16 (VAES) and 32 (VAES on
// 512-bit registers).
const POWERS = 32;

// One key holder's secrets: the seed's digest and scalar. name labels every value.
function seedSecrets(name, seed) {
  const digest = crypto.createHash('sha512').update(seed).digest();
  return [
    { label: `${name} SHA-512`, bytes: digest },
    { label: `${name} SHA-512 as words`, bytes: wordSwapped(digest) },
    { label: `${name} scalar`, bytes: clampedScalar(seed) },
  ];
}

// The secrets of one message key: the key, its schedule, H in every stored form and its powers.
function keySecrets(name, key) {
  const out = [{ label: `${name} message key`, bytes: key }];
  aes256RoundKeys(key).forEach((rk, r) => out.push({ label: `${name} round key ${r}`, bytes: rk }));
  const h = ecb(key, Buffer.alloc(16));
  out.push({ label: `${name} H`, bytes: h }, { label: `${name} H soft`, bytes: wordSwapped(h) });
  const hb = toBig(h);
  for (let k = 1, p = hb; k <= POWERS; k++, p = gfMul(p, hb)) {
    const [stored, karatsuba] = hwForms(fromBigBE(p, 16));
    out.push({ label: `${name} H^${k}`, bytes: fromBigBE(p, 16) }, { label: `${name} H^${k} stored`, bytes: stored },
      { label: `${name} H^${k} karatsuba`, bytes: karatsuba });
  }
  return out;
}

// Counter blocks 1 (the tag mask) to the last one a message of `length` bytes may touch; the
// two-block paths may compute one block past it.
function keystream(name, key, nonce, length) {
  const count = Math.ceil(length / 16) + 2;
  const blocks = Buffer.alloc(16 * count);
  for (let i = 0; i < count; i++) {
    nonce.copy(blocks, 16 * i);
    blocks.writeUInt32BE(i + 1, 16 * i + 12);
  }
  const ks = ecb(key, blocks);
  // An empty message's tag is its tag mask (the hash of a zero lengths block is zero): public.
  return Array.from({ length: count }, (_, i) => ({ label: `${name} keystream ${nonce.toString('hex').slice(0, 8)} block ${i + 1}`, bytes: ks.subarray(16 * i, 16 * i + 16) }))
    .filter((_, i) => length > 0 || i > 0);
}

// Values longer than 16 bytes are looked for in 16-byte pieces, so that half a key counts.
function pieces(secrets) {
  const out = [];
  for (const s of secrets) {
    if (s.bytes.length === 16) out.push(s);
    else for (let i = 0; i < s.bytes.length; i += 16) out.push({ label: `${s.label} [${i}:${i + 16}]`, bytes: s.bytes.subarray(i, i + 16) });
  }
  return out;
}

module.exports = { ed25519Public, clampedScalar, montgomeryU, x25519, seedSecrets, keySecrets, keystream, pieces };
