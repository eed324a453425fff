'use strict';
// A release as anyone makes it from a fresh clone, in two clones at different paths: `npm start`
// builds everything the checkout runs (the addon and the WebAssembly build), `npm pack` builds
// what the package still lacks and lists it in prebuilds/manifest.json, and the two clones give
// the same bytes for every platform, so anyone can check a published package by rebuilding it.
// Slow (each clone builds four times), hence here rather than in npm test.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const { npmCli, npmEnvironment, tarballFiles, freshClone } = require('../js/packaging');

const PREBUILDS = ['linux-x64', 'linux-arm64', 'win32-x64'];
const WASM = ['wasm/module.js', 'wasm/browser.mjs'];
const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

function npm(args, cwd, scratch) {
  const r = spawnSync(process.execPath, [npmCli(), ...args, '--loglevel=error'],
    { cwd, env: npmEnvironment(scratch), encoding: 'utf8', timeout: 1_800_000, maxBuffer: 64 << 20 });
  assert.equal(r.error, undefined, `npm ${args.join(' ')}: ${r.error}`);
  assert.equal(r.status, 0, `npm ${args.join(' ')} in ${cwd}: status ${r.status}\n${r.stdout.slice(-4000)}\n${r.stderr.slice(-4000)}`);
  return r;
}

// The tarball's files by name: the bytes of each one the release is made of.
function unpack(tarball, scratch) {
  const dir = fs.mkdtempSync(path.join(scratch, 'unpacked-'));
  const r = spawnSync('tar', ['-xzf', tarball, '-C', dir], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  const read = (relative) => fs.readFileSync(path.join(dir, 'package', relative));
  return { files: tarballFiles(tarball), read };
}

function packClone(clone, scratch) {
  const out = fs.mkdtempSync(path.join(scratch, 'pack-'));
  npm(['pack', '--pack-destination', out], clone, scratch);
  const [tarball, ...more] = fs.readdirSync(out);
  assert.deepEqual(more, [], 'one tarball');
  return unpack(path.join(out, tarball), scratch);
}

test('fresh clones: npm start runs both backends, npm pack makes a whole package, and two clones build the same bytes', async (t) => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlin-release-'));
  try {
    // Different depths and names, so that no path of the build machine can hide in the bytes.
    const first = path.join(scratch, 'a');
    const second = path.join(scratch, 'deeper', 'folder', 'second-clone');
    fs.mkdirSync(path.dirname(second), { recursive: true });
    freshClone(first);
    freshClone(second);

    await t.test('npm start builds the WebAssembly build as well as the addon', () => {
      npm(['start'], first, scratch);
      for (const backend of ['native', 'wasm']) {
        const r = spawnSync(process.execPath, ['-e',
          "const t = require('.'); const b = require('./backend.js'); process.stdout.write(b.name + ' ' + t.to_x25519_pub(new Uint8Array(32))[0]);"],
        { cwd: first, env: { ...process.env, TAMBERLIN_BACKEND: backend }, encoding: 'utf8' });
        assert.equal(r.status, 0, `TAMBERLIN_BACKEND=${backend}: ${r.stderr}`);
        assert.equal(r.stdout, `${backend} 1`);
      }
    });

    const packed = [];
    await t.test('npm pack of each clone builds what is missing: three prebuilds, their manifest, the WebAssembly build', () => {
      for (const clone of [first, second]) {
        const pkg = packClone(clone, scratch);
        const needed = [...PREBUILDS.map((p) => `prebuilds/${p}/tamberlin.node`), 'prebuilds/manifest.json', ...WASM];
        assert.deepEqual(needed.filter((f) => !pkg.files.includes(f)), [], `${clone}: missing from the tarball`);
        const manifest = JSON.parse(pkg.read('prebuilds/manifest.json'));
        assert.deepEqual(Object.keys(manifest).sort(), [...PREBUILDS].sort());
        for (const platform of PREBUILDS) {
          const bytes = pkg.read(`prebuilds/${platform}/tamberlin.node`);
          assert.deepEqual(manifest[platform], { size: bytes.length, sha256: sha256(bytes) }, `${platform}: the manifest describes the packed binary`);
        }
        packed.push(pkg);
      }
    });

    await t.test('both clones built the same bytes for every platform and the same WebAssembly build', { skip: packed.length !== 2 && 'not packed' }, () => {
      const [a, b] = packed;
      for (const platform of PREBUILDS) {
        const relative = `prebuilds/${platform}/tamberlin.node`;
        assert.equal(sha256(a.read(relative)), sha256(b.read(relative)), relative);
      }
      assert.deepEqual(JSON.parse(a.read('prebuilds/manifest.json')), JSON.parse(b.read('prebuilds/manifest.json')));
      for (const relative of WASM) assert.equal(sha256(a.read(relative)), sha256(b.read(relative)), relative);
    });
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});
