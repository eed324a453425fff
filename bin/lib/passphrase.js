'use strict';
// Asking for a passphrase on the terminal, without echo. The terminal is the process's own, not
// its standard streams (they may carry the data): /dev/tty on POSIX, the console (CONIN$ and
// CONOUT$) on Windows. The prompt reads synchronously, so that loading a key stays one call.
const fs = require('fs');
const tty = require('tty');
const { Failure, Interrupted } = require('./errors');

const MAX_PASSPHRASE = 1024;
const KEY = { enter: 0x0d, newline: 0x0a, interrupt: 0x03, end: 0x04, erase: 0x7f, backspace: 0x08, kill: 0x15 };
// The terminal's device, and where the prompt goes when that is another one. A console's mode is
// set through a handle open for writing too, and on the handle that reads; libuv makes the
// descriptor of a POSIX tty stream non-blocking, so there the stream gets a descriptor of its own
// and the reads go through another.
const TERMINAL = process.platform === 'win32'
  ? { device: '\\\\.\\CONIN$', output: '\\\\.\\CONOUT$', readThroughControl: true }
  : { device: '/dev/tty', output: null, readThroughControl: false };

// The terminal, or null when the process has none: { fd } to read, { out } to write, and the
// tty stream that sets its mode.
function openTerminal() {
  // A console on the standard handles is read through them, as libuv reads it best.
  if (process.platform === 'win32' && process.stdin.isTTY && process.stderr.isTTY) {
    return { fd: 0, out: 2, control: process.stdin, close() {} };
  }
  const opened = [];
  const open = (name, flags) => {
    const fd = fs.openSync(name, flags);
    opened.push(fd);
    return fd;
  };
  try {
    const controlFd = open(TERMINAL.device, 'r+');
    const fd = TERMINAL.readThroughControl ? controlFd : open(TERMINAL.device, 'r+');
    const out = TERMINAL.output ? open(TERMINAL.output, 'w') : fd;
    const control = new tty.ReadStream(controlFd);
    return {
      fd,
      out,
      control,
      close: () => {
        for (const other of new Set([fd, out])) if (other !== controlFd) fs.closeSync(other);
        control.destroy();
      },
    };
  } catch (e) {
    for (const fd of opened) {
      try {
        fs.closeSync(fd);
      } catch (closing) {
        // Taken by the tty stream that failed; gone with it.
      }
    }
    return null;
  }
}

function readByte(fd, one) {
  for (;;) {
    try {
      return fs.readSync(fd, one, 0, 1, null) === 1 ? one[0] : -1;
    } catch (e) {
      // A terminal some other reader left non-blocking: wait a little and read again.
      if (e.code !== 'EAGAIN') throw e;
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 20);
    }
  }
}

const INTERRUPT = Symbol('interrupt');

// The passphrase typed after `prompt` as a Buffer (the caller wipes it), or null without a terminal.
// Ctrl-C raises SIGINT once the terminal is as it was.
function askPassphrase(prompt) {
  const terminal = openTerminal();
  if (!terminal) return null;
  const typed = readTyped(terminal, prompt);
  if (typed !== INTERRUPT) return typed;
  // Raw mode made Ctrl-C a byte; the default action ends the process here and now, and a handler
  // of the command's (which removes what is half written) runs soon after.
  try {
    process.kill(process.pid, 'SIGINT');
  } catch (e) {
    // A system that cannot signal itself: the command ends with the status a shell gives SIGINT.
  }
  throw new Interrupted();
}

function readTyped(terminal, prompt) {
  let raw = false;
  const typed = Buffer.alloc(MAX_PASSPHRASE);
  const one = Buffer.alloc(1);
  let length = 0;
  try {
    terminal.control.setRawMode(true);
    raw = true;
    fs.writeSync(terminal.out, prompt);
    for (;;) {
      const byte = readByte(terminal.fd, one);
      if (byte === -1 || byte === KEY.enter || byte === KEY.newline || byte === KEY.end) break;
      if (byte === KEY.interrupt) return INTERRUPT;
      if (byte === KEY.erase || byte === KEY.backspace) {
        // One character back: its UTF-8 continuation bytes, then its first byte.
        while (length > 0 && (typed[length - 1] & 0xc0) === 0x80) length--;
        if (length > 0) length--;
      } else if (byte === KEY.kill) {
        length = 0;
      } else if (byte >= 0x20) {
        if (length === MAX_PASSPHRASE) throw new Failure(`the passphrase is longer than ${MAX_PASSPHRASE} bytes`);
        typed[length++] = byte;
      }
    }
    return Buffer.from(typed.subarray(0, length));
  } finally {
    typed.fill(0);
    one.fill(0);
    // The Enter typed was not echoed: end the prompt's line (libuv's raw mode keeps ONLCR).
    try {
      fs.writeSync(terminal.out, '\n');
    } catch (e) {
      // The terminal went away; nothing to tidy.
    }
    if (raw) terminal.control.setRawMode(false);
    terminal.close();
  }
}

module.exports = { askPassphrase };
