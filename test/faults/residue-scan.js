'use strict';
// Reads every writable mapping of a live process through /proc/PID/mem and finds 16-byte values
// in it at any byte offset. Needs the right to trace the process (its parent, same user, or root).
const fs = require('fs');

function writableMappings(pid) {
  return fs.readFileSync(`/proc/${pid}/maps`, 'utf8').trim().split('\n').map((line) => {
    const m = line.match(/^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$/);
    return { start: parseInt(m[1], 16), end: parseInt(m[2], 16), perms: m[3], name: m[4] || '[anonymous]' };
  }).filter((m) => m.perms[0] === 'r' && m.perms[1] === 'w');
}

// patterns: [{label, bytes}] of 16 bytes each. Gives the hits as {label, mapping, offset} and
// how many bytes were read.
function scan(pid, patterns) {
  // A bitmap over the first three bytes of each pattern: almost every offset is turned away by
  // one bit test, so the whole address space reads in about a second.
  const bitmap = new Uint32Array(1 << 19);
  const byPrefix = new Map();
  for (const p of patterns) {
    const prefix = p.bytes.readUInt32LE(0);
    const key = prefix & 0xffffff;
    bitmap[key >>> 5] |= 1 << (key & 31);
    if (!byPrefix.has(prefix)) byPrefix.set(prefix, []);
    byPrefix.get(prefix).push(p);
  }
  const hits = [];
  let read = 0;
  const fd = fs.openSync(`/proc/${pid}/mem`, 'r');
  const CHUNK = 1 << 22;
  const buf = Buffer.alloc(CHUNK + 16);
  try {
    for (const m of writableMappings(pid)) {
      for (let at = m.start; at < m.end; at += CHUNK) {
        const want = Math.min(CHUNK + 15, m.end - at);
        let got;
        try {
          got = fs.readSync(fd, buf, 0, want, at);
        } catch {
          continue;  // a page the kernel will not give (device memory and the like)
        }
        read += Math.min(got, CHUNK);
        for (let i = 0; i + 16 <= got; i++) {
          const key = (buf[i] | (buf[i + 1] << 8) | (buf[i + 2] << 16)) >>> 0;
          if (!(bitmap[key >>> 5] & (1 << (key & 31)))) continue;
          const list = byPrefix.get(buf.readUInt32LE(i));
          if (!list) continue;
          for (const p of list) {
            if (buf.compare(p.bytes, 0, 16, i, i + 16) === 0) {
              hits.push({ label: p.label, mapping: m.name, offset: at + i - m.start, address: at + i });
            }
          }
        }
      }
    }
  } finally {
    fs.closeSync(fd);
  }
  return { hits, read };
}

module.exports = { scan, writableMappings };
