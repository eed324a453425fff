'use strict';
// Sealing and opening files of any size the format allows, in bounded memory.
//
// A sealed file is nonce (12) || AES-256-GCM ciphertext || tag (16), without associated data,
// under the X25519 message key of the two key holders. The addon gives the X25519 forms of the
// keys; node:crypto does the key agreement and streams the cipher, a chunk at a time, which
// neither the addon's whole-message calls nor any buffer of Node could do for 64 GiB.
const crypto = require('crypto');
const { Failure } = require('./errors');
const files = require('./files');

// The sealed format's nonce and tag, and the most plaintext (and ciphertext) one GCM message can
// carry: 2^39 - 256 bits; as the C++ has them.
const { NONCE_LEN: NONCE, TAG_LEN: TAG, GCM_MAX_TEXT: MAX_PLAINTEXT } = require('../../wasm/format.js');
const X25519_PKCS8_PREFIX = Buffer.from('302e020100300506032b656e04220420', 'hex');
const X25519_SPKI_PREFIX = Buffer.from('302a300506032b656e032100', 'hex');

const { grouped } = files;
const LIMIT_TEXT = `${grouped(MAX_PLAINTEXT)} bytes`;

function addon() {
  return require('../..');
}

// Refuses a peer whose shared key every party can compute.
function checkPeer(peerPub, file) {
  const { lowOrderU } = require('./low-order');
  const u = lowOrderU(addon().to_x25519_pub(peerPub));
  if (u !== null) {
    throw new Failure(`${file} is a low-order key (X25519 u = ${u}): anyone could read and forge what it seals; refusing it`);
  }
}

// The 32-byte message key of seed's holder and the holder of peerPub.
function messageKey(seed, peerPub) {
  const tamberlin = addon();
  const secret = tamberlin.to_x25519_priv(seed);
  const pkcs8 = Buffer.concat([X25519_PKCS8_PREFIX, secret]);
  secret.fill(0);
  try {
    return crypto.diffieHellman({
      privateKey: crypto.createPrivateKey({ key: pkcs8, format: 'der', type: 'pkcs8' }),
      publicKey: crypto.createPublicKey({
        key: Buffer.concat([X25519_SPKI_PREFIX, tamberlin.to_x25519_pub(peerPub)]), format: 'der', type: 'spki',
      }),
    });
  } finally {
    pkcs8.fill(0);
  }
}

function tooLarge(name, size) {
  return new Failure(`${name} is too large to seal (${size === null ? 'more than' : `${grouped(size)} bytes;`} the most one sealed file holds is ${LIMIT_TEXT})`);
}

// The most bytes a sealed file has.
const MAX_SEALED = MAX_PLAINTEXT + NONCE + TAG;

function notSealedSize(name, size) {
  return new Failure(`${name} is larger than any sealed file (${size === null ? `more than ${grouped(MAX_SEALED)} bytes` : `${grouped(size)} bytes; a sealed file has at most ${grouped(MAX_SEALED)}`})`);
}

function notOpened(name) {
  return new Failure(`${name} cannot be opened: it was not sealed between these two keys, or it was changed`);
}

// node:crypto allocates a new buffer for each update. Pieces of this size keep each one within
// the core's cache, so that a write made at once copies it from there into the file.
const PIECE = 64 << 10;

// Gives emit the update of bytes by a cipher, a piece at a time.
function update(cipher, bytes, emit) {
  for (let at = 0; at < bytes.length; at += PIECE) emit(cipher.update(bytes.subarray(at, at + PIECE)));
}

// Runs chunks from source through step into sink, with the next read under way while step works.
// A sink that is a file of this process's own (-o, the scratch file) writes each piece as soon as
// step makes it, on libuv's threads, while step goes on; at most one chunk's pieces are in flight.
// Standard output redirected to a regular file takes each piece at once, in order. Either way the
// kernel copies each piece while it is still in a cache near this core: handing a whole chunk's
// pieces to one writev, as any other sink gets them, made that copy the slowest stage (1 GiB in a
// harness of this loop: a median of 1.7 s against 1.1-1.3 s).
async function pump(source, step, sink) {
  if (sink.writeSoon) {
    try {
      for (let chunk = await source.next(); chunk; chunk = await source.next()) {
        await sink.settle();
        step(chunk, sink.writeSoon);
      }
    } finally {
      // Nothing may still be writing when the caller closes the file.
      await sink.settle().catch(() => {});
    }
    await sink.settle();
    return;
  }
  if (sink.writeNow) {
    for (let chunk = await source.next(); chunk; chunk = await source.next()) step(chunk, sink.writeNow);
    return;
  }
  let writing = Promise.resolve();
  for (let chunk = await source.next(); chunk; chunk = await source.next()) {
    const out = [];
    step(chunk, (piece) => out.push(piece));
    await writing;
    if (files.length(out)) {
      writing = sink.write(out);
      // Seen by the await above or below; a failed read must not leave it unhandled.
      writing.catch(() => {});
    }
  }
  await writing;
}

// Decrypts the ciphertext of a regular file (bytes 12 to size - 16) into sink; whether the tag
// matched.
async function decryptFile(key, input, sink) {
  const nonce = await files.readExactly(input, 0, NONCE);
  const tag = await files.readExactly(input, input.size - TAG, TAG);
  const decipher = crypto.createDecipheriv('aes-256-gcm', key, nonce, { authTagLength: TAG });
  decipher.setAuthTag(tag);
  await pump(files.reader(input, NONCE, input.size - TAG), (chunk, emit) => update(decipher, chunk, emit), sink);
  return final(decipher, sink);
}

// The tag of a ciphertext given a piece at a time, without decrypting it: node:crypto's GCM run
// over the ciphertext as associated data gives GHASH of the same blocks, followed by the lengths
// block (8c, 0) instead of (0, 8c). GHASH is linear, so the real tag is that tag XOR (the XOR of
// the two lengths blocks) times H, with H = AES-256 of the zero block. This reads at GHASH speed
// and allocates nothing per piece.
function tagOf(key, nonce) {
  const mac = crypto.createCipheriv('aes-256-gcm', key, nonce, { authTagLength: TAG });
  return {
    add: (bytes) => mac.setAAD(bytes),
    // Whether tag is the tag of the length bytes of ciphertext given so far.
    matches(tag, length) {
      mac.final();
      const asData = mac.getAuthTag();
      const ecb = crypto.createCipheriv('aes-256-ecb', key, null);
      ecb.setAutoPadding(false);
      const h = ecb.update(Buffer.alloc(16));
      const bits = length * 8;
      const lengths = Buffer.alloc(16);
      for (const at of [0, 8]) {
        lengths.writeUInt32BE(Math.floor(bits / 2 ** 32), at);
        lengths.writeUInt32BE(bits % 2 ** 32, at + 4);
      }
      const correction = gfMultiply(lengths, h);
      h.fill(0);
      for (let i = 0; i < TAG; i++) asData[i] ^= correction[i];
      correction.fill(0);
      return crypto.timingSafeEqual(asData, tag);
    },
  };
}

// Whether the tag of a regular file is right, without decrypting it.
async function tagMatches(key, input) {
  const nonce = await files.readExactly(input, 0, NONCE);
  const tag = await files.readExactly(input, input.size - TAG, TAG);
  const mac = tagOf(key, nonce);
  await pump(files.reader(input, NONCE, input.size - TAG), (chunk) => mac.add(chunk), discard);
  return mac.matches(tag, input.size - NONCE - TAG);
}

// x * y in GCM's GF(2^128) (NIST SP 800-38D, algorithm 1). x is public (a lengths block) and may
// steer branches; y (H) is secret, so its shifts reduce by a mask, not a branch.
function gfMultiply(x, y) {
  const v = [y.readUInt32BE(0), y.readUInt32BE(4), y.readUInt32BE(8), y.readUInt32BE(12)];
  const z = [0, 0, 0, 0];
  for (let i = 0; i < 128; i++) {
    if ((x[i >> 3] >> (7 - (i & 7))) & 1) {
      for (let w = 0; w < 4; w++) z[w] ^= v[w];
    }
    const mask = -(v[3] & 1);
    v[3] = (v[3] >>> 1) | (v[2] << 31);
    v[2] = (v[2] >>> 1) | (v[1] << 31);
    v[1] = (v[1] >>> 1) | (v[0] << 31);
    v[0] = (v[0] >>> 1) ^ (0xe1000000 & mask);
  }
  const out = Buffer.alloc(16);
  for (let w = 0; w < 4; w++) out.writeUInt32BE(z[w] >>> 0, w * 4);
  v.fill(0);
  z.fill(0);
  return out;
}

async function final(decipher, sink) {
  let last;
  try {
    last = decipher.final();
  } catch (e) {
    return false;
  }
  if (last.length) await sink.write(last);
  return true;
}

// Splits a sealed stream of unknown length as it comes: the first 12 bytes are the nonce, given
// to start, and the last 16, known only at its end, the tag; the ciphertext between goes to
// push's take a part at a time, as soon as it is known not to be the tag.
function splitter(name, start) {
  let head = Buffer.alloc(0);
  let started = false;
  let held = Buffer.alloc(0);
  let total = 0;
  return {
    push(chunk, take) {
      if (!started) {
        head = Buffer.concat([head, chunk]);
        if (head.length < NONCE) return;
        started = true;
        start(head.subarray(0, NONCE));
        chunk = head.subarray(NONCE);
      }
      let ready;
      if (chunk.length >= TAG) {
        ready = [held, chunk.subarray(0, chunk.length - TAG)];
        held = Buffer.from(chunk.subarray(chunk.length - TAG));
      } else {
        const joined = Buffer.concat([held, chunk]);
        ready = [joined.subarray(0, Math.max(0, joined.length - TAG))];
        held = joined.subarray(ready[0].length);
      }
      total += ready[0].length + (ready.length > 1 ? ready[1].length : 0);
      if (total > MAX_PLAINTEXT) throw notSealedSize(name, null);
      for (const part of ready) take(part);
    },
    // The tag and the length of the ciphertext, once the stream has ended.
    end() {
      const seen = started ? NONCE + total + held.length : head.length;
      if (seen < NONCE + TAG) throw tooShort(name, seen);
      return { tag: held, length: total };
    },
  };
}

// Decrypts a stream of unknown length into sink; whether the tag matched.
async function decryptStream(key, source, name, sink) {
  let decipher = null;
  const split = splitter(name, (nonce) => {
    decipher = crypto.createDecipheriv('aes-256-gcm', key, nonce, { authTagLength: TAG });
  });
  await pump(source, (chunk, emit) => split.push(chunk, (part) => update(decipher, part, emit)), sink);
  decipher.setAuthTag(split.end().tag);
  return final(decipher, sink);
}

// Copies a stream of unknown length into spool as it is, and checks its tag on the way; whether
// the tag matched. Each chunk is in the file before the next read may take its buffer.
async function spoolChecked(key, source, name, spool) {
  let mac = null;
  const split = splitter(name, (nonce) => {
    mac = tagOf(key, nonce);
  });
  for (let chunk = await source.next(); chunk; chunk = await source.next()) {
    spool.writeNow(chunk);
    split.push(chunk, (part) => mac.add(part));
  }
  const { tag, length } = split.end();
  return mac.matches(tag, length);
}

function tooShort(name, size) {
  return new Failure(`${name} is too short to be sealed (${size} bytes; a sealed file has at least ${NONCE + TAG})`);
}

const discard = { write: () => Promise.resolve() };

// A source that gives first, then the rest of source.
function prefixed(first, source) {
  let given = first.length === 0;
  return {
    next() {
      if (given) return source.next();
      given = true;
      return Promise.resolve(first);
    },
  };
}

// Seals input to sink: nonce, ciphertext, tag; as text with armor.
async function sealTo(key, input, sink, { armor } = {}) {
  if (input.size !== null && input.size > MAX_PLAINTEXT) throw tooLarge(input.name, input.size);
  if (armor) {
    // The sealed bytes as text, written as they come.
    const encoder = new (require('./armor').ArmorEncoder)();
    const text = { write: (bytes) => sink.write(encoder.write(Buffer.isBuffer(bytes) ? bytes : Buffer.concat(bytes))) };
    await sealTo(key, input, text);
    await sink.write(encoder.end());
    return;
  }
  const nonce = crypto.randomBytes(NONCE);
  const cipher = crypto.createCipheriv('aes-256-gcm', key, nonce, { authTagLength: TAG });
  await sink.write(nonce);
  let total = 0;
  await pump(files.reader(input, 0, input.size), (chunk, emit) => {
    total += chunk.length;
    if (total > MAX_PLAINTEXT) throw tooLarge(input.name, null);
    update(cipher, chunk, emit);
  }, sink);
  const last = cipher.final();
  await sink.write(Buffer.concat([last, cipher.getAuthTag()]));
}

// Opens input into sink: a private file renamed into place at commit, or standard output, which
// gets nothing before the whole tag is checked. For standard output the sealed bytes are read
// twice, a first pass checking the tag and a second decrypting: a regular file from itself, any
// other input from a private scratch copy of what it gave. Armored input is recognised by its
// first lines and read as a stream.
async function openTo(key, input, sink) {
  const toStdout = sink.kind === 'stdout';
  const { looksArmored, dearmoredSource, ARMOR_HEAD_LENGTH } = require('./armor');
  let source;
  if (input.size !== null && !looksArmored(await files.readExactly(input, 0, Math.min(input.size, ARMOR_HEAD_LENGTH)))) {
    if (input.size < NONCE + TAG) throw tooShort(input.name, input.size);
    if (input.size > MAX_SEALED) throw notSealedSize(input.name, input.size);
    if (!toStdout) {
      if (!(await decryptFile(key, input, sink))) throw notOpened(input.name);
    } else {
      if (!(await tagMatches(key, input))) throw notOpened(input.name);
      if (!(await decryptFile(key, input, sink))) throw changedWhileOpened(input.name);
    }
    return sink.commit();
  }
  // A stream, or armored text read as one: look at its first bytes for armor, then give them back.
  const stream = files.reader(input, 0, input.size);
  let first = Buffer.alloc(0);
  for (let chunk; first.length < ARMOR_HEAD_LENGTH && !looksArmored(first) && (chunk = await stream.next());) first = Buffer.concat([first, chunk]);
  source = prefixed(first, stream);
  if (looksArmored(first)) source = dearmoredSource(source, input.name);
  if (!toStdout) {
    if (!(await decryptStream(key, source, input.name, sink))) throw notOpened(input.name);
    return sink.commit();
  }
  const spool = files.openSpool();
  try {
    if (!(await spoolChecked(key, source, input.name, spool))) throw notOpened(input.name);
    if (!(await decryptFile(key, spool.input(), sink))) throw changedWhileOpened(input.name);
  } finally {
    spool.close();
  }
  return sink.commit();
}

function changedWhileOpened(name) {
  return new Failure(`${name} changed while it was opened: what was written to standard output is not authentic`);
}

module.exports = { checkPeer, messageKey, sealTo, openTo, MAX_PLAINTEXT, NONCE, TAG };
