'use strict';
// The package inside bundles for Node, made with the pinned esbuild and webpack of the dev
// dependencies: each bundle runs the native addon where it can find a binary (beside it, or in
// the tamberlin package installed where it runs) and otherwise the WebAssembly build, and
// tamberlin/backend says which and why. Bundling happens in child processes; each bundle then
// runs in a fresh node, in its project, alone in an empty folder, and beside a copy of the
// prebuilds.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const { writeManifest } = require('../../scripts/prebuild-manifest.js');

const REPO = path.resolve(__dirname, '..', '..');
const MANIFEST = require('../../package.json');
const BINARY = path.resolve(process.env.TAMBERLIN_TEST_BINARY || path.join(REPO, 'build', 'tamberlin.node'));
const PLATFORM = `${process.platform}-${process.arch}`;
const ESBUILD = path.join(REPO, 'node_modules', 'esbuild');
const WEBPACK = path.join(REPO, 'node_modules', 'webpack');
const skip = (!fs.existsSync(BINARY) && `not built: ${BINARY}`) ||
  (!fs.existsSync(path.join(REPO, 'wasm', 'module.js')) && 'the WebAssembly build is not bundled (scripts/build.sh wasm)') ||
  (![ESBUILD, WEBPACK].every((dir) => fs.existsSync(dir)) && 'esbuild and webpack are not installed (npm ci)') ||
  (process.platform === 'win32' && 'bundled on the Linux leg') ||
  (require('./platform').EMULATED && 'bundled on the Linux leg (esbuild here is the x86-64 build)');

// The application: it reports the backend and a conversion with a known answer (the Montgomery
// u of the Edwards y = 0 is 1), and opens what it sealed.
const SOURCES = {
  esm: `import { encrypt, decrypt, to_x25519_pub } from 'tamberlin';
import backend from 'tamberlin/backend';
const key = new Uint8Array(32).fill(7);
const opened = decrypt(key, key, encrypt(key, key, new Uint8Array([1, 2, 3])));
process.stdout.write(JSON.stringify({ ...backend, one: to_x25519_pub(new Uint8Array(32))[0], opened: [...opened] }));
`,
  cjs: `const { encrypt, decrypt, to_x25519_pub } = require('tamberlin');
const backend = require('tamberlin/backend');
const key = new Uint8Array(32).fill(7);
const opened = decrypt(key, key, encrypt(key, key, new Uint8Array([1, 2, 3])));
process.stdout.write(JSON.stringify({ ...backend, one: to_x25519_pub(new Uint8Array(32))[0], opened: [...opened] }));
`,
};

// Runs a bundler in a child process; the warnings it printed, by their names.
const BUNDLERS = {
  esbuild: (entry, outfile, format, external) => `
    require(${JSON.stringify(ESBUILD)}).build({ entryPoints: [${JSON.stringify(entry)}], outfile: ${JSON.stringify(outfile)},
      bundle: true, platform: 'node', format: ${JSON.stringify(format)}, logLevel: 'silent', external: ${JSON.stringify(external)} })
      .then((r) => process.stdout.write(JSON.stringify(r.warnings.map((w) => w.id || w.text))),
        (e) => { console.error(e.message); process.exit(1); });`,
  webpack: (entry, outfile, format, external) => `
    require(${JSON.stringify(WEBPACK)})({ mode: 'production', target: 'node', entry: ${JSON.stringify(entry)},
      context: ${JSON.stringify(path.dirname(entry))},
      experiments: { outputModule: ${format === 'esm'} }, optimization: { minimize: false },
      externals: ${JSON.stringify(Object.fromEntries(external.map((name) => [name, `${format === 'esm' ? 'module' : 'commonjs'} ${name}`])))},
      output: { path: ${JSON.stringify(path.dirname(outfile))}, filename: ${JSON.stringify(path.basename(outfile))}, module: ${format === 'esm'} } },
      (err, stats) => {
        if (err || stats.hasErrors()) { console.error(err ? err.message : stats.toString('errors-only')); process.exit(1); }
        process.stdout.write(JSON.stringify(stats.toJson({ all: false, warnings: true }).warnings.map((w) => w.message.split('\\n')[0])));
      });`,
};

// A project with the package installed as npm lays it out (its published files; the binary under
// test as its local build) and the application in both module systems.
function project() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlin-bundle-'));
  const pkg = path.join(dir, 'node_modules', 'tamberlin');
  const published = ['package.json', ...MANIFEST.files.filter((entry) => !/^(src|cmake|prebuilds|bin)\/$/.test(entry))];
  for (const entry of published) {
    fs.cpSync(path.join(REPO, entry), path.join(pkg, entry), { recursive: true });
  }
  fs.mkdirSync(path.join(pkg, 'build'));
  fs.copyFileSync(BINARY, path.join(pkg, 'build', 'tamberlin.node'));
  fs.writeFileSync(path.join(dir, 'app.mjs'), SOURCES.esm);
  fs.writeFileSync(path.join(dir, 'app.cjs'), SOURCES.cjs);
  return dir;
}

function bundle(dir, c) {
  const outfile = path.join(dir, 'dist', `${c.bundler}-${c.source}-${c.format}${c.external ? '-external' : ''}.${c.format === 'esm' ? 'mjs' : 'cjs'}`);
  const r = spawnSync(process.execPath, ['-e', BUNDLERS[c.bundler](path.join(dir, `app.${c.source === 'esm' ? 'mjs' : 'cjs'}`), outfile, c.format, c.external ? ['tamberlin'] : [])],
    { cwd: dir, encoding: 'utf8', timeout: 120_000 });
  assert.equal(r.status, 0, `${c.bundler} failed: ${r.stderr}`);
  return { outfile, warnings: JSON.parse(r.stdout) };
}

function run(file, cwd) {
  const env = { ...process.env };
  delete env.TAMBERLIN_BACKEND;
  delete env.NODE_OPTIONS;
  const r = spawnSync(process.execPath, [file], { cwd, env, encoding: 'utf8', timeout: 60_000 });
  assert.equal(r.status, 0, `${path.basename(file)} in ${cwd}: status ${r.status}, signal ${r.signal}\n${r.stderr}`);
  assert.equal(r.stderr, '');
  const seen = JSON.parse(r.stdout);
  assert.deepEqual([seen.one, seen.opened], [1, [1, 2, 3]], 'the functions work');
  return seen;
}

const NO_REQUIRE = /^this bundle has no require to load a binary with/;
const CASES = [
  { bundler: 'esbuild', source: 'esm', format: 'esm', warnings: [] },
  { bundler: 'esbuild', source: 'esm', format: 'cjs', warnings: [] },
  { bundler: 'esbuild', source: 'cjs', format: 'cjs', warnings: [] },
  // A CommonJS require bundled into an ES module has no require to load a binary with.
  { bundler: 'esbuild', source: 'cjs', format: 'esm', warnings: [], wasmOnly: true },
  { bundler: 'esbuild', source: 'esm', format: 'esm', warnings: [], external: true },
  { bundler: 'esbuild', source: 'cjs', format: 'cjs', warnings: [], external: true },
  { bundler: 'webpack', source: 'esm', format: 'cjs', warnings: [] },
  { bundler: 'webpack', source: 'cjs', format: 'cjs', warnings: [] },
  { bundler: 'webpack', source: 'esm', format: 'esm', warnings: [] },
  { bundler: 'webpack', source: 'cjs', format: 'esm', warnings: [] },
];

test('bundles for Node run native where a binary can be found, else WebAssembly, and say why', { skip }, async (t) => {
  const dir = project();
  const installed = path.join(fs.realpathSync(dir), 'node_modules', 'tamberlin', 'build', 'tamberlin.node');
  try {
    for (const c of CASES) {
      // Before Node 19 the only random source is node:crypto, which such a bundle cannot reach.
      const skip = c.wasmOnly && !globalThis.crypto && 'no global crypto here, and no require to reach node:crypto with';
      await t.test(`${c.bundler}: ${c.source} source to a ${c.format} bundle${c.external ? ', tamberlin kept external' : ''}`, { skip }, () => {
        const { outfile, warnings } = bundle(dir, c);
        assert.deepEqual(warnings, c.warnings, 'build warnings');

        const inProject = run(outfile, dir);
        if (c.wasmOnly) {
          assert.equal(inProject.name, 'wasm');
          assert.match(inProject.reason, NO_REQUIRE);
        } else {
          assert.deepEqual([inProject.name, inProject.file, inProject.reason], ['native', installed, 'native binary found'], 'in its project');
        }
        if (c.external) return;

        // Alone, with no package installed anywhere above it.
        const alone = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlin-alone-'));
        try {
          const copy = path.join(alone, path.basename(outfile));
          fs.copyFileSync(outfile, copy);
          const seen = run(copy, alone);
          assert.equal(seen.name, 'wasm', 'alone');
          assert.match(seen.reason, c.wasmOnly ? NO_REQUIRE : new RegExp(`^no native binary for ${PLATFORM} in ${fs.realpathSync(alone)}$`));

          // With the prebuilds copied beside it, as the documentation says.
          fs.mkdirSync(path.join(alone, 'prebuilds', PLATFORM), { recursive: true });
          fs.copyFileSync(BINARY, path.join(alone, 'prebuilds', PLATFORM, 'tamberlin.node'));
          writeManifest(path.join(alone, 'prebuilds'));
          const beside = run(copy, alone);
          if (c.wasmOnly) assert.equal(beside.name, 'wasm');
          else assert.deepEqual([beside.name, beside.file], ['native', path.join(fs.realpathSync(alone), 'prebuilds', PLATFORM, 'tamberlin.node')], 'beside the prebuilds');
        } finally {
          fs.rmSync(alone, { recursive: true, force: true });
        }
      });
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
