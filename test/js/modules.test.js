'use strict';
// The package as its users load it: by name, from CommonJS and from ES modules, on the main thread
// and in worker threads; and its TypeScript declarations, checked against an example of use.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const addon = require('./addon');
const { packRepository } = require('./packaging');
const { WINDOWS, EMULATED } = require('./platform');
const { clampedScalar, ed25519PublicKey, hex, montgomeryU, seededBytes } = require('./helpers');

const REPO = path.resolve(__dirname, '..', '..');
const MANIFEST = JSON.parse(fs.readFileSync(path.join(REPO, 'package.json'), 'utf8'));
const BINARY = path.resolve(process.env.TAMBERLIN_TEST_BINARY || path.join(REPO, 'build', 'tamberlin.node'));
const skipUnbuilt = !fs.existsSync(BINARY) && `not built: ${BINARY}`;

const EXPORTS = ['to_x25519_priv', 'to_x25519_pub', 'encrypt', 'decrypt'];
const FUNCTION_NAMES = EXPORTS.map((name) => `tamberlin::${name}_js`);
// A module namespace lists its names sorted, the default export among them.
const NAMESPACE_KEYS = [...EXPORTS, 'default'].sort();

// The package files that the entry points name: "main", "types" and every target of "exports".
function entryFiles() {
  const targets = [MANIFEST.main, MANIFEST.types];
  const walk = (value) => {
    if (typeof value === 'string') targets.push(value);
    else for (const inner of Object.values(value)) walk(inner);
  };
  walk(MANIFEST.exports);
  return [...new Set(targets.map((target) => path.posix.normalize(target)))];
}

test('package: every file an entry point names exists and is published', () => {
  // npm publishes package.json whatever "files" says.
  const published = ['package.json', ...MANIFEST.files.map((entry) => path.posix.normalize(entry))];
  const files = entryFiles();
  assert.ok(files.includes('index.mjs') && files.includes('index.js') && files.includes('index.d.ts'), files.join(', '));
  for (const file of files) {
    assert.ok(fs.existsSync(path.join(REPO, file)), `${file} is missing`);
    assert.ok(published.some((entry) => entry === file || (entry.endsWith('/') && file.startsWith(entry))),
      `${file} is not in "files", so it would not be published`);
  }
});

// What each thread of a consumer reports: the exports it sees, the conversions, a message sealed
// from A to B, and the opening (as B) of a message sealed by another thread.
const EXERCISE_CJS = `'use strict';
const bytes = (h) => Buffer.from(h, 'hex');
const hex = (b) => Buffer.from(b).toString('hex');
exports.report = (t, input) => {
  const names = Object.getOwnPropertyNames(t);
  return {
    names,
    functionNames: names.map((n) => t[n].name),
    priv: hex(t.to_x25519_priv(bytes(input.seedA))),
    pub: hex(t.to_x25519_pub(bytes(input.publicB))),
    sealed: hex(t.encrypt(bytes(input.seedA), bytes(input.publicB), bytes(input.message))),
  };
};
exports.open = (t, input, sealed) => hex(t.decrypt(bytes(input.seedB), bytes(input.publicA), bytes(sealed)));
`;

// CommonJS: the first load of the process happens in a worker that has ended before the main
// thread loads the package; the main thread then also imports it, and a second worker follows.
const CONSUMER_CJS = `'use strict';
const fs = require('fs');
const path = require('path');
const { Worker } = require('worker_threads');
const { report, open } = require('./exercise.cjs');
const input = JSON.parse(fs.readFileSync(path.join(__dirname, 'input.json'), 'utf8'));

function runWorker(file, workerData) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(path.join(__dirname, file), { workerData });
    let seen;
    worker.on('message', (m) => { seen = m; });
    worker.on('error', reject);
    worker.on('exit', (code) => (code === 0 ? resolve(seen) : reject(new Error('worker exit ' + code))));
  });
}

(async () => {
  const first = await runWorker('worker.cjs', { input, sealed: input.sealed });
  const t = require('tamberlin');
  const namespace = await import('tamberlin');
  const main = report(t, input);
  main.opened = open(t, input, first.sealed);
  const second = await runWorker('worker.cjs', { input, sealed: main.sealed });
  const identity = {
    defaultIsRequired: namespace.default === t,
    namedDiffering: Object.keys(t).filter((n) => namespace[n] !== t[n]),
    namespaceKeys: Object.keys(namespace),
  };
  process.stdout.write(JSON.stringify({ main, workers: [first, second], identity }));
})().catch((e) => { console.error(e); process.exitCode = 1; });
`;

const WORKER_CJS = `'use strict';
const { parentPort, workerData } = require('worker_threads');
const { report, open } = require('./exercise.cjs');
const t = require('tamberlin');
const seen = report(t, workerData.input);
seen.opened = open(t, workerData.input, workerData.sealed);
parentPort.postMessage(seen);
`;

// ES modules: the default, named and namespace imports next to require() of the same name; a
// worker loads the package while the main thread holds it, and each opens the other's message.
const CONSUMER_MJS = `
import tamberlin, * as namespace from 'tamberlin';
import { to_x25519_priv, to_x25519_pub, encrypt, decrypt } from 'tamberlin';
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { Worker } from 'node:worker_threads';
import { report, open } from './exercise.cjs';

const required = createRequire(import.meta.url)('tamberlin');
const input = JSON.parse(readFileSync(new URL('./input.json', import.meta.url), 'utf8'));
const named = { to_x25519_priv, to_x25519_pub, encrypt, decrypt };

const main = report(tamberlin, input);
const worker = await new Promise((resolve, reject) => {
  const w = new Worker(new URL('./worker.mjs', import.meta.url), { workerData: { input, sealed: main.sealed } });
  let seen;
  w.on('message', (m) => { seen = m; });
  w.on('error', reject);
  w.on('exit', (code) => (code === 0 ? resolve(seen) : reject(new Error('worker exit ' + code))));
});
main.opened = open(tamberlin, input, worker.sealed);
const identity = {
  defaultIsRequired: tamberlin === required && namespace.default === required,
  namedDiffering: Object.keys(named).filter((n) => named[n] !== required[n] || namespace[n] !== required[n]),
  namespaceKeys: Object.keys(namespace),
};
process.stdout.write(JSON.stringify({ main, workers: [worker], identity }));
`;

const WORKER_MJS = `
import { parentPort, workerData } from 'node:worker_threads';
import { createRequire } from 'node:module';
import tamberlin, { encrypt } from 'tamberlin';
import { report, open } from './exercise.cjs';

const required = createRequire(import.meta.url)('tamberlin');
const seen = report(tamberlin, workerData.input);
seen.opened = open(tamberlin, workerData.input, workerData.sealed);
seen.sameAsRequired = tamberlin === required && encrypt === required.encrypt;
parentPort.postMessage(seen);
`;

// Windows keeps a loaded DLL's file locked while a process holds it; a folder it cannot remove
// yet stays behind.
function removeFolder(dir) {
  try {
    fs.rmSync(dir, { recursive: true, force: true });
  } catch (e) {
    if (!(WINDOWS && e.code === 'EPERM')) throw e;
  }
}

// A consumer folder: the package installed under node_modules/tamberlin (its entry files and the
// binary under test as its local build), the consumer's programs, and their input.
function consumerFolder(input) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlin-modules-'));
  const pkg = path.join(dir, 'node_modules', 'tamberlin');
  fs.mkdirSync(path.join(pkg, 'build'), { recursive: true });
  // The entry points and the plain files they load (the loader beside index.js).
  const plainFiles = MANIFEST.files.filter((entry) => !entry.endsWith('/'));
  for (const file of new Set(['package.json', ...plainFiles, ...entryFiles()])) {
    fs.mkdirSync(path.dirname(path.join(pkg, file)), { recursive: true });
    fs.copyFileSync(path.join(REPO, file), path.join(pkg, file));
  }
  fs.copyFileSync(BINARY, path.join(pkg, 'build', 'tamberlin.node'));
  const programs = {
    'exercise.cjs': EXERCISE_CJS,
    'consumer.cjs': CONSUMER_CJS,
    'worker.cjs': WORKER_CJS,
    'consumer.mjs': CONSUMER_MJS,
    'worker.mjs': WORKER_MJS,
    'input.json': JSON.stringify(input),
  };
  for (const [name, text] of Object.entries(programs)) fs.writeFileSync(path.join(dir, name), text);
  return dir;
}

function keyMaterial() {
  const random = seededBytes('modules');
  const seedA = random(32), seedB = random(32);
  const publicA = ed25519PublicKey(seedA), publicB = ed25519PublicKey(seedB);
  const message = random(77);
  // Sealed by the test's own process, for the thread that loads the package first.
  const sealed = addon.encrypt(seedA, publicB, message);
  return {
    input: {
      seedA: hex(seedA), seedB: hex(seedB), publicA: hex(publicA), publicB: hex(publicB),
      message: hex(message), sealed: hex(sealed),
    },
    seedA, seedB, publicA, publicB, message,
  };
}

function runConsumer(dir, program) {
  const env = { ...process.env };
  delete env.NODE_OPTIONS;
  const child = spawnSync(process.execPath, [program], { cwd: dir, encoding: 'utf8', env, timeout: 120_000 });
  assert.equal(child.error, undefined, `${program} did not run: ${child.error}`);
  assert.equal(child.stderr, '', `${program} wrote to stderr`);
  assert.equal(child.status, 0, `${program} ended with status ${child.status}, signal ${child.signal}`);
  return JSON.parse(child.stdout);
}

// One thread's report: the four functions, conversions matching the reference, a message that
// the addon of this process opens as B, and the message of another thread opened.
function checkThread(seen, keys, label) {
  assert.deepEqual(seen.names, EXPORTS, `${label}: exports`);
  assert.deepEqual(seen.functionNames, FUNCTION_NAMES, `${label}: function names`);
  assert.equal(seen.priv, hex(clampedScalar(keys.seedA)), `${label}: to_x25519_priv`);
  assert.equal(seen.pub, hex(montgomeryU(keys.publicB)), `${label}: to_x25519_pub`);
  const sealed = Buffer.from(seen.sealed, 'hex');
  assert.equal(sealed.length, keys.message.length + 28, `${label}: sealed length`);
  assert.equal(hex(addon.decrypt(keys.seedB, keys.publicA, sealed)), hex(keys.message), `${label}: sealed message opens`);
  assert.equal(seen.opened, hex(keys.message), `${label}: opened the other thread's message`);
}

const CONSUMERS = [
  ['consumer.cjs', 2, 'CommonJS: require and import() give the same functions; workers before and after the main thread'],
  ['consumer.mjs', 1, 'ES module: default, named and namespace imports are the functions require gives; a worker alongside'],
];

for (const [program, workerCount, title] of CONSUMERS) {
  test(`modules: ${title}`, { skip: skipUnbuilt }, () => {
    const keys = keyMaterial();
    const dir = consumerFolder(keys.input);
    try {
      const { main, workers, identity } = runConsumer(dir, program);
      assert.deepEqual(identity, { defaultIsRequired: true, namedDiffering: [], namespaceKeys: NAMESPACE_KEYS });
      checkThread(main, keys, 'main thread');
      assert.equal(workers.length, workerCount);
      workers.forEach((worker, i) => {
        checkThread(worker, keys, `worker ${i + 1}`);
        if ('sameAsRequired' in worker) assert.equal(worker.sameAsRequired, true, `worker ${i + 1}: import and require agree`);
      });
    } finally {
      removeFolder(dir);
    }
  });
}

// Tools read a package's version through require('NAME/package.json'), and an exports map closes
// every path it does not list.
test('package: package.json is reachable by name from require and import', { skip: skipUnbuilt }, () => {
  const dir = consumerFolder(keyMaterial().input);
  try {
    const PROGRAMS = {
      'cjs.cjs': "process.stdout.write(require('tamberlin/package.json').version);",
      'esm.mjs': "import pkg from 'tamberlin/package.json' with { type: 'json' };\nprocess.stdout.write(pkg.version);",
    };
    for (const [name, text] of Object.entries(PROGRAMS)) {
      // Import attributes came with Node 18.20 and 20.10; older ones have only require.
      if (name.endsWith('.mjs') && !process.versions.node.match(/^(2[1-9]|[3-9]\d)\.|^20\.(1\d|[2-9]\d)\./)) continue;
      fs.writeFileSync(path.join(dir, name), text);
      const r = spawnSync(process.execPath, [name], { cwd: dir, encoding: 'utf8' });
      assert.equal(r.status, 0, `${name}: ${r.stderr}`);
      assert.equal(r.stdout, MANIFEST.version, name);
    }
  } finally {
    removeFolder(dir);
  }
});

test('types: the example type-checks and its marked mistakes stay errors',
  { skip: WINDOWS && 'type-checked on the Linux leg' }, () => {
    const tsc = path.join(REPO, 'node_modules', 'typescript', 'bin', 'tsc');
    assert.ok(fs.existsSync(tsc), `${tsc} is missing; install the dev dependencies (npm ci)`);
    const r = spawnSync(process.execPath, [tsc, '-p', path.join('test', 'types')],
      { cwd: REPO, encoding: 'utf8', timeout: 180_000 });
    assert.equal(r.error, undefined, `tsc did not run: ${r.error}`);
    assert.equal(r.status, 0, `tsc found errors:\n${r.stdout}${r.stderr}`);
  });

// Each entry's types describe its module under every resolution TypeScript has (node10, node16
// from CommonJS and from ES modules, bundler): the pinned @arethetypeswrong/cli on the packed
// tarball. Packed without scripts, so no build is needed for it.
test('types: every entry\'s declarations match its module under each resolution',
  { skip: (WINDOWS || EMULATED) && 'checked on the Linux leg' }, () => {
    const attw = path.join(REPO, 'node_modules', '@arethetypeswrong', 'cli', 'dist', 'index.js');
    assert.ok(fs.existsSync(attw), `${attw} is missing; install the dev dependencies (npm ci)`);
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlin-attw-'));
    try {
      const tarball = packRepository(scratch, { ignoreScripts: true });
      const r = spawnSync(process.execPath, [attw, tarball, '--format', 'json'], { encoding: 'utf8', timeout: 180_000, maxBuffer: 64 << 20 });
      assert.equal(r.error, undefined, `attw did not run: ${r.error}`);
      const report = JSON.parse(r.stdout);
      const problems = report.analysis.problems.map((p) => JSON.stringify(p));
      assert.deepEqual(problems, []);
      // Every published entry was looked at, under all four resolutions.
      assert.deepEqual(Object.keys(report.analysis.entrypoints).sort(), ['.', './backend', './package.json', './wasm']);
      for (const [entry, seen] of Object.entries(report.analysis.entrypoints)) {
        assert.deepEqual(Object.keys(seen.resolutions).sort(), ['bundler', 'node10', 'node16-cjs', 'node16-esm'], entry);
      }
      assert.equal(r.status, 0, r.stderr);
    } finally {
      fs.rmSync(scratch, { recursive: true, force: true });
    }
  });
