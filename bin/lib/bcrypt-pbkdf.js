'use strict';
// bcrypt_pbkdf, the key derivation of OpenSSH's encrypted private keys (OpenBSD, 2013): PBKDF2's
// shape with bcrypt_hash as the pseudo-random function. bcrypt_hash(password, salt) enciphers the
// 32 bytes "OxychromaticBlowfishSwatDynamite" 64 times under a Blowfish state expanded from the
// SHA-512 of both, and writes its words little-endian. Each 32-byte block of output is the xor of
// `rounds` chained bcrypt_hash results, and the blocks' bytes are interleaved into the key, so that
// every part of the key costs the whole work.
const crypto = require('crypto');
const { Blowfish } = require('./blowfish');
const { secretBuffer } = require('./encoding');

const MAGIC = Buffer.from('OxychromaticBlowfishSwatDynamite', 'latin1');
const HASH = 32;

const sha512 = (...parts) => {
  const hash = crypto.createHash('sha512');
  for (const part of parts) hash.update(part);
  return hash.digest();
};

function bcryptHash(passwordHash, saltHash, out) {
  const state = new Blowfish();
  state.expand(passwordHash, saltHash);
  for (let i = 0; i < 64; i++) {
    state.expand(saltHash);
    state.expand(passwordHash);
  }
  const words = new Uint32Array(new ArrayBuffer(HASH));
  for (let i = 0; i < words.length; i++) words[i] = MAGIC.readUInt32BE(4 * i);
  for (let i = 0; i < 64; i++) state.encipherWords(words);
  for (let i = 0; i < words.length; i++) out.writeUInt32LE(words[i], 4 * i);
  state.wipe();
  words.fill(0);
}

// `length` bytes of key from password and salt (Buffers) in `rounds` rounds.
function bcryptPbkdf(password, salt, rounds, length) {
  if (!(rounds >= 1) || salt.length === 0 || length === 0 || length > HASH * HASH) {
    throw new RangeError('bcrypt_pbkdf: bad parameters');
  }
  const key = secretBuffer(length);
  const stride = Math.ceil(length / HASH);
  const passwordHash = sha512(password);
  const block = secretBuffer(HASH);
  const chained = secretBuffer(HASH);
  const count = Buffer.alloc(4);
  try {
    for (let n = 1; (n - 1) < stride; n++) {
      count.writeUInt32BE(n);
      bcryptHash(passwordHash, sha512(salt, count), chained);
      chained.copy(block);
      for (let r = 1; r < rounds; r++) {
        const chainedHash = sha512(chained);
        bcryptHash(passwordHash, chainedHash, chained);
        chainedHash.fill(0);
        for (let i = 0; i < HASH; i++) block[i] ^= chained[i];
      }
      // Byte i of block n goes to key[i * stride + n - 1].
      for (let i = 0; i < HASH && i * stride + n - 1 < length; i++) key[i * stride + n - 1] = block[i];
    }
    return key;
  } finally {
    passwordHash.fill(0);
    block.fill(0);
    chained.fill(0);
  }
}

module.exports = { bcryptPbkdf };
