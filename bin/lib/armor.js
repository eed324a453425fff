'use strict';
// The text form of a sealed file, in the shape of RFC 7468: a BEGIN line, the bytes in base64 in
// lines of 64 characters (the last one shorter or padded), an END line. As RFC 7468 asks, text
// before the BEGIN line and after the END line is skipped (a greeting, a forwarded header, a
// signature). Between them reading is strict, so that a damaged or altered text fails here with
// its line number rather than as a failed open: every line but the last is full, and the base64
// is canonical. One reader serves a whole text and a stream, in chunks of any size, for texts of
// any length.
const { Transform } = require('stream');
const { Failure } = require('./errors');

const LABEL = 'TAMBERLIN SEALED MESSAGE';
const BEGIN = `-----BEGIN ${LABEL}-----`;
const END = `-----END ${LABEL}-----`;
const LINE = 64;
const LINE_BYTES = 48;
// Longer than any body line that can be right, with its CR LF: a text without line breaks is
// refused before it is buffered.
const MAX_LINE = 2 * LINE;
const BASE64_LINE = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;
// Text before the BEGIN line: room for a mail's headers and a few paragraphs.
const MAX_PREAMBLE = 64 * 1024;
const PREAMBLE_TEXT = '64 KiB';
const UTF8_BOM = '\ufeff';
// A BEGIN line as a mail reply quotes it: "> ", ">> ", "> > ".
const QUOTED_BEGIN = new RegExp(`^(?:>[ \t]?)+${BEGIN}$`);

// How many bytes of the head of a file looksArmored needs to decide.
const ARMOR_HEAD_LENGTH = MAX_PREAMBLE + MAX_LINE;

// Whether a file whose first bytes are `head` (ARMOR_HEAD_LENGTH of them, or the whole file) is
// armored: a BEGIN line, quoted or not, starts a line of it. A binary sealed file is random bytes
// from its nonce on, and holds such a line with probability below 2^-300.
function looksArmored(head) {
  const text = Buffer.from(head.buffer, head.byteOffset, Math.min(head.length, ARMOR_HEAD_LENGTH)).toString('latin1');
  for (let at = text.indexOf(BEGIN); at >= 0; at = text.indexOf(BEGIN, at + 1)) {
    const lineStart = text.lastIndexOf('\n', at) + 1;
    if (lineStart > MAX_PREAMBLE) break;
    const before = text.slice(lineStart, at);
    if (before === '' || (lineStart === 0 && before === '\xef\xbb\xbf') || /^(?:>[ \t]?)+$/.test(before)) return true;
  }
  return false;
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
// fault. Every line, whatever chunk it came in, takes the same steps of the line at hand; only
// the alphabet check runs once over the body lines of a chunk, and finds the line at fault when
// it fails.
class ArmorDecoder {
  constructor(name) {
    this.name = name;
    this.state = 'preamble';
    this.pending = Buffer.alloc(0);
    this.line = 0;
    this.preamble = 0;
    this.lastWasShort = false;
    // In the trailer, a line too long to matter is skipped up to its end.
    this.skipping = false;
  }

  fail(detail) {
    return new Failure(`${this.name} is not a valid armored sealed message: ${detail}`);
  }

  // Bytes decoded from this chunk (a Buffer or a string), as a list of Buffers.
  write(chunk) {
    const data = this.pending.length ? Buffer.concat([this.pending, asBytes(chunk)]) : asBytes(chunk);
    const body = [];
    let at = 0;
    for (let newline; (newline = data.indexOf(0x0a, at)) >= 0; at = newline + 1) {
      this.line++;
      this.takeLine(data, at, newline, body);
    }
    this.pending = Buffer.from(data.subarray(at));
    if (this.state === 'body' && this.pending.length > MAX_LINE) {
      throw this.fail(`line ${this.line + 1} is longer than ${LINE} characters`);
    }
    if (this.state === 'preamble' && this.preamble + this.pending.length > MAX_PREAMBLE + MAX_LINE) throw this.noBegin();
    if (this.state === 'trailer' && this.pending.length > MAX_LINE) {
      this.pending = Buffer.alloc(0);
      this.skipping = true;
    }
    return this.decode(data, body);
  }

  end() {
    const body = [];
    if (this.pending.length) {
      this.line++;
      this.takeLine(this.pending, 0, this.pending.length, body);
    }
    const out = this.decode(this.pending, body);
    this.pending = Buffer.alloc(0);
    if (this.state === 'preamble') throw this.fail(`no "${BEGIN}" line`);
    if (this.state === 'body') throw this.fail(`no "${END}" line (cut short?)`);
    return out;
  }

  noBegin() {
    return this.fail(`no "${BEGIN}" line in its first ${PREAMBLE_TEXT}`);
  }

  // The line of data from start to end (its LF, or the end of the text); a body line is added to
  // body as { line, start, end } for decode.
  takeLine(data, start, end, body) {
    const raw = end - start + 1;
    if (end > start && data[end - 1] === 0x0d) end--;
    const length = end - start;
    if (this.state === 'body') {
      if (length === END.length && data.toString('latin1', start, end) === END) {
        this.state = 'trailer';
        return;
      }
      if (length >= 10 && data[start] === 0x2d && /^-----(BEGIN|END) /.test(data.toString('latin1', start, start + 10))) {
        throw this.fail(`line ${this.line} is ${data.toString('latin1', start, Math.min(end, start + LINE))}, not "${END}"`);
      }
      if (this.lastWasShort) throw this.fail(`line ${this.line} follows a short line that should have been the last`);
      if (length === 0 || length > LINE) throw this.fail(`line ${this.line} has ${length} characters, not 1 to ${LINE}`);
      this.lastWasShort = length < LINE || data[end - 1] === 0x3d;
      body.push({ line: this.line, start, end });
      return;
    }
    const skipped = this.skipping;
    this.skipping = false;
    if (skipped || length > MAX_LINE) {
      this.preamble += raw;
      if (this.state === 'preamble' && this.preamble > MAX_PREAMBLE) throw this.noBegin();
      return;
    }
    let text = data.toString('latin1', start, end);
    if (this.line === 1 && text.startsWith('\xef\xbb\xbf')) text = text.slice(3);
    if (text === BEGIN) {
      if (this.state === 'trailer') throw this.fail(`line ${this.line} begins a second sealed message; give one at a time`);
      this.state = 'body';
      return;
    }
    if (QUOTED_BEGIN.test(text)) {
      throw new Failure(`${this.name} is an armored sealed message quoted as in a mail reply ("${text.slice(0, text.indexOf('-'))}" before its lines, from line ${this.line}); take the quoting off every line and open it again`);
    }
    this.preamble += raw;
    if (this.state === 'preamble' && this.preamble > MAX_PREAMBLE) throw this.noBegin();
  }

  // The bytes of body lines of data, all checked by now but for their alphabet. They follow each
  // other, so they are decoded as one text without its line breaks. Node's decoder skips what it
  // does not know and takes the URL-safe alphabet too, so the bytes give the text back only if
  // every character was of the standard alphabet: a few native passes over all the lines at once.
  decode(data, body) {
    if (body.length === 0) return [];
    const base64 = data.toString('latin1', body[0].start, body[body.length - 1].end).replace(/\r?\n/g, '');
    const bytes = Buffer.from(base64, 'base64');
    if (bytes.toString('base64') === base64) return [bytes];
    for (const { line, start, end } of body) {
      const text = data.toString('latin1', start, end);
      if (!BASE64_LINE.test(text)) throw this.fail(`line ${line} is not base64`);
      // Stray bits in the last character before the padding: the text was altered.
      if (Buffer.from(text, 'base64').toString('base64') !== text) throw this.fail(`line ${line} is not base64 in its canonical form`);
    }
    throw this.fail(`line ${body[body.length - 1].line} is not base64`);
  }
}

const asBytes = (chunk) => (typeof chunk === 'string' ? Buffer.from(chunk, 'latin1') : chunk);

// A source (next() gives a Promise of a Buffer, or of null at the end) of the bytes that the
// armored text from `source` holds.
function dearmoredSource(source, name) {
  const decoder = new ArmorDecoder(name);
  let ready = [];
  let ended = false;
  return {
    async next() {
      while (ready.length === 0 && !ended) {
        const chunk = await source.next();
        ready = (chunk ? decoder.write(chunk) : decoder.end()).filter((b) => b.length);
        ended = !chunk;
      }
      return ready.shift() || null;
    },
  };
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

module.exports = { armor, dearmor, looksArmored, armorStream, dearmorStream, dearmoredSource, ArmorEncoder, ARMOR_HEAD_LENGTH, BEGIN, END };
