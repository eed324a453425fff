'use strict';
// The package loader: the prebuilt binary for the running platform first, then a local build,
// then the WebAssembly build; TAMBERLIN_BACKEND forces one.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const BINARY = path.resolve(process.env.TAMBERLIN_TEST_BINARY || path.join(__dirname, '../../build/tamberlin.node'));
const REPO = path.join(__dirname, '../..');
const LOADER_FILES = ['index.js', 'loader.js', 'loader.mjs', 'binary-check.js', 'settings.js', 'backend.js', 'wasm/index.js', 'wasm/engine.js', 'wasm/core.js', 'wasm/module.js'];
const { writeManifest } = require('../../scripts/prebuild-manifest.js');
const skip = !fs.existsSync(BINARY) && `not built: ${BINARY}`;
const skipWasm = !fs.existsSync(path.join(REPO, 'wasm/module.js')) && 'the WebAssembly build is not bundled (scripts/build.sh wasm)';

// A package folder holding only the loader, the WebAssembly build and the given binaries.
function packageWith(binaries) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlin-loader-'));
  for (const relative of LOADER_FILES) {
    if (!fs.existsSync(path.join(REPO, relative))) continue;
    fs.mkdirSync(path.dirname(path.join(dir, relative)), { recursive: true });
    fs.copyFileSync(path.join(REPO, relative), path.join(dir, relative));
  }
  for (const relative of binaries) {
    fs.mkdirSync(path.dirname(path.join(dir, relative)), { recursive: true });
    fs.copyFileSync(BINARY, path.join(dir, relative));
  }
  // As build:prebuilds leaves them: described in the manifest the loader checks them against.
  if (binaries.some((relative) => relative.startsWith('prebuilds/'))) writeManifest(path.join(dir, 'prebuilds'));
  return dir;
}

const platformDir = `prebuilds/${process.platform}-${process.arch}`;

// Windows keeps a loaded DLL's file locked until the process ends; the folder stays behind there.
function removeFolder(dir) {
  try {
    fs.rmSync(dir, { recursive: true, force: true });
  } catch (e) {
    if (!(process.platform === 'win32' && e.code === 'EPERM')) throw e;
  }
}

test('takes the prebuilt binary of the running platform, then the local build', { skip }, () => {
  for (const layout of [[`${platformDir}/tamberlin.node`], ['build/tamberlin.node']]) {
    const dir = packageWith(layout);
    try {
      const t = require(dir);
      assert.deepStrictEqual(Object.keys(t), ['to_x25519_priv', 'to_x25519_pub', 'encrypt', 'decrypt']);
      assert.strictEqual(t.to_x25519_pub(new Uint8Array(32))[0], 1);
      assert.ok(Object.keys(require.cache).some((f) => f === path.join(dir, ...layout[0].split('/'))),
        `loaded ${layout[0]}`);
    } finally {
      removeFolder(dir);
    }
  }
});

test('prefers the prebuilt binary when both exist, and ignores other platforms', { skip }, () => {
  const other = process.platform === 'win32' ? 'prebuilds/linux-x64/tamberlin.node' : 'prebuilds/win32-x64/tamberlin.node';
  const dir = packageWith([`${platformDir}/tamberlin.node`, 'build/tamberlin.node']);
  fs.mkdirSync(path.join(dir, path.dirname(other)), { recursive: true });
  fs.writeFileSync(path.join(dir, other), 'not a binary');
  try {
    require(dir);
    const loaded = Object.keys(require.cache).filter((f) => f.startsWith(dir) && f.endsWith('.node'));
    assert.deepStrictEqual(loaded, [path.join(dir, ...platformDir.split('/'), 'tamberlin.node')]);
  } finally {
    removeFolder(dir);
  }
});

// Loads the package in dir with TAMBERLIN_BACKEND set to forced (undefined: unset).
function load(dir, forced) {
  const saved = process.env.TAMBERLIN_BACKEND;
  if (forced === undefined) delete process.env.TAMBERLIN_BACKEND;
  else process.env.TAMBERLIN_BACKEND = forced;
  try {
    return { functions: require(dir), backend: require(path.join(dir, 'backend.js')) };
  } finally {
    if (saved === undefined) delete process.env.TAMBERLIN_BACKEND;
    else process.env.TAMBERLIN_BACKEND = saved;
  }
}

const EXPORTS = ['to_x25519_priv', 'to_x25519_pub', 'encrypt', 'decrypt'];

test('without a binary, or with one that does not load, the WebAssembly build runs', { skip: skipWasm }, async (t) => {
  const layouts = {
    'no binary': [[], true, /^no native binary for /],
    'a prebuild that is no binary': [[`${platformDir}/tamberlin.node`], true, /^the native binary .* did not load: /],
    'a prebuild without a manifest': [[`${platformDir}/tamberlin.node`], false,
      /^the prebuilt binary .* cannot be checked: .*manifest\.json is missing$/],
  };
  for (const [label, [binaries, listed, reason]] of Object.entries(layouts)) {
    await t.test(label, () => {
      const dir = packageWith([]);
      for (const relative of binaries) {
        fs.mkdirSync(path.dirname(path.join(dir, relative)), { recursive: true });
        fs.writeFileSync(path.join(dir, relative), 'not a binary');
      }
      if (binaries.length && listed) writeManifest(path.join(dir, 'prebuilds'));
      try {
        const { functions, backend } = load(dir);
        assert.deepStrictEqual(Object.keys(functions), EXPORTS);
        assert.strictEqual(functions.to_x25519_pub(new Uint8Array(32))[0], 1);
        assert.strictEqual(backend.name, 'wasm');
        assert.strictEqual(backend.file, null);
        assert.match(backend.reason, reason);
        assert.deepStrictEqual(Object.keys(require.cache).filter((f) => f.startsWith(dir) && f.endsWith('.node')), []);
      } finally {
        removeFolder(dir);
      }
    });
  }
});

test('TAMBERLIN_BACKEND=wasm takes the WebAssembly build even beside a binary', { skip: skip || skipWasm }, () => {
  const dir = packageWith([`${platformDir}/tamberlin.node`]);
  try {
    const { functions, backend } = load(dir, 'wasm');
    assert.deepStrictEqual([backend.name, backend.reason], ['wasm', 'TAMBERLIN_BACKEND=wasm']);
    assert.strictEqual(functions.to_x25519_pub(new Uint8Array(32))[0], 1);
    assert.deepStrictEqual(Object.keys(require.cache).filter((f) => f.startsWith(dir) && f.endsWith('.node')), []);
  } finally {
    removeFolder(dir);
  }
});

test('TAMBERLIN_BACKEND=native with a binary that does not load passes its error on', () => {
  const dir = packageWith([]);
  fs.mkdirSync(path.join(dir, platformDir), { recursive: true });
  fs.writeFileSync(path.join(dir, platformDir, 'tamberlin.node'), 'not a binary');
  writeManifest(path.join(dir, 'prebuilds'));
  try {
    assert.throws(() => load(dir, 'native'), (e) => !/no binary for/.test(e.message));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// Each setting refuses a value it does not know, whichever entry reads it first, rather than
// going on with another choice than the one asked for.
test('an unknown value of a setting is refused by name', { skip: skipWasm }, async (t) => {
  const CASES = [
    { entry: '.', env: { TAMBERLIN_BACKEND: 'wasm32' }, message: 'tamberlin: TAMBERLIN_BACKEND is "wasm32"; it may be native or wasm' },
    { entry: '.', env: { TAMBERLIN_BACKEND: 'wasm', TAMBERLIN_WASM_BUILD: 'bogus' }, message: 'tamberlin: TAMBERLIN_WASM_BUILD is "bogus"; it may be scalar' },
    { entry: '.', env: { TAMBERLIN_WASM_BUILD: 'SCALAR' }, message: 'tamberlin: TAMBERLIN_WASM_BUILD is "SCALAR"; it may be scalar' },
    { entry: './wasm/index.js', env: { TAMBERLIN_WASM_BUILD: 'simd128' }, message: 'tamberlin: TAMBERLIN_WASM_BUILD is "simd128"; it may be scalar' },
  ];
  for (const c of CASES) {
    await t.test(`${c.entry} with ${JSON.stringify(c.env)}`, () => {
      const dir = packageWith([]);
      const env = { ...process.env };
      delete env.TAMBERLIN_BACKEND;
      delete env.TAMBERLIN_WASM_BUILD;
      const r = spawnSync(process.execPath, ['-e', `require(${JSON.stringify(c.entry)})`], { cwd: dir, env: { ...env, ...c.env }, encoding: 'utf8' });
      try {
        assert.equal(r.status, 1, r.stderr);
        assert.deepEqual(r.stderr.split(/\r?\n/).filter((l) => l.startsWith('Error')), [`Error: ${c.message}`]);
      } finally {
        fs.rmSync(dir, { recursive: true, force: true });
      }
    });
  }
});

// A package folder with the loader and package.json but no binary for this platform.
function packageWithout(extra = []) {
  const dir = packageWith([]);
  fs.copyFileSync(path.join(REPO, 'package.json'), path.join(dir, 'package.json'));
  for (const relative of extra) {
    fs.mkdirSync(path.dirname(path.join(dir, relative)), { recursive: true });
    fs.writeFileSync(path.join(dir, relative), 'not used');
  }
  return dir;
}

test('TAMBERLIN_BACKEND=native without a binary names the platform, where it looked, and the commands that build one there', async (t) => {
  const platform = `${process.platform}-${process.arch}`;
  const headers = require('../../package.json').devDependencies['node-api-headers'];
  const other = process.platform === 'win32' ? 'linux-x64' : 'win32-x64';
  const CASES = [
    { name: 'an installed package: the pinned headers are fetched', extra: [`prebuilds/${other}/tamberlin.node`], prebuilt: other,
      recipe: [`  npm pack node-api-headers@${headers} && tar -xzf node-api-headers-*.tgz`,
        '  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTAMBERLIN_TESTS=OFF -DNAPI_HEADERS_DIR=package/include'] },
    { name: 'a clone after npm ci: its headers serve', extra: ['node_modules/node-api-headers/include/node_api.h'], prebuilt: 'none',
      recipe: ['  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTAMBERLIN_TESTS=OFF'] },
  ];
  for (const c of CASES) {
    await t.test(c.name, () => {
      const dir = packageWithout(c.extra);
      try {
        assert.throws(() => load(dir, 'native'), (e) => {
          assert.equal(e.code, 'TAMBERLIN_NO_BINARY');
          assert.deepEqual(e.message.split('\n'), [
            `tamberlin: no binary for ${platform} (Node ${process.versions.node}) in this package (prebuilt: ${c.prebuilt}), and no local build. Looked in:`,
            `  ${path.join(dir, 'prebuilds', platform, 'tamberlin.node')}`,
            `  ${path.join(dir, 'build', 'tamberlin.node')}`,
            'Build one in the package folder (CMake 3.20 or later and a C++20 compiler: g++ 12, clang 14 or newer):',
            `  cd "${dir}"`,
            ...c.recipe,
            '  cmake --build build --target tamberlin',
          ]);
          return true;
        });
      } finally {
        fs.rmSync(dir, { recursive: true, force: true });
      }
    });
  }
});

// A binary cut short maps pages past its end, and touching them kills the process with SIGBUS
// inside require, before any fallback could run; so each case runs in a child of its own.
test('a binary cut short is refused before it is loaded: the WebAssembly build runs, or a forced native load throws', { skip: skip || skipWasm }, async (t) => {
  const full = fs.statSync(BINARY).size;
  const CASES = [];
  for (const cut of [100_000, 300_000, full - 1]) {
    CASES.push({ layout: `${platformDir}/tamberlin.node`, cut, refused: /^the prebuilt binary .* does not match prebuilds\/manifest\.json: it is \d+ bytes, the manifest says \d+$/ });
    CASES.push({ layout: 'build/tamberlin.node', cut, refused: /^the local binary .* is cut short: its headers reach byte \d+, the file has \d+$/ });
  }
  // Whole but altered: only the digest tells.
  CASES.push({ layout: `${platformDir}/tamberlin.node`, cut: full, flip: 4096, refused: /^the prebuilt binary .* does not match prebuilds\/manifest\.json: its SHA-256 is [0-9a-f]{64}, the manifest says [0-9a-f]{64}$/ });
  const probe = `const b = require('./backend.js'); const t = require('.');` +
    `process.stdout.write(JSON.stringify({ name: b.name, reason: b.reason, pub: t.to_x25519_pub(new Uint8Array(32))[0] }));`;
  for (const c of CASES) {
    await t.test(c.flip ? `${c.layout} with byte ${c.flip} changed` : `${c.layout} cut to ${c.cut} of ${full} bytes`, () => {
      const dir = packageWith([c.layout]);
      try {
        // The manifest describes the whole binary, as build:prebuilds wrote it.
        if (c.layout.startsWith('prebuilds/')) writeManifest(path.join(dir, 'prebuilds'));
        fs.truncateSync(path.join(dir, c.layout), c.cut);
        if (c.flip) {
          const bytes = fs.readFileSync(path.join(dir, c.layout));
          bytes[c.flip] ^= 1;
          fs.writeFileSync(path.join(dir, c.layout), bytes);
        }
        for (const forced of [undefined, 'native']) {
          const env = { ...process.env };
          delete env.TAMBERLIN_BACKEND;
          if (forced) env.TAMBERLIN_BACKEND = forced;
          const r = spawnSync(process.execPath, ['-e', probe], { cwd: dir, env, encoding: 'utf8', timeout: 60_000 });
          assert.equal(r.signal, null, `TAMBERLIN_BACKEND=${forced}: killed by ${r.signal}`);
          if (forced) {
            assert.equal(r.status, 1, `forced native: status ${r.status}; stdout ${r.stdout}`);
            const thrown = r.stderr.split(/\r?\n/).filter((l) => /^Error: /.test(l));
            assert.equal(thrown.length, 1, r.stderr);
            assert.match(thrown[0], /^Error: tamberlin: TAMBERLIN_BACKEND=native, but no native binary here can be loaded: /);
            assert.match(r.stderr, new RegExp(c.refused.source.slice(1, -1)));
          } else {
            assert.equal(r.status, 0, r.stderr);
            const seen = JSON.parse(r.stdout);
            assert.deepEqual([seen.name, seen.pub], ['wasm', 1]);
            assert.match(seen.reason, c.refused);
          }
        }
      } finally {
        removeFolder(dir);
      }
    });
  }
});

// The header check reads ELF and PE alike, whichever platform runs it: every binary this package
// builds, whole and cut at points inside and after its section table.
test('the header check finds every built binary whole and each cut one short', async (t) => {
  const { truncation } = require('../../binary-check.js');
  const builds = ['build/tamberlin.node', 'build-win/tamberlin.node', 'build-arm64/tamberlin.node'];
  for (const relative of builds) {
    const file = path.join(REPO, relative);
    await t.test(relative, { skip: !fs.existsSync(file) && `not built: ${relative}` }, () => {
      const bytes = fs.readFileSync(file);
      assert.equal(truncation(bytes), null);
      for (const cut of [0x40, 0x200, 100_000, bytes.length >> 1, bytes.length - 1]) {
        assert.match(truncation(bytes.subarray(0, cut)) || '', /^it is cut short: its headers reach byte \d+, the file has \d+$/, `cut to ${cut}`);
      }
    });
  }
});
