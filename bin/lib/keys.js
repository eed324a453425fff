'use strict';
// Key files. What a file holds is read from its content: PEM (PKCS#8, SPKI, openssh-key-v1),
// an OpenSSH public key line, or 32 raw bytes as hex or base64, whose role is the option's.
const crypto = require('crypto');
const fs = require('fs');
const der = require('./der');
const openssh = require('./openssh');
const { decodePem, decodeRawKey, keyText, trimmed, startsWith } = require('./encoding');
const { Failure, FormatError, printable } = require('./errors');
const { reason } = require('./files');

// Far more than any Ed25519 key file; a bigger file is the wrong file.
const MAX_KEY_FILE = 64 * 1024;
const TOO_LARGE = 'is too large to be a key file (more than 64 KiB)';
const ED25519_PKCS8_PREFIX = Buffer.from('302e020100300506032b657004220420', 'hex');

// Far above what openssl and other tools write (2048 PBKDF2 iterations; scrypt with N = 2^14, r = 8,
// p = 1) and above today's advice (600 000 iterations), yet a few seconds of work at most: a key
// file cannot make the command spin.
const MAX_PBKDF2_ITERATIONS = 10000000;
const MAX_SCRYPT_N = 2 ** 20;
const MAX_SCRYPT_WORK = 2 ** 24; // N·r·p

const PEM_NOT_ED25519 = {
  'RSA PRIVATE KEY': 'an RSA',
  'RSA PUBLIC KEY': 'an RSA',
  'EC PRIVATE KEY': 'an EC (ECDSA)',
  'DSA PRIVATE KEY': 'a DSA',
};

// The raw public key is the last 32 bytes of its SPKI form (JWK export needs Node 15.9).
function ed25519PublicOf(seed) {
  const pkcs8 = Buffer.concat([ED25519_PKCS8_PREFIX, seed]);
  try {
    const key = crypto.createPrivateKey({ key: pkcs8, format: 'der', type: 'pkcs8' });
    const spki = crypto.createPublicKey(key).export({ type: 'spki', format: 'der' });
    return Buffer.from(spki.subarray(spki.length - 32));
  } finally {
    pkcs8.fill(0);
  }
}

// A function that asks for FILE's passphrase on the terminal, for a key that turned out encrypted.
function passphraseFor(file) {
  return () => {
    const { askPassphrase } = require('./passphrase');
    const typed = askPassphrase(`Passphrase for ${printable(file)}: `);
    if (!typed) throw new FormatError('is encrypted, and there is no terminal to ask for its passphrase on');
    return typed;
  };
}

// Refuses an encrypted PKCS#8 key whose key derivation asks for more work than any real one.
function checkCost(bytes) {
  const cost = der.encryptedKeyCost(bytes);
  if (cost.kdf === 'pbkdf2' && cost.iterations > BigInt(MAX_PBKDF2_ITERATIONS)) {
    throw new FormatError(`asks for ${cost.iterations} PBKDF2 iterations; tamberlin does at most ${MAX_PBKDF2_ITERATIONS}`);
  }
  if (cost.kdf === 'scrypt' && (cost.N > BigInt(MAX_SCRYPT_N) || cost.N * cost.r * cost.p > BigInt(MAX_SCRYPT_WORK))) {
    throw new FormatError(`asks for scrypt with N = ${cost.N}, r = ${cost.r}, p = ${cost.p}; tamberlin does at most N = ${MAX_SCRYPT_N} and N·r·p = ${MAX_SCRYPT_WORK}`);
  }
}

// An encrypted PKCS#8 key (its DER), decrypted by node:crypto and read again as a plain one.
function decryptPkcs8(bytes, passphrase) {
  const secret = passphrase();
  let plain;
  try {
    plain = crypto.createPrivateKey({ key: bytes, format: 'der', type: 'pkcs8', passphrase: secret })
      .export({ type: 'pkcs8', format: 'der' });
  } catch (e) {
    if (/BAD_DECRYPT$/.test(e.code)) throw new FormatError('cannot be decrypted with that passphrase');
    throw new FormatError(`is an encrypted PKCS#8 key that cannot be decrypted here (${String(e.message).split('\n')[0]})`);
  } finally {
    secret.fill(0);
  }
  try {
    return der.parsePrivateKeyInfo(plain);
  } finally {
    plain.fill(0);
  }
}

// An OpenSSH public key line as text, or null for bytes of another shape. Only a public key file
// becomes a string: its key type (the first word) is looked at before.
function publicLine(bytes) {
  const space = bytes.findIndex((b) => b === 0x20 || b === 0x09);
  if (space <= 0 || space > 64 || !openssh.looksLikePublicLine(bytes.subarray(0, space + 2).toString('latin1'))) return null;
  return bytes.toString('utf8');
}

// { kind: 'private', seed, pub } (pub null when the file has none), { kind: 'public', pub }, or
// { kind: 'raw', bytes }, from the bytes of a key file's text. Every Buffer decoded on the way is
// wiped here; the result's are the caller's.
function identify(bytes, file) {
  if (startsWith(bytes, '-----BEGIN ')) {
    const { label, der: decoded, headers } = decodePem(bytes);
    try {
      if (PEM_NOT_ED25519[label]) throw new FormatError(`holds ${PEM_NOT_ED25519[label]} key, not Ed25519`);
      if (headers) throw new FormatError('has PEM header lines, which no Ed25519 key file has');
      if (label === 'ENCRYPTED PRIVATE KEY') {
        checkCost(decoded);
        return Object.assign({ kind: 'private' }, decryptPkcs8(decoded, passphraseFor(file)));
      }
      if (label === 'PRIVATE KEY') return Object.assign({ kind: 'private' }, der.parsePrivateKeyInfo(decoded));
      if (label === 'PUBLIC KEY') return { kind: 'public', pub: der.parseSubjectPublicKeyInfo(decoded) };
      if (label === 'OPENSSH PRIVATE KEY') {
        return Object.assign({ kind: 'private' }, openssh.parsePrivateKey(decoded, passphraseFor(file)));
      }
      throw new FormatError(`is a PEM "${label}" block, not a key tamberlin reads`);
    } finally {
      if (decoded) decoded.fill(0);
    }
  }
  const line = publicLine(bytes);
  if (line !== null) return { kind: 'public', pub: openssh.parsePublicLine(line) };
  const raw = decodeRawKey(bytes);
  if (raw) return { kind: 'raw', bytes: raw };
  throw new FormatError('is not a key tamberlin reads (PEM, OpenSSH, or 32 bytes as 64 hex digits or 44 base64 characters)');
}

// FILE's bytes, read through one descriptor and never more than the limit: a regular file by its
// size first, anything else (a device, a pipe) until one byte past the limit.
function readBounded(file) {
  let fd;
  try {
    fd = fs.openSync(file, 'r');
  } catch (e) {
    throw new Failure(`cannot read ${file}: ${reason(e)}`);
  }
  const buffer = Buffer.alloc(MAX_KEY_FILE + 1);
  try {
    const stat = fs.fstatSync(fd);
    if (stat.isFile() && stat.size > MAX_KEY_FILE) throw new FormatError(TOO_LARGE);
    let length = 0;
    for (let n; length < buffer.length && (n = fs.readSync(fd, buffer, length, buffer.length - length, null)) > 0;) length += n;
    if (length > MAX_KEY_FILE) throw new FormatError(TOO_LARGE);
    return Buffer.from(buffer.subarray(0, length));
  } catch (e) {
    if (e instanceof FormatError) throw new Failure(`${file} ${e.message}`);
    throw new Failure(`cannot read ${file}: ${reason(e)}`);
  } finally {
    buffer.fill(0);
    fs.closeSync(fd);
  }
}

function readKeyFile(file) {
  const content = readBounded(file);
  let text = null;
  try {
    text = keyText(content);
    return identify(trimmed(text), file);
  } catch (e) {
    if (e instanceof FormatError) throw new Failure(`${file} ${e.message}`);
    throw e;
  } finally {
    if (text) text.fill(0);
    content.fill(0);
  }
}

// The 32-byte seed in the private key file given as `option`.
function loadPrivateKey(file, option) {
  const key = readKeyFile(file);
  if (key.kind === 'public') throw new Failure(`${file} holds a public key; ${option} needs your private key`);
  if (key.kind === 'raw') return key.bytes;
  if (key.pub) {
    const derived = ed25519PublicOf(key.seed);
    if (!derived.equals(key.pub)) {
      key.seed.fill(0);
      throw new Failure(`${file} is damaged: its seed does not give the public key stored with it`);
    }
  }
  return key.seed;
}

// The 32-byte Ed25519 public key in the file given as `option`.
function loadPublicKey(file, option) {
  const key = readKeyFile(file);
  if (key.kind === 'private') {
    key.seed.fill(0);
    throw new Failure(`${file} holds a private key; ${option} needs the peer's public key`);
  }
  return key.kind === 'raw' ? key.bytes : key.pub;
}

// Node's key objects keep their key in OpenSSL's memory until they are collected, when OpenSSL
// wipes it; V8 may not collect them before the process ends. Once the message key is made none is
// needed any more, so a collection now wipes the seed and the X25519 secret they hold. Node has no
// call for it but the one its --expose-gc flag gives, which a new context takes up.
function releaseKeyObjects() {
  try {
    require('v8').setFlagsFromString('--expose-gc');
    require('vm').runInNewContext('gc')();
  } catch (e) {
    // A runtime without it: the copies go when V8 collects them.
  }
}

module.exports = { loadPrivateKey, loadPublicKey, ed25519PublicOf, releaseKeyObjects };
