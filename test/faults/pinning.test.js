'use strict';
// Once per process means once per process, also when only workers load the addon. Node unloads an
// addon when the last environment that loaded it ends, and loads it afresh for the next: the
// addon stays loaded instead, so the version warning of an old host and the hint line that ends
// the first fault report are written once, however many workers come and go.
const test = require('node:test');
const assert = require('node:assert/strict');
const { linuxHosts, windowsHosts } = require('./hosts');
const { runChild, readReports, versionWarning } = require('./lifecycle-hosts');
const { WRONG_KEY_LENGTH } = require('../js/helpers');

const NAMES = ['to_x25519_priv', 'to_x25519_pub', 'encrypt', 'decrypt'];
const WORKERS = 4;

// Node 20; 14.16.1, whose Node-API version 7 draws the warning; node.exe under wine.
const HOSTS = [...linuxHosts([20]), ...linuxHosts([14]).filter((h) => h.version === '14.16.1'), ...windowsHosts()];

for (const host of HOSTS) {
  for (const order of ['sequential', 'concurrent']) {
    test(`${host.name}: ${order} workers, then the main thread, load the addon: the warning and the hint once in the process`, async () => {
      const r = await runChild(host, ['load', '0', order, String(WORKERS)]);
      const context = `${r.command}\nstatus ${r.status}, signal ${r.signal}\nstdout:\n${r.stdout}\nstderr:\n${r.stderr}`;
      assert.deepEqual({ status: r.status, signal: r.signal }, { status: 0, signal: null }, context);
      const { napi, workers, main } = JSON.parse(r.stdout.trim().split('\n').pop());
      assert.equal(workers.length, WORKERS, context);
      for (const w of workers) assert.equal(w.code, 0, context);
      for (const seen of [...workers.map((w) => w.report), main]) {
        assert.deepEqual({ refused: seen.refused, names: seen.names, pub: seen.pub },
          { refused: 'Error', names: NAMES, pub: main.pub }, context);
      }
      const counts = readReports(r.stderr, [WRONG_KEY_LENGTH], versionWarning(napi));
      assert.deepEqual(counts, { reports: WORKERS + 1, hints: 1, warnings: napi < 8 ? 1 : 0 }, context);
    });
  }
}
