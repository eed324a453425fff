'use strict';
// The few DER structures of Ed25519 keys (RFC 5958 OneAsymmetricKey, RFC 5280 SubjectPublicKeyInfo,
// RFC 8410 for the algorithm). Read here rather than by node:crypto because OpenSSL 3.0 refuses a
// PKCS#8 v2 key (the one that carries its public key too), and because the algorithm of a key that
// is not Ed25519 is wanted for the message.
const { FormatError } = require('./errors');
const { secretBuffer } = require('./encoding');

const TAG = { INTEGER: 0x02, BIT_STRING: 0x03, OCTET_STRING: 0x04, NULL: 0x05, OID: 0x06, SEQUENCE: 0x30 };
const ED25519 = '1.3.101.112';

const ALGORITHMS = {
  '1.2.840.113549.1.1.1': 'an RSA',
  '1.2.840.113549.1.1.10': 'an RSA-PSS',
  '1.2.840.10045.2.1': 'an EC (ECDSA)',
  '1.2.840.10040.4.1': 'a DSA',
  '1.2.840.113549.1.3.1': 'a DH',
  '1.3.101.110': 'an X25519',
  '1.3.101.111': 'an X448',
  '1.3.101.113': 'an Ed448',
};

class Reader {
  constructor(bytes) {
    this.bytes = bytes;
    this.pos = 0;
  }

  atEnd() {
    return this.pos === this.bytes.length;
  }

  peekTag() {
    return this.atEnd() ? -1 : this.bytes[this.pos];
  }

  // One element: { tag, value } with value the contents. Definite, minimal lengths only (DER).
  element() {
    const b = this.bytes;
    if (this.pos + 2 > b.length) throw new FormatError('is cut short (DER)');
    const tag = b[this.pos++];
    if ((tag & 0x1f) === 0x1f) throw new FormatError('has a DER tag tamberlin does not read');
    let length = b[this.pos++];
    if (length & 0x80) {
      const count = length & 0x7f;
      if (count === 0 || count > 3 || this.pos + count > b.length) throw new FormatError('has a bad DER length');
      length = 0;
      for (let i = 0; i < count; i++) length = length * 256 + b[this.pos++];
      if (length < 0x80 || length < 2 ** (8 * (count - 1))) throw new FormatError('has a bad DER length');
    }
    if (this.pos + length > b.length) throw new FormatError('is cut short (DER)');
    const value = b.subarray(this.pos, this.pos + length);
    this.pos += length;
    return { tag, value };
  }

  expect(tag, what) {
    const e = this.element();
    if (e.tag !== tag) throw new FormatError(`is not a valid ${what} (DER)`);
    return e.value;
  }
}

function oidText(bytes) {
  if (bytes.length === 0) throw new FormatError('has an empty OID');
  const arcs = [];
  let arc = 0;
  for (const byte of bytes) {
    arc = arc * 128 + (byte & 0x7f);
    if (!(byte & 0x80)) {
      arcs.push(arc);
      arc = 0;
    }
  }
  if (bytes[bytes.length - 1] & 0x80) throw new FormatError('has a bad OID');
  const first = arcs.shift();
  const top = first < 80 ? Math.floor(first / 40) : 2;
  return [top, first - 40 * top, ...arcs].join('.');
}

// The AlgorithmIdentifier: refuses every algorithm but Ed25519, naming it.
function readAlgorithm(reader, what) {
  const algorithm = new Reader(reader.expect(TAG.SEQUENCE, what));
  const oid = oidText(algorithm.expect(TAG.OID, what));
  if (oid !== ED25519) {
    const name = ALGORITHMS[oid] || `an algorithm ${oid}`;
    throw new FormatError(`holds ${name} key, not Ed25519`);
  }
  // RFC 8410: the parameters are absent.
  if (!algorithm.atEnd()) throw new FormatError(`is not a valid ${what} (Ed25519 takes no parameters)`);
}

function finish(reader, what) {
  if (!reader.atEnd()) throw new FormatError(`is not a valid ${what} (bytes left over)`);
}

// PKCS#8 "PRIVATE KEY": { seed, pub } with pub null unless the key carries it (version 2).
function parsePrivateKeyInfo(der) {
  const what = 'PKCS#8 private key';
  const outer = new Reader(der);
  const info = new Reader(outer.expect(TAG.SEQUENCE, what));
  finish(outer, what);
  const version = info.expect(TAG.INTEGER, what);
  if (version.length !== 1 || version[0] > 1) throw new FormatError(`is not a valid ${what} (version)`);
  readAlgorithm(info, what);
  const inner = new Reader(info.expect(TAG.OCTET_STRING, what));
  const seed = inner.expect(TAG.OCTET_STRING, what);
  finish(inner, what);
  if (seed.length !== 32) throw new FormatError(`is not a valid ${what} (Ed25519 seed of ${seed.length} bytes)`);
  let pub = null;
  if (info.peekTag() === 0xa0) info.element(); // attributes: nothing in them matters here
  if (info.peekTag() === 0x81) {
    if (version[0] !== 1) throw new FormatError(`is not a valid ${what} (public key in a version 1 key)`);
    const bits = info.element().value;
    if (bits.length !== 33 || bits[0] !== 0) throw new FormatError(`is not a valid ${what} (public key)`);
    pub = bits.subarray(1);
  }
  finish(info, what);
  const copy = secretBuffer(32);
  seed.copy(copy);
  return { seed: copy, pub: pub && Buffer.from(pub) };
}

// SPKI "PUBLIC KEY": the 32-byte Ed25519 public key.
function parseSubjectPublicKeyInfo(der) {
  const what = 'SPKI public key';
  const outer = new Reader(der);
  const info = new Reader(outer.expect(TAG.SEQUENCE, what));
  finish(outer, what);
  readAlgorithm(info, what);
  const bits = info.expect(TAG.BIT_STRING, what);
  finish(info, what);
  if (bits.length !== 33 || bits[0] !== 0) throw new FormatError(`is not a valid ${what} (Ed25519 key of wrong size)`);
  return Buffer.from(bits.subarray(1));
}

const PBES2 = '1.2.840.113549.1.5.13';
const PBKDF2 = '1.2.840.113549.1.5.12';
const SCRYPT = '1.3.6.1.4.1.11591.4.11';

// A non-negative INTEGER of any size, as a BigInt.
function unsigned(bytes, what) {
  if (bytes.length === 0 || bytes[0] & 0x80) throw new FormatError(`is not a valid ${what} (a count that is not a positive integer)`);
  return BigInt(`0x${bytes.toString('hex')}`);
}

// The cost an encrypted PKCS#8 key (RFC 5958 EncryptedPrivateKeyInfo) asks of its key derivation,
// read before anything is asked or derived: { kdf: 'pbkdf2', iterations } (PBES2 with PBKDF2, and
// the PKCS#5 v1.5 and PKCS#12 schemes, whose parameters are a salt and a count), { kdf: 'scrypt',
// N, r, p } (RFC 7914), or { kdf: null } for a scheme whose parameters are not known here; the
// counts are BigInts.
function encryptedKeyCost(der) {
  const what = 'encrypted PKCS#8 key';
  const outer = new Reader(der);
  const info = new Reader(outer.expect(TAG.SEQUENCE, what));
  const algorithm = new Reader(info.expect(TAG.SEQUENCE, what));
  const oid = oidText(algorithm.expect(TAG.OID, what));
  if (oid !== PBES2) {
    const params = algorithm.atEnd() ? null : algorithm.element();
    if (!params || params.tag !== TAG.SEQUENCE) return { kdf: null };
    const fields = new Reader(params.value);
    if (fields.peekTag() !== TAG.OCTET_STRING) return { kdf: null };
    fields.element();
    if (fields.peekTag() !== TAG.INTEGER) return { kdf: null };
    return { kdf: 'pbkdf2', iterations: unsigned(fields.element().value, what) };
  }
  const pbes2 = new Reader(algorithm.expect(TAG.SEQUENCE, what));
  const kdf = new Reader(pbes2.expect(TAG.SEQUENCE, what));
  const kdfOid = oidText(kdf.expect(TAG.OID, what));
  if (kdfOid !== PBKDF2 && kdfOid !== SCRYPT) return { kdf: null };
  const params = new Reader(kdf.expect(TAG.SEQUENCE, what));
  params.expect(TAG.OCTET_STRING, what); // the salt
  const count = () => unsigned(params.expect(TAG.INTEGER, what), what);
  if (kdfOid === PBKDF2) return { kdf: 'pbkdf2', iterations: count() };
  return { kdf: 'scrypt', N: count(), r: count(), p: count() };
}

module.exports = { parsePrivateKeyInfo, parseSubjectPublicKeyInfo, encryptedKeyCost };
