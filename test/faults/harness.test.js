'use strict';
// The hosts the fault suites were handed are real, runnable and of the version their names claim.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('child_process');
const { linuxHosts } = require('./hosts');

for (const host of linuxHosts()) {
  test(`host ${host.name} runs and is node ${host.version}`, () => {
    const r = spawnSync(host.path, ['-p', 'process.versions.node'], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stdout.trim(), host.version);
  });
}
