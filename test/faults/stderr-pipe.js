'use strict';
// A standard error for a child: a named pipe whose read end this process holds, filled until a
// write would block. The write end is non-blocking, as node makes a piped standard error.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const { O_RDONLY, O_WRONLY, O_NONBLOCK } = fs.constants;
// 4096 bytes, at most PIPE_BUF: each filler write goes in whole or not at all.
const FILLER = Buffer.from('filling\n'.repeat(512));

function fullPipe() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlin-stderr-'));
  const fifo = path.join(dir, 'stderr');
  const made = spawnSync('mkfifo', [fifo]);
  if (made.status !== 0) throw new Error(`mkfifo: ${made.stderr}`);
  const read = fs.openSync(fifo, O_RDONLY | O_NONBLOCK);
  const write = fs.openSync(fifo, O_WRONLY | O_NONBLOCK);
  fs.rmSync(dir, { recursive: true });
  let filled = 0;
  for (;;) {
    try {
      filled += fs.writeSync(write, FILLER);
    } catch (e) {
      if (e.code !== 'EAGAIN') throw e;
      break;
    }
  }
  return { read, write, filled };
}

// What can be read now: a buffer, possibly empty, or null at the end (no writer left).
function readAvailable(fd, max) {
  const buffer = Buffer.alloc(max);
  try {
    const n = fs.readSync(fd, buffer, 0, max, null);
    return n === 0 ? null : buffer.subarray(0, n);
  } catch (e) {
    if (e.code === 'EAGAIN') return buffer.subarray(0, 0);
    throw e;
  }
}

// The text without the filler lines.
const withoutFiller = (text) => text.split('\n').filter((l) => l !== 'filling').join('\n');

module.exports = { fullPipe, readAvailable, withoutFiller };
