'use strict';
// OpenSSH key files: the public key line ("ssh-ed25519 AAAA... comment") and the openssh-key-v1
// private key, read after OpenSSH's PROTOCOL.key, with the wire types of RFC 4251 section 5
// (uint32 big-endian; string = uint32 length, then that many bytes) and the ssh-ed25519 key
// blob of RFC 8709 (string "ssh-ed25519", string key). An encrypted one is decrypted with a key
// and IV from bcrypt_pbkdf, as ssh-keygen makes them.
const crypto = require('crypto');
const { FormatError, EncryptedKey } = require('./errors');
const { decodeBase64, secretBuffer } = require('./encoding');

const MAGIC = Buffer.from('openssh-key-v1\0', 'latin1');
const ED25519 = 'ssh-ed25519';
// With no cipher the private section is padded to 8 bytes, as for a cipher of that block size.
const PLAIN_BLOCK = 8;

// The ciphers ssh-keygen offers that node:crypto has: aes256-ctr is its default. An AEAD cipher's
// tag follows the encrypted section.
const CIPHERS = {
  'aes128-ctr': { name: 'aes-128-ctr', key: 16, iv: 16 },
  'aes192-ctr': { name: 'aes-192-ctr', key: 24, iv: 16 },
  'aes256-ctr': { name: 'aes-256-ctr', key: 32, iv: 16 },
  'aes128-cbc': { name: 'aes-128-cbc', key: 16, iv: 16 },
  'aes192-cbc': { name: 'aes-192-cbc', key: 24, iv: 16 },
  'aes256-cbc': { name: 'aes-256-cbc', key: 32, iv: 16 },
  'aes128-gcm@openssh.com': { name: 'aes-128-gcm', key: 16, iv: 12, tag: 16 },
  'aes256-gcm@openssh.com': { name: 'aes-256-gcm', key: 32, iv: 12, tag: 16 },
};
const AES_BLOCK = 16;
// ssh-keygen makes 16 rounds unless -a asks for more, and advice goes to a few hundred; each takes
// milliseconds here, so a file asking 2^32 - 1 would spin for a year after its passphrase.
const MAX_BCRYPT_ROUNDS = 4096;

class WireReader {
  constructor(bytes, what) {
    this.bytes = bytes;
    this.what = what;
    this.pos = 0;
  }

  cut() {
    return new FormatError(`is cut short or damaged (${this.what})`);
  }

  uint32() {
    if (this.pos + 4 > this.bytes.length) throw this.cut();
    const n = this.bytes.readUInt32BE(this.pos);
    this.pos += 4;
    return n;
  }

  string() {
    const n = this.uint32();
    if (n > this.bytes.length - this.pos) throw this.cut();
    const s = this.bytes.subarray(this.pos, this.pos + n);
    this.pos += n;
    return s;
  }

  text() {
    return this.string().toString('latin1');
  }

  take(n) {
    if (n > this.bytes.length - this.pos) throw this.cut();
    const b = this.bytes.subarray(this.pos, this.pos + n);
    this.pos += n;
    return b;
  }

  rest() {
    return this.bytes.subarray(this.pos);
  }

  done() {
    if (this.pos !== this.bytes.length) throw new FormatError(`has bytes left over (${this.what})`);
  }
}

function notEd25519(type) {
  return new FormatError(`holds an OpenSSH ${type} key, not Ed25519 (ssh-ed25519)`);
}

// An ssh-ed25519 public key blob: the 32-byte key.
function readPublicBlob(blob, what) {
  const r = new WireReader(blob, what);
  const type = r.text();
  if (type !== ED25519) throw notEd25519(type);
  const key = r.string();
  r.done();
  if (key.length !== 32) throw new FormatError(`holds an Ed25519 public key of ${key.length} bytes, not 32`);
  return Buffer.from(key);
}

// Whether text has the shape of a public key line: a key type, then base64.
function looksLikePublicLine(text) {
  return /^[a-z][a-z0-9.@-]*-[a-z0-9.@-]*[ \t]+[A-Za-z0-9+/=]/.test(text);
}

// "TYPE BASE64 [COMMENT]" on one line: the 32-byte key.
function parsePublicLine(text) {
  const lines = text.split(/\r?\n/).filter((line) => line.trim() !== '');
  if (lines.length !== 1) throw new FormatError('holds more than one line; give one OpenSSH public key');
  const [type, data] = lines[0].trim().split(/[ \t]+/);
  if (type !== ED25519) throw notEd25519(type);
  const blob = decodeBase64(data, 'its key');
  return readPublicBlob(blob, 'OpenSSH public key');
}

// The private section of an encrypted key, decrypted with the passphrase that passphrase() gives
// (a Buffer, wiped here). A wrong passphrase shows as a failed tag or as check numbers that differ.
function decryptSection(cipherName, kdf, kdfOptions, section, tag, passphrase, what) {
  const cipher = CIPHERS[cipherName];
  if (kdf !== 'bcrypt') throw new FormatError(`is encrypted with the key derivation ${kdf}, which tamberlin does not know`);
  const options = new WireReader(kdfOptions, `${what}, bcrypt options`);
  const salt = options.string();
  const rounds = options.uint32();
  options.done();
  if (salt.length === 0 || rounds === 0) throw new FormatError(`is a damaged ${what} (bcrypt salt or rounds)`);
  if (section.length % AES_BLOCK !== 0) throw new FormatError(`is a damaged ${what} (encrypted section not in whole blocks)`);
  if (rounds > MAX_BCRYPT_ROUNDS) throw new FormatError(`asks for ${rounds} bcrypt rounds; tamberlin does at most ${MAX_BCRYPT_ROUNDS}`);

  const { bcryptPbkdf } = require('./bcrypt-pbkdf');
  const secret = passphrase();
  let keyIv;
  try {
    keyIv = bcryptPbkdf(secret, salt, rounds, cipher.key + cipher.iv);
  } finally {
    secret.fill(0);
  }
  const wrong = () => new FormatError('cannot be decrypted with that passphrase');
  try {
    const decipher = crypto.createDecipheriv(cipher.name, keyIv.subarray(0, cipher.key), keyIv.subarray(cipher.key));
    if (cipher.tag) decipher.setAuthTag(tag);
    else decipher.setAutoPadding(false);
    const plain = decipher.update(section);
    try {
      decipher.final();
    } catch (e) {
      plain.fill(0);
      throw wrong();
    }
    return plain;
  } finally {
    keyIv.fill(0);
  }
}

// An openssh-key-v1 file's contents (after PEM decoding): { seed, pub }. For an encrypted file,
// passphrase() is called once, after everything that can be checked without it.
function parsePrivateKey(bytes, passphrase) {
  const what = 'OpenSSH private key';
  if (bytes.length < MAGIC.length || !bytes.subarray(0, MAGIC.length).equals(MAGIC)) {
    throw new FormatError(`is not an ${what} (no "openssh-key-v1" magic)`);
  }
  const r = new WireReader(bytes.subarray(MAGIC.length), what);
  const cipher = r.text();
  const kdf = r.text();
  const kdfOptions = r.string();
  const count = r.uint32();
  if (count !== 1) throw new FormatError(`holds ${count} keys; tamberlin reads files of one key`);
  const outerPub = readPublicBlob(r.string(), what);
  const stored = r.string();

  let section = stored;
  let block = PLAIN_BLOCK;
  let wrongPassphrase = null;
  if (cipher === 'none') {
    r.done();
    if (kdf !== 'none') throw new FormatError(`is a damaged ${what} (no cipher but kdf "${kdf}")`);
  } else {
    const known = CIPHERS[cipher];
    if (!known) throw new FormatError(`is encrypted with the cipher ${cipher}, which tamberlin cannot decrypt`);
    const tag = known.tag ? r.take(known.tag) : null;
    r.done();
    if (!passphrase) throw new EncryptedKey(`is an encrypted ${what}`);
    section = decryptSection(cipher, kdf, kdfOptions, stored, tag, passphrase, what);
    block = AES_BLOCK;
    // Without a tag, a wrong key gives random bytes: check numbers that differ say so.
    wrongPassphrase = new FormatError('cannot be decrypted with that passphrase');
  }
  try {
    return parseSection(section, block, outerPub, what, wrongPassphrase);
  } finally {
    if (section !== stored) section.fill(0);
  }
}

function parseSection(section, block, outerPub, what, wrongPassphrase) {
  if (section.length % block !== 0) throw new FormatError(`is a damaged ${what} (private section not padded)`);
  const s = new WireReader(section, what);
  const check1 = s.uint32();
  const check2 = s.uint32();
  if (check1 !== check2) throw wrongPassphrase || new FormatError(`is a damaged ${what} (check numbers differ)`);
  const type = s.text();
  if (type !== ED25519) throw notEd25519(type);
  const pub = s.string();
  const secret = s.string();
  s.string(); // comment
  const padding = s.rest();
  if (padding.length >= block || padding.some((byte, i) => byte !== i + 1)) {
    throw new FormatError(`is a damaged ${what} (bad padding)`);
  }
  if (pub.length !== 32 || secret.length !== 64) throw new FormatError(`is a damaged ${what} (Ed25519 key sizes)`);
  // The private half is seed || public key; all three copies of the public key must agree.
  if (!secret.subarray(32).equals(pub) || !outerPub.equals(pub)) {
    throw new FormatError(`is a damaged ${what} (its public key copies differ)`);
  }
  const seed = secretBuffer(32);
  secret.copy(seed, 0, 0, 32);
  return { seed, pub: Buffer.from(pub) };
}

module.exports = { looksLikePublicLine, parsePublicLine, parsePrivateKey, MAX_BCRYPT_ROUNDS };
