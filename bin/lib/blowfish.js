'use strict';
// Blowfish (Schneier, "Description of a New Variable-Length Key, 64-Bit Block Cipher", 1993), with
// the key schedule steps bcrypt uses (Provos and Mazieres, "A Future-Adaptable Password Scheme",
// 1999): expanding the state with a key and a salt, or with a key alone. Its initial P-array and
// S-boxes are the hexadecimal digits of the fractional part of pi, computed here once rather than
// written out: 1042 words that a reader could not check by eye.
const WORDS = 18 + 4 * 256;

let initial = null;

// The first `count` 32-bit words of pi's fraction, by Machin's formula pi = 16 atan(1/5) -
// 4 atan(1/239) in fixed point. Each series term is truncated once, so the error stays far below
// the 64 guard bits.
function piFraction(count) {
  const guard = 64n;
  const bits = BigInt(count * 32) + guard;
  const one = 1n << bits;
  const atanInverse = (x) => {
    const square = x * x;
    let power = one / x;
    let sum = power;
    for (let k = 1n; power !== 0n; k++) {
      power /= square;
      sum += (k & 1n ? -power : power) / (2n * k + 1n);
    }
    return sum;
  };
  let fraction = (16n * atanInverse(5n) - 4n * atanInverse(239n) - (3n << bits)) >> guard;
  const words = new Uint32Array(count);
  for (let i = count - 1; i >= 0; i--, fraction >>= 32n) words[i] = Number(fraction & 0xffffffffn);
  return words;
}

// Reads 4 bytes as a big-endian word, wrapping around the end of data; state.at is the position.
function streamWord(data, state) {
  let word = 0;
  for (let i = 0; i < 4; i++) {
    word = (word << 8) | data[state.at];
    state.at = (state.at + 1) % data.length;
  }
  return word >>> 0;
}

class Blowfish {
  constructor() {
    if (!initial) initial = piFraction(WORDS);
    this.p = initial.slice(0, 18);
    this.s = initial.slice(18);
    this.block = new Uint32Array(2);
  }

  // Enciphers this.block ([left, right]) in place: 16 Feistel rounds.
  encipherBlock() {
    const p = this.p;
    const s = this.s;
    let l = this.block[0];
    let r = this.block[1];
    l ^= p[0];
    for (let i = 1; i <= 16; i += 2) {
      r ^= (((s[l >>> 24] + s[256 | ((l >>> 16) & 0xff)]) ^ s[512 | ((l >>> 8) & 0xff)]) + s[768 | (l & 0xff)]) ^ p[i];
      l ^= (((s[r >>> 24] + s[256 | ((r >>> 16) & 0xff)]) ^ s[512 | ((r >>> 8) & 0xff)]) + s[768 | (r & 0xff)]) ^ p[i + 1];
    }
    this.block[0] = r ^ p[17];
    this.block[1] = l;
  }

  // The key schedule: P xor the key's words, then every word of P and S replaced in turn by the
  // running encipherment, which first takes in the salt's words when a salt is given.
  expand(key, salt) {
    const at = { at: 0 };
    for (let i = 0; i < 18; i++) this.p[i] ^= streamWord(key, at);
    const saltAt = { at: 0 };
    const block = this.block;
    block[0] = 0;
    block[1] = 0;
    for (const table of [this.p, this.s]) {
      for (let i = 0; i < table.length; i += 2) {
        if (salt) {
          block[0] ^= streamWord(salt, saltAt);
          block[1] ^= streamWord(salt, saltAt);
        }
        this.encipherBlock();
        table[i] = block[0];
        table[i + 1] = block[1];
      }
    }
  }

  // Enciphers the big-endian words of `words` (a Uint32Array of even length) in place, in ECB.
  encipherWords(words) {
    for (let i = 0; i < words.length; i += 2) {
      this.block[0] = words[i];
      this.block[1] = words[i + 1];
      this.encipherBlock();
      words[i] = this.block[0];
      words[i + 1] = this.block[1];
    }
  }

  wipe() {
    this.p.fill(0);
    this.s.fill(0);
    this.block.fill(0);
  }
}

module.exports = { Blowfish, piFraction, streamWord };
