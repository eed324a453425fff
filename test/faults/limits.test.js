'use strict';
// A result longer than the host's largest Uint8Array is a caught fault, an Error that names both
// lengths, where the host itself would end the process ("FATAL ERROR: v8::Uint8Array::New ...
// length exceeds max allowed value", SIGABRT). Only encrypt can get there: every other result is
// shorter than an argument, which the host already holds. The exact boundary is tried on every
// line whose limit the machine has memory for; above it, lines whose limit no result reaches.
const test = require('node:test');
const assert = require('node:assert/strict');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const fs = require('fs');
const { REPO, linuxHosts, windowsHosts, LINUX_BINARY, WINDOWS_BINARY, exists } = require('./hosts');

const CHILD = path.join(__dirname, 'limits-child.js');
const OVERHEAD = 28; // nonce and tag
const PREFIX = 'internal error in tamberlin module: ';
const GIB = 2 ** 30;

// The largest Uint8Array of each line, found on its releases (12.22.12; 14.0.0 and 14.17.1;
// 15.14.0, 16.20.2, 18.20.8, 20.20.2, 21.7.3; 22, 24, 26). Lines from 22 on hold 2^53 - 1 elements,
// far past the longest result (2^36 - 4 bytes).
function limitOf(major) {
  if (major < 14) return 2 ** 31 - 1;
  if (major === 14) return 2 ** 32 - 1;
  if (major < 22) return 2 ** 32;
  return 2 ** 53 - 1;
}

const tooLong = (length, limit) =>
  `${PREFIX}result of ${length} bytes exceeds this host's largest Uint8Array of ${limit} bytes`;

function seal(host, plaintextLength) {
  const r = spawnSync(host.path, [CHILD, LINUX_BINARY, String(plaintextLength)], {
    encoding: 'utf8', timeout: 300_000, env: { ...process.env, TAMBERLIN_BACKTRACE: '0' },
  });
  assert.equal(r.signal, null, `${host.name} ended by ${r.signal}:\n${r.stderr.slice(0, 2000)}`);
  assert.equal(r.status, 0, r.stderr.slice(0, 2000));
  return { ...JSON.parse(r.stdout), stderr: r.stderr };
}

// node.exe under wine, in the prefix scripts/test-windows.sh sets up; its output goes to files,
// as node.exe cannot write its console to a pipe.
function sealUnderWine(host, plaintextLength) {
  const env = { ...process.env, TAMBERLIN_BACKTRACE: '0', WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=',
    WINEPREFIX: path.join(process.env.TAMBERLIN_CACHE || path.join(REPO, '.cache'), 'wine', 'prefix') };
  delete env.DISPLAY;
  const winpath = (p) => spawnSync('wine', ['winepath', '-w', p], { encoding: 'utf8', env }).stdout.trim();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlin-limits-'));
  try {
    const out = fs.openSync(path.join(dir, 'out'), 'w');
    const err = fs.openSync(path.join(dir, 'err'), 'w');
    const r = spawnSync('wine', [host.path, winpath(CHILD), winpath(WINDOWS_BINARY), String(plaintextLength)], {
      stdio: ['ignore', out, err], timeout: 300_000, env,
    });
    fs.closeSync(out);
    fs.closeSync(err);
    const stderr = fs.readFileSync(path.join(dir, 'err'), 'utf8');
    assert.equal(r.status, 0, `${host.name} ended with ${r.status} ${r.signal}:\n${stderr.slice(0, 2000)}`);
    return { ...JSON.parse(fs.readFileSync(path.join(dir, 'out'), 'utf8')), stderr };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// Cases per host: the result length asked for, and whether the host can hold it.
function cases(limit) {
  if (limit <= 2 ** 32) return [[limit, true], [limit + 1, false]];
  return [[2 ** 32 + 1, true]];
}

for (const host of linuxHosts()) {
  const limit = limitOf(host.major);
  for (const [length, fits] of cases(limit)) {
    // An accepted result is resident in the child; a refused one is never made.
    const needs = fits ? length + GIB : GIB;
    const skip = os.freemem() < needs && `needs ${Math.ceil(needs / GIB)} GiB free, ${(os.freemem() / GIB).toFixed(1)} GiB are`;
    test(`${host.name}: a result of ${length} bytes is ${fits ? 'made' : 'refused'}`, { skip }, () => {
      const r = seal(host, length - OVERHEAD);
      if (fits) {
        assert.deepEqual({ result: r.result, error: r.error }, { result: length, error: undefined });
      } else {
        assert.deepEqual(r.error, { name: 'Error', message: tooLong(length, limit) });
        assert.equal(r.after, 3 + OVERHEAD);
        assert.match(r.stderr, new RegExp(`faulted at src/.*\\n${tooLong(length, limit).slice(PREFIX.length)}\\n`));
      }
    });
  }
}

// Lines from 22 on refuse nothing, but a result just past the smallest limit makes the addon ask
// the host's version, here through GetProcAddress on node.exe.
for (const host of windowsHosts()) {
  const length = 2 ** 31 + 1;
  const skip = (!exists(WINDOWS_BINARY) && 'no Windows build') ||
    (os.freemem() < length + GIB && `needs ${Math.ceil((length + GIB) / GIB)} GiB free`);
  test(`${host.name} under wine: a result of ${length} bytes is made`, { skip }, () => {
    const r = sealUnderWine(host, length - OVERHEAD);
    assert.deepEqual({ result: r.result, error: r.error }, { result: length, error: undefined });
  });
}
