'use strict';
// Files and streams for the command. Everything here runs on every Node release the package
// claims (12.22 and later), so it keeps to APIs those have.
//
// A named output appears only complete: the bytes go to a new private file beside it, which is
// renamed to the name at the end and removed on any failure and on SIGINT, SIGTERM and SIGHUP.
// The signals are caught only while such a name exists: otherwise they end the command at once,
// even in a write to a pipe whose reader has stopped reading.
const fs = require('fs');
const path = require('path');
const { Failure } = require('./errors');

const REASONS = {
  ENOENT: 'no such file or folder',
  EACCES: 'permission denied',
  EPERM: 'permission denied',
  EISDIR: 'is a folder',
  ENOTDIR: 'a part of the path is not a folder',
  EEXIST: 'already exists',
  ENOSPC: 'no space left on the device',
  EDQUOT: 'disk quota exceeded',
  EFBIG: 'the file is too large for this file system',
  EROFS: 'read-only file system',
  EPIPE: 'the reader went away',
  ECONNRESET: 'the reader went away',
  EIO: 'input/output error',
  EBUSY: 'the file is busy (in use by another program)',
  ETXTBSY: 'the file is busy (in use by another program)',
  EMFILE: 'too many open files',
  ENFILE: 'too many open files',
  ENAMETOOLONG: 'the name is too long',
  ELOOP: 'too many symbolic links',
  EXDEV: 'not on the same file system',
  EINVAL: 'invalid argument',
  ENXIO: 'no such device or address',
  ENODEV: 'no such device',
  ERR_FS_FILE_TOO_LARGE: 'too large to read at once',
  ERR_OUT_OF_RANGE: 'a size or position out of range',
};

const grouped = (n) => String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ',');

// The soft limit on the size of a file this process writes (ulimit -f), where the system says
// it; null when there is none or it cannot be known.
function fileSizeLimit() {
  if (process.platform !== 'linux') return null;
  try {
    const line = /^Max file size\s+(\S+)/m.exec(fs.readFileSync('/proc/self/limits', 'latin1'));
    return line && /^\d+$/.test(line[1]) ? Number(line[1]) : null;
  } catch (e) {
    return null;
  }
}

// Words for an error from the file system, with its code in brackets when there are any.
function reason(error) {
  if (!error) return 'unknown error';
  // Past a file size limit of the process the kernel gives the file system's code.
  if (error.code === 'EFBIG') {
    const limit = fileSizeLimit();
    if (limit !== null) return `the file size limit of this process (ulimit -f) is ${grouped(limit)} bytes`;
  }
  const words = REASONS[error.code];
  if (words) return words;
  if (error.code && error.syscall) return `${String(error.message).split('\n')[0]}`;
  return String(error.message || error).split('\n')[0];
}

// ---- Temporary files, removed on every way out.

const temporaries = new Set();

function removeTemporaries() {
  for (const file of temporaries) {
    try {
      fs.unlinkSync(file);
    } catch (e) {
      // Already gone, or never made; nothing is left behind either way.
    }
  }
  temporaries.clear();
  releaseSignals();
}

const SIGNALS = ['SIGINT', 'SIGTERM', 'SIGHUP'];
let handlers = null;

// On a signal, removes what is half written and then dies of that signal, as the shell expects.
// Windows has no SIGHUP to die of (Node raises it when the console closes; sending it fails):
// there the command says why it stops and ends as a failure.
function guardSignals() {
  if (handlers) return;
  process.on('exit', removeTemporaries);
  handlers = {};
  for (const signal of SIGNALS) {
    handlers[signal] = () => {
      removeTemporaries();
      releaseSignals();
      try {
        process.kill(process.pid, signal);
      } catch (e) {
        try {
          fs.writeSync(2, `tamberlin: stopped by ${signal}\n`);
        } catch (e2) {
          // No standard error to say it on; the status says it.
        }
        // Ends at once, with status 1: process.exit waits for a read of a pipe still under way
        // on libuv's threads (seen under wine), and nothing more may be read or written.
        process.kill(process.pid, 'SIGKILL');
      }
    };
    process.on(signal, handlers[signal]);
  }
}

function releaseSignals() {
  if (!handlers) return;
  for (const signal of SIGNALS) process.removeListener(signal, handlers[signal]);
  process.removeListener('exit', removeTemporaries);
  handlers = null;
}

function addTemporary(file) {
  temporaries.add(file);
  guardSignals();
}

function dropTemporary(file) {
  temporaries.delete(file);
  if (!temporaries.size) releaseSignals();
}

function randomSuffix() {
  return require('crypto').randomBytes(6).toString('hex');
}

// ---- Asynchronous reads and writes on descriptors, so that signals are handled mid-file.

function readAt(fd, buffer, offset, length, position) {
  return new Promise((resolve, reject) => {
    const attempt = () => fs.read(fd, buffer, offset, length, position, (e, n) => {
      // A non-blocking pipe inherited from the caller: wait for it instead of failing.
      if (e && e.code === 'EAGAIN') setTimeout(attempt, 2);
      // Windows reports the end of a pipe as an error.
      else if (e && e.code === 'EOF') resolve(0);
      else if (e) reject(e);
      else resolve(n);
    });
    attempt();
  });
}

// Writes a buffer, or a list of them in one call, at position (null: where the descriptor is).
function writeAt(fd, buffers, position) {
  let list = (Buffer.isBuffer(buffers) ? [buffers] : buffers).filter((b) => b.length > 0);
  let done = 0;
  return new Promise((resolve, reject) => {
    const written = (e, n) => {
      if (e && e.code === 'EAGAIN') {
        setTimeout(attempt, 2);
        return;
      }
      if (e) {
        reject(e);
        return;
      }
      if (n === 0) {
        reject(Object.assign(new Error('nothing was written'), { code: 'EIO' }));
        return;
      }
      done += n;
      // Drop what went out; a partial write leaves the rest of a buffer.
      while (n > 0 && list.length) {
        if (n >= list[0].length) {
          n -= list[0].length;
          list.shift();
        } else {
          list[0] = list[0].subarray(n);
          n = 0;
        }
      }
      attempt();
    };
    const attempt = () => {
      if (!list.length) resolve();
      else if (list.length === 1) fs.write(fd, list[0], 0, list[0].length, position === null ? null : position + done, written);
      else fs.writev(fd, list, position === null ? null : position + done, written);
    };
    attempt();
  });
}

const pause = new Int32Array(new SharedArrayBuffer(4));

// Writes a whole buffer at position (null: where the descriptor is) before returning: for regular
// files, where a write does not wait for a reader.
function writeWhole(fd, buffer, position) {
  for (let done = 0; done < buffer.length;) {
    let n;
    try {
      n = fs.writeSync(fd, buffer, done, buffer.length - done, position === null ? null : position + done);
    } catch (e) {
      // A non-blocking pipe inherited from the caller: wait for its reader.
      if (e.code !== 'EAGAIN') throw e;
      Atomics.wait(pause, 0, 0, 2);
      continue;
    }
    if (n === 0) throw Object.assign(new Error('nothing was written'), { code: 'EIO' });
    done += n;
  }
}

const FLUSH_EVERY = 64 << 20;

// Writes pieces at given positions of a regular file as soon as they are made, several at a time
// on libuv's threads: each copy into the page cache then runs beside the cipher's work on the
// next piece, while this piece is still in a cache near this core. settle() waits for them all.
function soonWriter(fd, failed) {
  let pending = [];
  let error = null;
  return {
    writeSoon(buffer, position) {
      if (error) throw failed(error);
      pending.push(writeAt(fd, buffer, position).catch((e) => {
        if (!error) error = e;
      }));
    },
    async settle() {
      const waiting = pending;
      pending = [];
      await Promise.all(waiting);
      if (error) throw failed(error);
    },
  };
}

function fsync(fd) {
  return new Promise((resolve, reject) => fs.fsync(fd, (e) => (e ? reject(e) : resolve())));
}

// The bytes in a buffer or a list of them.
function length(bytes) {
  if (Buffer.isBuffer(bytes)) return bytes.length;
  let n = 0;
  for (const b of bytes) n += b.length;
  return n;
}

// ---- Input.

const CHUNK = 1 << 20;

// Where a descriptor's reads begin, where the system says it (Linux); null elsewhere.
function offsetOf(fd) {
  if (process.platform !== 'linux') return null;
  try {
    const pos = /^pos:\s*(\d+)/m.exec(fs.readFileSync(`/proc/self/fdinfo/${fd}`, 'latin1'));
    return pos ? Number(pos[1]) : null;
  } catch (e) {
    return null;
  }
}

// FILE, or standard input for none or "-": { fd, name, size, start }, size null unless it is a
// regular file (whose bytes from start on can then be read twice and located by position).
// Standard input redirected from a file is one too, from where its reads would begin.
function openInput(file) {
  const stdin = file === undefined || file === '-';
  const name = stdin ? 'standard input' : file;
  let fd = 0;
  try {
    if (!stdin) fd = fs.openSync(file, 'r');
    const stat = fs.fstatSync(fd);
    if (stat.isDirectory()) throw Object.assign(new Error('is a folder'), { code: 'EISDIR' });
    const start = !stat.isFile() ? null : stdin ? offsetOf(fd) : 0;
    if (start === null || start > stat.size) return { fd, name, size: null, start: 0 };
    return { fd, name, size: stat.size - start, start };
  } catch (e) {
    if (!stdin && fd) fs.closeSync(fd);
    throw new Failure(`cannot read ${name}: ${reason(e)}`);
  }
}

// Reads an input in order, a chunk at a time, with the next read under way while the caller
// works on the chunk it was given. Two buffers take turns, so a chunk stays valid until the next
// call of next().
function reader(input, start, end) {
  const buffers = [Buffer.allocUnsafe(CHUNK), Buffer.allocUnsafe(CHUNK)];
  let turn = 0;
  let position = start;
  let finished = false;
  const fetch = () => {
    const buffer = buffers[turn];
    turn ^= 1;
    if (finished) return Promise.resolve(null);
    const want = end === null ? CHUNK : Math.min(CHUNK, end - position);
    if (want <= 0) {
      finished = true;
      return Promise.resolve(null);
    }
    const at = input.size === null ? null : input.start + position;
    const pending = readAt(input.fd, buffer, 0, want, at).then((n) => {
      if (n === 0) {
        finished = true;
        if (end !== null) throw new Failure(`${input.name} became shorter while it was read`);
        return null;
      }
      position += n;
      return buffer.subarray(0, n);
    }, (e) => {
      if (e instanceof Failure) throw e;
      throw new Failure(`cannot read ${input.name}: ${reason(e)}`);
    });
    // The caller may stop on an error of its own before it asks for this one.
    pending.catch(() => {});
    return pending;
  };
  let ahead = null;
  return {
    next() {
      const current = ahead || fetch();
      ahead = null;
      return current.then((chunk) => {
        if (chunk) ahead = fetch();
        return chunk;
      });
    },
  };
}

// Reads exactly length bytes at position of a regular file.
async function readExactly(input, position, length) {
  const buffer = Buffer.alloc(length);
  let done = 0;
  try {
    while (done < length) {
      const n = await readAt(input.fd, buffer, done, length - done, input.start + position + done);
      if (n === 0) throw new Failure(`${input.name} became shorter while it was read`);
      done += n;
    }
  } catch (e) {
    if (e instanceof Failure) throw e;
    throw new Failure(`cannot read ${input.name}: ${reason(e)}`);
  }
  return buffer;
}

// ---- Output.

// What -o OUT may replace: nothing, or with --force a regular file. A symbolic link, a FIFO, a
// device or a folder is never replaced by a regular file.
function checkTarget(out, force) {
  let stat;
  try {
    stat = fs.lstatSync(out);
  } catch (e) {
    if (e.code === 'ENOENT') return;
    throw new Failure(`cannot write ${out}: ${reason(e)}`);
  }
  if (stat.isSymbolicLink()) throw new Failure(`${out} is a symbolic link; not replacing it (name the file it points to, or remove the link)`);
  if (stat.isDirectory()) throw new Failure(`cannot write ${out}: is a folder`);
  if (stat.isFIFO()) throw new Failure(`${out} is a FIFO; not replacing it (to write into it, leave out -o and redirect standard output)`);
  if (stat.isCharacterDevice() || stat.isBlockDevice() || stat.isSocket()) {
    throw new Failure(`${out} is a device or socket; not replacing it (to write into it, leave out -o and redirect standard output)`);
  }
  if (!force) throw new Failure(`${out} already exists; not overwriting it (give --force to replace it)`);
}

// A sink for the bytes of -o OUT (a private file beside it, renamed at commit) or of standard
// output. write() may be called again once the previous call has settled.
function openOutput(out, { mode, force, sync }) {
  if (out === undefined || out === '-') return stdoutSink();
  checkTarget(out, force);
  const temp = temporaryName(out);
  let fd;
  try {
    fd = fs.openSync(temp, 'wx', mode);
  } catch (e) {
    throw new Failure(`cannot write ${out}: ${reason(e)}`);
  }
  addTemporary(temp);
  const failed = (e) => (e instanceof Failure ? e : new Failure(`cannot write ${out}: ${reason(e)}`));
  let position = 0;
  // With sync, the bytes written so far go to the disk in the background every FLUSH_EVERY bytes,
  // one fdatasync at a time, while the next are written: the fsync before the rename then finds
  // little left to do, and the kernel never holds a whole file of dirty pages (measured for 1 GiB:
  // the final fsync 0.2-0.3 s alone, 0.01-0.02 s after the flushes, and the whole run faster).
  const soon = soonWriter(fd, failed);
  let flushedTo = 0;
  let flushing = null;
  let flushError = null;
  const flushSome = () => {
    if (flushError) throw failed(flushError);
    if (!sync || flushing || position - flushedTo < FLUSH_EVERY) return;
    flushedTo = position;
    flushing = new Promise((resolve) => fs.fdatasync(fd, (e) => {
      if (e && !flushError) flushError = e;
      flushing = null;
      resolve();
    }));
  };
  return {
    kind: 'file',
    async write(bytes) {
      try {
        await writeAt(fd, bytes, position);
      } catch (e) {
        throw failed(e);
      }
      position += length(bytes);
      flushSome();
    },
    writeSoon(buffer) {
      soon.writeSoon(buffer, position);
      position += buffer.length;
      flushSome();
    },
    settle: () => soon.settle(),
    async commit() {
      try {
        await soon.settle();
        if (flushing) await flushing;
        if (flushError) throw flushError;
        if (sync) await fsync(fd);
        fs.closeSync(fd);
        fd = null;
        place(temp, out, force);
      } catch (e) {
        throw failed(e);
      } finally {
        this.abort();
      }
    },
    abort() {
      // A background fdatasync still under way only fails on the closed descriptor; the file
      // it flushes is removed below either way.
      if (fd !== null) {
        try {
          fs.closeSync(fd);
        } catch (e) {
          // Closing is all that is left to do with it.
        }
        fd = null;
      }
      removeTemporaries();
    },
  };
}

// A name is at most 255 bytes on POSIX and 255 UTF-16 units on Windows; 255 bytes of UTF-8 keep
// within both. The temporary name beside OUT gives up the end of OUT's name to fit.
const NAME_MAX = 255;

function temporaryName(out) {
  const suffix = `.${randomSuffix()}.tmp`;
  const chars = [...path.basename(out)];
  while (Buffer.byteLength(`.${chars.join('')}${suffix}`) > NAME_MAX) chars.pop();
  return path.join(path.dirname(out), `.${chars.join('')}${suffix}`);
}

// Gives the finished temporary file its name. Without --force a link does it, which fails if the
// name was taken in the meantime; a file system without hard links falls back to a rename after
// a last look.
function place(temp, out, force) {
  if (force) {
    checkTarget(out, true);
    fs.renameSync(temp, out);
    return;
  }
  try {
    fs.linkSync(temp, out);
  } catch (e) {
    if (e.code === 'EEXIST') throw new Failure(`${out} already exists; not overwriting it (give --force to replace it)`);
    if (!['EPERM', 'ENOTSUP', 'EOPNOTSUPP', 'ENOSYS', 'EMLINK', 'EACCES'].includes(e.code)) throw e;
    checkTarget(out, false);
    fs.renameSync(temp, out);
    return;
  }
  fs.unlinkSync(temp);
}

const stdoutFailed = (e) => new Failure(`cannot write standard output: ${reason(e)}`);

function stdoutSink() {
  const sink = {
    kind: 'stdout',
    async write(bytes) {
      try {
        await writeAt(1, bytes, null);
      } catch (e) {
        throw stdoutFailed(e);
      }
    },
    async commit() {},
    abort() {},
  };
  // A regular file or a pipe takes each piece at once, in order, like -o: a write that waits on
  // libuv's threads for a pipe's reader made opening to a pipe the slowest way (1 GiB written to
  // "| cat" in 1 s, against 0.4-0.6 s written at once).
  let direct = false;
  try {
    const stat = fs.fstatSync(1);
    direct = stat.isFile() || stat.isFIFO();
  } catch (e) {
    // Then the writes find out what it is.
  }
  if (direct) {
    sink.writeNow = (buffer) => {
      try {
        writeWhole(1, buffer, null);
      } catch (e) {
        throw stdoutFailed(e);
      }
    };
  }
  return sink;
}

// A private scratch file (mode 0600) in the temporary folder, for sealed bytes read from a pipe,
// which must be read twice: once to check the tag, then to decrypt. Its name is removed at once
// (Node opens files so that Windows allows this too), so nothing remains however the process
// ends; where that fails, the name is removed on every exit the process sees.
function openSpool() {
  const os = require('os');
  const file = path.join(os.tmpdir(), `tamberlin-${process.pid}-${randomSuffix()}.tmp`);
  let fd;
  try {
    fd = fs.openSync(file, 'wx+', 0o600);
  } catch (e) {
    throw new Failure(`cannot make a scratch file in ${os.tmpdir()}: ${reason(e)}`);
  }
  addTemporary(file);
  try {
    fs.unlinkSync(file);
    dropTemporary(file);
  } catch (e) {
    // Then it goes at exit.
  }
  const failed = (e) => new Failure(`cannot write the scratch file in ${os.tmpdir()}: ${reason(e)}`);
  let size = 0;
  return {
    // Appends a buffer before returning: the scratch file is a regular file of this process's own.
    writeNow(buffer) {
      try {
        writeWhole(fd, buffer, size);
      } catch (e) {
        throw failed(e);
      }
      size += buffer.length;
    },
    // The spooled bytes, as an input to read back.
    input() {
      return { fd, name: 'the scratch file', size, start: 0 };
    },
    close() {
      try {
        fs.closeSync(fd);
      } catch (e) {
        // Closing is all that is left to do with it.
      }
      removeTemporaries();
    },
  };
}

// Creates files that must not exist yet, all or none: each is made with an exclusive create, and
// those already written are removed when a later one fails.
function createAll(entries) {
  for (const { file } of entries) {
    if (fs.existsSync(file)) throw new Failure(`${file} already exists; not overwriting it`);
  }
  const written = [];
  let current;
  try {
    for (const { file, data, mode } of entries) {
      current = file;
      const fd = fs.openSync(file, 'wx', mode);
      written.push(file);
      try {
        for (let done = 0; done < data.length;) done += fs.writeSync(fd, data, done, data.length - done);
        fs.fsyncSync(fd);
      } finally {
        fs.closeSync(fd);
      }
    }
  } catch (e) {
    for (const file of written) {
      try {
        fs.unlinkSync(file);
      } catch (e2) {
        // Nothing more can be done about it.
      }
    }
    throw new Failure(e.code === 'EEXIST' ? `${current} already exists; not overwriting it` : `cannot write ${current}: ${reason(e)}`);
  }
}

module.exports = {
  length, reason, grouped, checkTarget, openInput, reader, readExactly, openOutput, openSpool, createAll, CHUNK,
};
