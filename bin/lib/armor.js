'use strict';
// The text form of a sealed file, in the shape of RFC 7468: a BEGIN line, the bytes in base64 in
// lines of 64 characters (the last one shorter or padded), an END line. Reading is strict, so that
// a damaged or altered text fails here with its line number rather than as a failed open: every
// line but the last is full, the base64 is canonical, and nothing but blank lines follows END.
// Both directions work on a Buffer at once or as a Transform stream, for files of any size.
const { Transform } = require('stream');
const { Failure } = require('./errors');

const LABEL = 'TAMBERLIN SEALED MESSAGE';
const BEGIN = `-----BEGIN ${LABEL}-----`;
const END = `-----END ${LABEL}-----`;
const LINE = 64;
const LINE_BYTES = 48;
// Longer than any line that can be right, with its CR LF: a text without line breaks is refused
// before it is buffered.
const MAX_LINE = 2 * LINE;
const BASE64_LINE = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

// How many bytes of the head of a file looksArmored needs.
const ARMOR_HEAD_LENGTH = BEGIN.length;

// Whether a file that starts with `head` (its first ARMOR_HEAD_LENGTH bytes or more) is armored.
// A binary sealed file starts with a random nonce, which matches with probability 2^-96.
function looksArmored(head) {
  return head.length >= BEGIN.length && Buffer.from(head.buffer, head.byteOffset, BEGIN.length).toString('latin1') === BEGIN;
}

// Lines of base64 for bytes whose length is a multiple of LINE_BYTES, or for the last line.
function lines(bytes) {
  const base64 = Buffer.from(bytes.toString('base64'), 'latin1');
  const count = Math.ceil(base64.length / LINE);
  const out = Buffer.allocUnsafe(base64.length + count);
  for (let i = 0, at = 0, pos = 0; i < count; i++, at += LINE) {
    pos += base64.copy(out, pos, at, Math.min(at + LINE, base64.length));
    out[pos++] = 0x0a;
  }
  return out;
}

// Armors bytes as they come: BEGIN at once, the base64 in whole lines, the rest at the end.
class ArmorEncoder {
  constructor() {
    this.started = false;
    this.pending = Buffer.alloc(0);
  }

  // The text for this chunk, as a Buffer.
  write(chunk) {
    const head = this.started ? [] : [Buffer.from(`${BEGIN}\n`, 'latin1')];
    this.started = true;
    const bytes = this.pending.length ? Buffer.concat([this.pending, chunk]) : chunk;
    const whole = bytes.length - (bytes.length % LINE_BYTES);
    this.pending = Buffer.from(bytes.subarray(whole));
    return Buffer.concat([...head, lines(bytes.subarray(0, whole))]);
  }

  end() {
    const out = Buffer.concat([this.write(Buffer.alloc(0)), lines(this.pending), Buffer.from(`${END}\n`, 'latin1')]);
    this.pending = Buffer.alloc(0);
    return out;
  }
}

// Reads armored text as it comes and gives the bytes; throws a Failure naming `name` at the first
// fault.
class ArmorDecoder {
  constructor(name) {
    this.name = name;
    this.state = 'begin';
    this.text = '';
    this.line = 0;
    this.lastWasShort = false;
  }

  fail(detail) {
    return new Failure(`${this.name} is not a valid armored sealed message: ${detail}`);
  }

  // Bytes decoded from this chunk (Buffers).
  write(chunk) {
    this.text += typeof chunk === 'string' ? chunk : chunk.toString('latin1');
    const out = [];
    for (;;) {
      if (this.state === 'body' && !this.lastWasShort) {
        const bytes = this.fullLines();
        if (bytes) out.push(bytes);
      }
      const newline = this.text.indexOf('\n');
      if (newline < 0) break;
      const line = this.text.slice(0, newline).replace(/\r$/, '');
      this.text = this.text.slice(newline + 1);
      this.line++;
      const bytes = this.takeLine(line);
      if (bytes) out.push(bytes);
    }
    if (this.text.length > MAX_LINE) {
      throw this.fail(`line ${this.line + 1} is longer than ${LINE} characters`);
    }
    return out;
  }

  // The full lines at the head of the text in bulk, checked and decoded in a few passes over
  // them rather than line by line; null when the first line is not one. Lines end in LF, or all
  // in CR LF as the first one does.
  fullLines() {
    const text = this.text;
    const stride = text.charCodeAt(LINE) === 0x0d ? LINE + 2 : LINE + 1;
    let count = 0;
    for (let at = 0; ; at += stride, count++) {
      const newline = text.indexOf('\n', at);
      if (newline !== at + stride - 1 || (stride === LINE + 2 && text.charCodeAt(newline - 1) !== 0x0d)) break;
    }
    if (count === 0) return null;
    let base64 = text.slice(0, count * stride).replace(stride === LINE + 1 ? /\n/g : /\r\n/g, '');
    // Node's decoder skips what it does not know and takes the URL-safe alphabet too, so the bytes
    // give the text back only if every character was of the standard alphabet: two native passes,
    // quicker than a regular expression. Otherwise the lines before the first bad one are taken.
    let bytes = Buffer.from(base64, 'base64');
    if (bytes.toString('base64') !== base64) {
      count = Math.max(0, Math.floor(base64.search(/[^A-Za-z0-9+/]/) / LINE));
      base64 = base64.slice(0, count * LINE);
      bytes = Buffer.from(base64, 'base64');
    }
    if (count === 0) return null;
    this.text = text.slice(count * stride);
    this.line += count;
    return bytes;
  }

  end() {
    const out = [];
    if (this.text !== '') {
      this.line++;
      const bytes = this.takeLine(this.text.replace(/\r$/, ''));
      this.text = '';
      if (bytes) out.push(bytes);
    }
    if (this.state === 'begin') throw this.fail(`no "${BEGIN}" line`);
    if (this.state === 'body') throw this.fail(`no "${END}" line (cut short?)`);
    return out;
  }

  takeLine(line) {
    const at = `line ${this.line}`;
    if (this.state === 'begin') {
      if (line !== BEGIN) throw this.fail(`${at} is not "${BEGIN}"`);
      this.state = 'body';
      return null;
    }
    if (this.state === 'end') {
      if (line !== '') throw this.fail(`text after the END line (${at})`);
      return null;
    }
    if (line === END) {
      this.state = 'end';
      return null;
    }
    if (/^-----(BEGIN|END) /.test(line)) throw this.fail(`${at} is ${line.slice(0, LINE)}, not "${END}"`);
    if (this.lastWasShort) throw this.fail(`${at} follows a short line that should have been the last`);
    if (line.length === 0 || line.length > LINE) throw this.fail(`${at} has ${line.length} characters, not 1 to ${LINE}`);
    if (!BASE64_LINE.test(line)) throw this.fail(`${at} is not base64`);
    const bytes = Buffer.from(line, 'base64');
    // Stray bits in the last character before the padding: the text was altered.
    if (bytes.toString('base64') !== line) throw this.fail(`${at} is not base64 in its canonical form`);
    this.lastWasShort = line.length < LINE || line.endsWith('=');
    return bytes;
  }
}

// The armored text of bytes.
function armor(bytes) {
  const encoder = new ArmorEncoder();
  return Buffer.concat([encoder.write(Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength)), encoder.end()]).toString('latin1');
}

// The bytes of an armored text (a string or a Buffer); a Failure naming `name` if it is not one.
function dearmor(text, name = 'the input') {
  const decoder = new ArmorDecoder(name);
  return Buffer.concat([...decoder.write(text), ...decoder.end()]);
}

// Transform streams of the two: bytes in, armored text out; armored text in, bytes out.
function armorStream() {
  const encoder = new ArmorEncoder();
  return new Transform({
    transform(chunk, encoding, done) {
      done(null, encoder.write(chunk));
    },
    flush(done) {
      done(null, encoder.end());
    },
  });
}

function dearmorStream(name = 'the input') {
  const decoder = new ArmorDecoder(name);
  const pass = (stream, make, done) => {
    let parts;
    try {
      parts = make();
    } catch (e) {
      done(e);
      return;
    }
    for (const part of parts) stream.push(part);
    done();
  };
  return new Transform({
    transform(chunk, encoding, done) {
      pass(this, () => decoder.write(chunk), done);
    },
    flush(done) {
      pass(this, () => decoder.end(), done);
    },
  });
}

module.exports = { armor, dearmor, looksArmored, armorStream, dearmorStream, ARMOR_HEAD_LENGTH, BEGIN, END };
