'use strict';
// Installing without a compiler: the tarball `npm pack` makes of the repository holds the three
// prebuilt binaries and the entry files, installs offline where no compiler can be found, and its
// four functions work through require('tamberlin') and import from 'tamberlin', from the prebuild
// of the running platform. On Linux x86-64 this file packs and installs; node.exe (the Windows leg,
// under wine) cannot run npm, and npm under QEMU would take minutes, so scripts/test-windows.sh and
// scripts/test-arm64.sh install on the Linux side and name the consumer folder in
// TAMBERLIN_TEST_PACKAGE.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const { WINDOWS } = require('./platform');
const { clampedScalar, ed25519PublicKey, hex, montgomeryU, seededBytes } = require('./helpers');
const { REPO, npmCli, npmEnvironment, packRepository, tarballFiles, installOffline, installAs, filesUnder, freshClone } = require('./packaging');

const EXPORTS = ['to_x25519_priv', 'to_x25519_pub', 'encrypt', 'decrypt'];
const PREBUILDS = ['prebuilds/linux-x64/tamberlin.node', 'prebuilds/linux-arm64/tamberlin.node',
  'prebuilds/win32-x64/tamberlin.node'];
const ENTRY_FILES = ['index.js', 'index.mjs', 'index.d.ts', 'package.json', 'README.md', 'LICENSE', 'CHANGELOG.md',
  'SECURITY.md'];
// What only the repository needs: build folders, tests, caches, objects of a build.
const UNWANTED = /^(build[^/]*|test|tests|node_modules|\.cache|\.ci|\.git)\/|\.(o|obj|a|lib|exe|pdb|tgz)$/;

// The files a document of the repository links to, relative to the repository.
function localLinks(doc) {
  const text = fs.readFileSync(path.join(REPO, doc), 'utf8');
  return [...text.matchAll(/\]\(([^)#\s]+)(?:#[^)]*)?\)/g)].map((m) => m[1]).filter((l) => !/^[a-z]+:/.test(l))
    .map((l) => path.posix.normalize(path.posix.join(path.posix.dirname(doc), l)));
}

// The package's files, as a tarball or an installed folder lists them, with the prebuilds it must hold.
function checkPackageFiles(files, prebuilds) {
  const required = [...prebuilds, ...ENTRY_FILES];
  assert.deepEqual(required.filter((f) => !files.includes(f)), [], `missing; the package has:\n${files.join('\n')}`);
  assert.deepEqual(files.filter((f) => UNWANTED.test(f)), [], 'files only the repository needs');
  // A binary anywhere else would be a stray build output, or one the loader might take instead.
  assert.deepEqual(files.filter((f) => f.endsWith('.node') && !PREBUILDS.includes(f)), []);
  // What the packaged documents link to is in the package too.
  const broken = files.filter((f) => f.endsWith('.md')).flatMap((doc) => localLinks(doc)
    .filter((target) => !files.includes(target)).map((target) => `${doc} -> ${target}`));
  assert.deepEqual(broken, [], 'links to files the package lacks');
}

// The consumer's programs: the same calls, once through require and once through import.
const EXERCISE = `'use strict';
const bytes = (h) => Buffer.from(h, 'hex');
const hex = (b) => Buffer.from(b).toString('hex');
module.exports = (names, t, input, cache) => {
  const sealed = t.encrypt(bytes(input.seedA), bytes(input.publicB), bytes(input.message));
  return JSON.stringify({
    names,
    priv: hex(t.to_x25519_priv(bytes(input.seedA))),
    pub: hex(t.to_x25519_pub(bytes(input.publicB))),
    sealed: hex(sealed),
    opened: hex(t.decrypt(bytes(input.seedB), bytes(input.publicA), sealed)),
    binaries: Object.keys(cache).filter((f) => f.endsWith('.node')),
  });
};
`;

const CONSUMER_CJS = `'use strict';
const t = require('tamberlin');
const exercise = require('./exercise.cjs');
process.stdout.write(exercise(Object.keys(t), t, require('./input.json'), require.cache));
`;

const CONSUMER_MJS = `
import { to_x25519_priv, to_x25519_pub, encrypt, decrypt } from 'tamberlin';
import * as namespace from 'tamberlin';
import { createRequire } from 'node:module';
const require = createRequire(import.meta.url);
const exercise = require('./exercise.cjs');
const names = Object.keys(namespace).filter((n) => n !== 'default');
process.stdout.write(exercise(names, { to_x25519_priv, to_x25519_pub, encrypt, decrypt }, require('./input.json'), require.cache));
`;

const X25519_PKCS8_PREFIX = Buffer.from('302e020100300506032b656e04220420', 'hex');
const X25519_SPKI_PREFIX = Buffer.from('302a300506032b656e032100', 'hex');

// A's message key for B from the reference conversions and Node's own X25519.
function referenceMessageKey(seed, peerPublic) {
  const privateKey = crypto.createPrivateKey({
    key: Buffer.concat([X25519_PKCS8_PREFIX, clampedScalar(seed)]), format: 'der', type: 'pkcs8',
  });
  const publicKey = crypto.createPublicKey({
    key: Buffer.concat([X25519_SPKI_PREFIX, montgomeryU(peerPublic)]), format: 'der', type: 'spki',
  });
  return crypto.diffieHellman({ privateKey, publicKey });
}

function openWithNode(key, sealed) {
  const decipher = crypto.createDecipheriv('aes-256-gcm', key, sealed.subarray(0, 12));
  decipher.setAuthTag(sealed.subarray(sealed.length - 16));
  return Buffer.concat([decipher.update(sealed.subarray(12, sealed.length - 16)), decipher.final()]);
}

// Runs both programs in the consumer folder with this node and checks what they report.
function checkConsumers(dir) {
  const random = seededBytes('package');
  const seedA = random(32), seedB = random(32), message = random(61);
  const publicA = ed25519PublicKey(seedA), publicB = ed25519PublicKey(seedB);
  const input = { seedA: hex(seedA), seedB: hex(seedB), publicA: hex(publicA), publicB: hex(publicB), message: hex(message) };
  const programs = { 'exercise.cjs': EXERCISE, 'consumer.cjs': CONSUMER_CJS, 'consumer.mjs': CONSUMER_MJS, 'input.json': JSON.stringify(input) };
  for (const [name, text] of Object.entries(programs)) fs.writeFileSync(path.join(dir, name), text);
  const prebuild = path.join('node_modules', 'tamberlin', 'prebuilds', `${process.platform}-${process.arch}`, 'tamberlin.node');
  const env = { ...process.env };
  delete env.NODE_OPTIONS;
  // A module namespace lists its names sorted.
  const expectedNames = { 'consumer.cjs': EXPORTS, 'consumer.mjs': [...EXPORTS].sort() };
  for (const program of ['consumer.cjs', 'consumer.mjs']) {
    const r = spawnSync(process.execPath, [program], { cwd: dir, encoding: 'utf8', env, timeout: 120_000 });
    assert.equal(r.error, undefined, `${program} did not run: ${r.error}`);
    assert.equal(r.status, 0, `${program}: status ${r.status}, signal ${r.signal}; stderr:\n${r.stderr}`);
    const seen = JSON.parse(r.stdout);
    assert.deepEqual(seen.names, expectedNames[program], `${program}: exports`);
    assert.deepEqual(seen.binaries.map((f) => path.relative(fs.realpathSync(dir), f)), [prebuild], `${program}: the binary loaded`);
    assert.equal(seen.priv, hex(clampedScalar(seedA)), `${program}: to_x25519_priv`);
    assert.equal(seen.pub, hex(montgomeryU(publicB)), `${program}: to_x25519_pub`);
    const sealed = Buffer.from(seen.sealed, 'hex');
    assert.equal(sealed.length, message.length + 28, `${program}: sealed length`);
    assert.equal(hex(openWithNode(referenceMessageKey(seedA, publicB), sealed)), hex(message), `${program}: encrypt`);
    assert.equal(seen.opened, hex(message), `${program}: decrypt`);
  }
}

// Windows keeps a loaded DLL's file locked while a process holds it; a folder it cannot remove
// yet stays behind.
function removeFolder(dir) {
  try {
    fs.rmSync(dir, { recursive: true, force: true });
  } catch (e) {
    if (!(WINDOWS && e.code === 'EPERM')) throw e;
  }
}

const missingPrebuilds = PREBUILDS.every((f) => !fs.existsSync(path.join(REPO, f))) && 'no prebuilds: run npm run build:prebuilds first';
const installedFolder = process.env.TAMBERLIN_TEST_PACKAGE;

test('packed and installed offline with no compiler on PATH: require and import work from the prebuild',
  { skip: (installedFolder && 'installed on the Linux side; the installed folder is checked below') ||
      (WINDOWS && 'npm runs on the Linux side; the Windows leg checks the installed folder') || missingPrebuilds }, (t) => {
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlin-package-'));
    try {
      const tarball = packRepository(scratch);
      const files = tarballFiles(tarball);
      t.diagnostic(`${path.basename(tarball)}: ${files.length} files`);
      checkPackageFiles(files, PREBUILDS);
      const consumer = path.join(scratch, 'consumer');
      installOffline(tarball, consumer, scratch);
      const installed = filesUnder(path.join(consumer, 'node_modules', 'tamberlin'));
      assert.deepEqual([...installed].sort(), [...files].sort(), 'the installed folder is the tarball');
      checkConsumers(consumer);
    } finally {
      removeFolder(scratch);
    }
  });

test('the package installed on the Linux side loads this platform\'s prebuild through require and import',
  { skip: !installedFolder && 'TAMBERLIN_TEST_PACKAGE names no installed folder (scripts/test-windows.sh and scripts/test-arm64.sh set it)' }, () => {
    // The other prebuilds are their own legs' to check.
    checkPackageFiles(filesUnder(path.join(installedFolder, 'node_modules', 'tamberlin')),
      [`prebuilds/${process.platform}-${process.arch}/tamberlin.node`]);
    checkConsumers(installedFolder);
  });

test('npm installs the package on platforms without a prebuilt binary, where the WebAssembly build serves',
  { skip: (WINDOWS && 'npm runs on the Linux side') || (installedFolder && 'npm runs on the Linux side, whose leg checks this') }, (t) => {
    const pkg = require('../../package.json');
    // An os or cpu list would turn those platforms away before the fallback could run.
    assert.deepEqual([pkg.os, pkg.cpu], [undefined, undefined]);
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlin-platform-'));
    try {
      const tarball = packRepository(scratch);
      // (npm told it runs on win32 takes POSIX paths for Windows ones, so no Windows platform is tried.)
      for (const [platform, arch] of [['darwin', 'arm64'], ['darwin', 'x64'], ['freebsd', 'x64'], ['linux', 'riscv64']]) {
        const consumer = path.join(scratch, `consumer-${platform}-${arch}`);
        const r = installAs(tarball, consumer, scratch, platform, arch);
        t.diagnostic(`${platform}-${arch}: status ${r.status}`);
        assert.equal(r.status, 0, `npm did not install it on ${platform}-${arch}:\n${r.stdout}${r.stderr}`);
        assert.doesNotMatch(r.stderr, /EBADPLATFORM/);
        assert.ok(fs.existsSync(path.join(consumer, 'node_modules', 'tamberlin', 'wasm')), 'the WebAssembly build is installed');
      }
    } finally {
      removeFolder(scratch);
    }
  });

// A fresh clone has none of the builds a package needs. Where they cannot be made (here: a cmake
// that fails, first on PATH), npm pack must refuse in one line rather than pack a package that
// installs and then fails in require; test/faults/release.test.js packs clones that can build.
test('npm pack of a fresh clone that cannot build what is missing is refused in one line',
  { skip: (WINDOWS && 'npm runs on the Linux side') || (installedFolder && 'npm runs on the Linux side, whose leg checks this') }, () => {
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlin-clone-'));
    try {
      const clone = path.join(scratch, 'clone');
      freshClone(clone);
      const tools = path.join(scratch, 'tools');
      fs.mkdirSync(tools);
      fs.writeFileSync(path.join(tools, 'cmake'), '#!/bin/sh\necho "cmake: not available" >&2\nexit 1\n', { mode: 0o755 });
      const out = path.join(scratch, 'out');
      fs.mkdirSync(out);
      const env = npmEnvironment(scratch, { PATH: `${tools}${path.delimiter}${process.env.PATH}` });
      const r = spawnSync(process.execPath, [npmCli(), 'pack', '--pack-destination', out, '--loglevel=error'],
        { cwd: clone, env, encoding: 'utf8', timeout: 300_000 });
      assert.notEqual(r.status, 0, `packed anyway:\n${r.stdout}`);
      assert.deepEqual(fs.readdirSync(out), [], 'no tarball');
      const ours = r.stderr.split('\n').filter((l) => l.startsWith('tamberlin:'));
      assert.deepEqual(ours, [`tamberlin: not packed: wasm linux arm64 windows missing and not buildable here; see ${path.join(fs.realpathSync(clone), '.cache', 'prepack.log')}`], r.stderr);
    } finally {
      fs.rmSync(scratch, { recursive: true, force: true });
    }
  });
