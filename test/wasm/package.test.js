'use strict';
// The packed package on a platform without a prebuild, simulated by removing the installed
// prebuilds: require('tamberlin') and import 'tamberlin' run the WebAssembly build, and
// tamberlin/backend and tamberlin/wasm say and give the same.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const { REPO, packRepository, tarballFiles, installOffline } = require('../js/packaging');
const { clampedScalar, ed25519PublicKey, hex, montgomeryU, seededBytes } = require('../js/helpers');

const WASM_FILES = ['loader.js', 'loader.mjs', 'binary-check.js', 'settings.js', 'backend.js', 'backend.mjs', 'backend.d.ts', 'wasm/index.js', 'wasm/index.mjs',
  'wasm/index.d.ts', 'wasm/engine.js', 'wasm/core.js', 'wasm/module.js', 'wasm/browser.mjs', 'wasm/backend-browser.mjs'];

// Each program prints what it saw; the CommonJS and ES module entries alike.
const PROGRAMS = {
  'main.cjs': `const t = require('tamberlin'); const b = require('tamberlin/backend');
    process.stdout.write(JSON.stringify(require('./exercise.cjs')(t, b, require.cache)));`,
  'main.mjs': `import * as t from 'tamberlin'; import b from 'tamberlin/backend'; import { createRequire } from 'node:module';
    const require = createRequire(import.meta.url);
    process.stdout.write(JSON.stringify(require('./exercise.cjs')(t, b, require.cache)));`,
  'wasm.cjs': `const t = require('tamberlin/wasm');
    process.stdout.write(JSON.stringify(require('./exercise.cjs')(t, { name: 'wasm' }, require.cache)));`,
  'wasm.mjs': `import * as t from 'tamberlin/wasm'; import { createRequire } from 'node:module';
    const require = createRequire(import.meta.url);
    process.stdout.write(JSON.stringify(require('./exercise.cjs')(t, { name: 'wasm' }, require.cache)));`,
};
const EXERCISE = `const input = require('./input.json');
const bytes = (h) => Buffer.from(h, 'hex');
const hex = (b) => Buffer.from(b).toString('hex');
module.exports = (t, backend, cache) => ({
  names: Object.keys(t).filter((n) => n !== 'default').sort(),
  backend: backend.name,
  priv: hex(t.to_x25519_priv(bytes(input.seedA))),
  pub: hex(t.to_x25519_pub(bytes(input.publicB))),
  opened: hex(t.decrypt(bytes(input.seedB), bytes(input.publicA), t.encrypt(bytes(input.seedA), bytes(input.publicB), bytes(input.message)))),
  binaries: Object.keys(cache).filter((f) => f.endsWith('.node')).length,
});`;

const missing = WASM_FILES.filter((f) => !fs.existsSync(path.join(REPO, f)));
const skip = missing.length > 0 && `not built: ${missing.join(', ')} (scripts/build.sh wasm)`;

test('package.json lets every platform install: no os or cpu list', () => {
  const pkg = JSON.parse(fs.readFileSync(path.join(REPO, 'package.json'), 'utf8'));
  assert.equal(pkg.os, undefined);
  assert.equal(pkg.cpu, undefined);
});

test('packed, installed offline, prebuilds removed: the package runs the WebAssembly build', { skip }, () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlin-wasm-package-'));
  try {
    // The prebuilds are removed below: prepack, which would build missing ones, is not needed.
    const tarball = packRepository(scratch, { ignoreScripts: true });
    const files = tarballFiles(tarball);
    assert.deepEqual(WASM_FILES.filter((f) => !files.includes(f)), [], 'the WebAssembly files are packed');
    const consumer = path.join(scratch, 'consumer');
    installOffline(tarball, consumer, scratch);
    fs.rmSync(path.join(consumer, 'node_modules', 'tamberlin', 'prebuilds'), { recursive: true, force: true });

    const random = seededBytes('wasm-package');
    const seedA = random(32), seedB = random(32), message = random(77);
    const publicA = ed25519PublicKey(seedA), publicB = ed25519PublicKey(seedB);
    fs.writeFileSync(path.join(consumer, 'input.json'), JSON.stringify({
      seedA: hex(seedA), seedB: hex(seedB), publicA: hex(publicA), publicB: hex(publicB), message: hex(message),
    }));
    fs.writeFileSync(path.join(consumer, 'exercise.cjs'), EXERCISE);
    const env = { ...process.env };
    delete env.NODE_OPTIONS;
    delete env.TAMBERLIN_BACKEND;
    for (const [name, text] of Object.entries(PROGRAMS)) {
      fs.writeFileSync(path.join(consumer, name), text);
      const r = spawnSync(process.execPath, [name], { cwd: consumer, encoding: 'utf8', env, timeout: 120_000 });
      assert.equal(r.status, 0, `${name}: status ${r.status}; stderr:\n${r.stderr}`);
      assert.equal(r.stderr, '', `${name} writes nothing to stderr`);
      assert.deepEqual(JSON.parse(r.stdout), {
        names: ['decrypt', 'encrypt', 'to_x25519_priv', 'to_x25519_pub'],
        backend: 'wasm',
        priv: hex(clampedScalar(seedA)),
        pub: hex(montgomeryU(publicB)),
        opened: hex(message),
        binaries: 0,
      }, name);
    }
    // Forcing the native backend where there is none names what it looked for.
    const forced = spawnSync(process.execPath, ['main.cjs'], { cwd: consumer, encoding: 'utf8', env: { ...env, TAMBERLIN_BACKEND: 'native' } });
    assert.notEqual(forced.status, 0);
    assert.match(forced.stderr, /tamberlin: no binary for /);
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});

