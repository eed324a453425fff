'use strict';
// Strict text encodings, over the bytes of a key file: a key file's text is secret, and a string
// made of it could not be wiped. Buffer.from(text, 'base64') also skips characters it does not
// know and accepts any padding, so a damaged key would decode to other bytes instead of failing.
const { FormatError } = require('./errors');

// A Buffer for key material. V8 keeps typed arrays of up to 64 bytes in its own heap, where a
// collection may move them and leave the old copy behind; an ArrayBuffer's memory stays put, so
// that wiping it wipes the only copy.
const secretBuffer = (length) => Buffer.from(new ArrayBuffer(length));

const asBytes = (text) => (typeof text === 'string' ? Buffer.from(text, 'latin1') : text);

// 1 when lo <= c <= hi, else 0, without a branch on c: a key's characters choose no path.
const within = (c, lo, hi) => (((lo - 1 - c) & (c - hi - 1)) >>> 31);

// The 6-bit value of a base64 character and 1 when it is one, else 0.
function sextet(c) {
  const upper = within(c, 0x41, 0x5a);
  const lower = within(c, 0x61, 0x7a);
  const digit = within(c, 0x30, 0x39);
  const plus = within(c, 0x2b, 0x2b);
  const slash = within(c, 0x2f, 0x2f);
  const value = upper * (c - 0x41) + lower * (c - 0x61 + 26) + digit * (c - 0x30 + 52) + plus * 62 + slash * 63;
  return [value, upper | lower | digit | plus | slash];
}

// Canonical base64 (RFC 4648, padded, no other characters) to bytes; a FormatError naming `where`.
function decodeBase64(text, where) {
  const bytes = asBytes(text);
  const damaged = () => new FormatError(`has damaged base64 in ${where}`);
  if (bytes.length % 4 !== 0) throw damaged();
  const padding = bytes.length === 0 ? 0 : bytes[bytes.length - 1] === 0x3d ? (bytes[bytes.length - 2] === 0x3d ? 2 : 1) : 0;
  const chars = bytes.length - padding;
  const out = secretBuffer((chars * 6) >>> 3);
  let bad = 0;
  let bits = 0;
  let held = 0;
  for (let i = 0, o = 0; i < chars; i++) {
    const [value, ok] = sextet(bytes[i]);
    bad |= ok ^ 1;
    bits = ((bits << 6) | value) & 0xffffff;
    held += 6;
    if (held >= 8) {
      held -= 8;
      out[o++] = bits >>> held;
    }
  }
  // Nonzero bits in the last character's unused part mean the text was altered.
  bad |= bits & ((1 << held) - 1);
  bits = 0;
  if (bad) {
    out.fill(0);
    throw damaged();
  }
  return out;
}

// The 32 bytes of a raw key written as 64 hex digits or 44 base64 characters; null for other text.
function decodeRawKey(text) {
  const bytes = asBytes(text);
  if (bytes.length === 64) {
    const out = secretBuffer(32);
    let bad = 0;
    for (let i = 0; i < 64; i++) {
      const c = bytes[i];
      const digit = within(c, 0x30, 0x39);
      const upper = within(c, 0x41, 0x46);
      const lower = within(c, 0x61, 0x66);
      bad |= (digit | upper | lower) ^ 1;
      out[i >>> 1] |= (digit * (c - 0x30) + upper * (c - 0x41 + 10) + lower * (c - 0x61 + 10)) << (i & 1 ? 0 : 4);
    }
    if (!bad) return out;
    out.fill(0);
    return null;
  }
  if (bytes.length === 44 && bytes[43] === 0x3d && bytes[42] !== 0x3d) return decodeBase64(bytes, 'its key');
  return null;
}

const WHITESPACE = new Set([0x20, 0x09, 0x0a, 0x0b, 0x0c, 0x0d]);

// The bytes without ASCII white space at either end (a view).
function trimmed(bytes) {
  let start = 0;
  let end = bytes.length;
  while (start < end && WHITESPACE.has(bytes[start])) start++;
  while (end > start && WHITESPACE.has(bytes[end - 1])) end--;
  return bytes.subarray(start, end);
}

// The lines of a text, each trimmed (views).
function linesOf(bytes) {
  const lines = [];
  for (let at = 0; at <= bytes.length;) {
    let newline = bytes.indexOf(0x0a, at);
    if (newline < 0) newline = bytes.length;
    lines.push(trimmed(bytes.subarray(at, newline)));
    at = newline + 1;
  }
  return lines;
}

const startsWith = (bytes, text) => bytes.length >= text.length && bytes.subarray(0, text.length).equals(Buffer.from(text, 'latin1'));

// A key file's text as UTF-8 bytes: a UTF-8 byte-order mark is skipped, and UTF-16 with one (as
// Windows PowerShell 5.1 writes files) is converted. The result is `bytes` or a view of it, or a
// new Buffer the caller wipes.
function keyText(bytes) {
  if (bytes.length >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) return bytes.subarray(3);
  const little = bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xfe;
  const big = bytes.length >= 2 && bytes[0] === 0xfe && bytes[1] === 0xff;
  if (!little && !big) return bytes;
  if (bytes.length % 2 !== 0) throw new FormatError('is not UTF-16: it ends in the middle of a character');
  const unit = (i) => (little ? bytes[i] | (bytes[i + 1] << 8) : (bytes[i] << 8) | bytes[i + 1]);
  const out = secretBuffer(((bytes.length - 2) / 2) * 3);
  let o = 0;
  for (let i = 2; i < bytes.length; i += 2) {
    let code = unit(i);
    if (code >= 0xd800 && code < 0xdc00 && i + 2 < bytes.length && unit(i + 2) >= 0xdc00 && unit(i + 2) < 0xe000) {
      code = 0x10000 + ((code - 0xd800) << 10) + (unit(i + 2) - 0xdc00);
      i += 2;
    } else if (code >= 0xd800 && code < 0xe000) {
      code = 0xfffd;
    }
    if (code < 0x80) {
      out[o++] = code;
    } else if (code < 0x800) {
      out[o++] = 0xc0 | (code >> 6);
      out[o++] = 0x80 | (code & 0x3f);
    } else if (code < 0x10000) {
      out[o++] = 0xe0 | (code >> 12);
      out[o++] = 0x80 | ((code >> 6) & 0x3f);
      out[o++] = 0x80 | (code & 0x3f);
    } else {
      // Four bytes of UTF-8 for the two units read: within the three a unit is given.
      out[o++] = 0xf0 | (code >> 18);
      out[o++] = 0x80 | ((code >> 12) & 0x3f);
      out[o++] = 0x80 | ((code >> 6) & 0x3f);
      out[o++] = 0x80 | (code & 0x3f);
    }
    code = 0;
  }
  const text = secretBuffer(o);
  out.copy(text, 0, 0, o);
  out.fill(0);
  return text;
}

// PEM (RFC 7468): one block, "-----BEGIN LABEL-----", base64 lines, "-----END LABEL-----".
// Returns { label, der, headers }; der is a new Buffer the caller wipes, null when there are
// header lines.
function decodePem(text) {
  const lines = linesOf(asBytes(text));
  const begin = /^-----BEGIN ([A-Z0-9 ]+)-----$/.exec(lines[0].subarray(0, 80).toString('latin1'));
  if (!begin || lines[0].length > 80) throw new FormatError('has no PEM BEGIN line');
  const label = begin[1];
  const endLine = Buffer.from(`-----END ${label}-----`, 'latin1');
  const end = lines.findIndex((line) => line.equals(endLine));
  if (end < 0) throw new FormatError(`has no "-----END ${label}-----" line (cut short?)`);
  if (lines.slice(end + 1).some((line) => line.length !== 0)) throw new FormatError('has text after its PEM END line');
  const body = lines.slice(1, end);
  if (body.some((line) => line.includes(0x3a))) return { label, der: null, headers: true };
  const base64 = Buffer.concat(body);
  try {
    return { label, der: decodeBase64(base64, 'its PEM body'), headers: false };
  } finally {
    base64.fill(0);
  }
}

module.exports = { decodeBase64, decodeRawKey, decodePem, keyText, trimmed, startsWith, secretBuffer };
