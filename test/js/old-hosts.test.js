'use strict';
// The addon on hosts older than the Node-API version it asks for: released Node binaries of this
// platform (the old releases scripts/manifest.json names), fetched once into the cache by
// scripts/fetch-node.sh. node.exe cannot run that script, so on Windows the releases are taken
// from the cache, where scripts/test-windows.sh puts them. Under QEMU (scripts/test-arm64.sh) each release is started through the launcher named
// by TAMBERLIN_QEMU_RUN, and the oldest release of a claimed line there runs the same checks.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');

const { MESSAGE_PREFIX, WRONG_KEY_LENGTH, clampedScalar, hex, montgomeryU } = require('./helpers');
const { WINDOWS, MISSING_FUNCTION_LINES, assertFastEnded } = require('./platform');

const REPO = path.resolve(__dirname, '..', '..');
const FETCH = path.join(REPO, 'scripts', 'fetch-node.sh');
const BINARY = path.resolve(process.env.TAMBERLIN_TEST_BINARY || path.join(REPO, 'build', 'tamberlin.node'));

const versionWarning = (found) => `Minimum required Node-API version 8, found ${found}.\n\n` +
  'See the Node-API support matrix for more details: https://nodejs.org/api/n-api.html#node-api-version-matrix\n';
const FAULT_LINE = /^thread '<unnamed>' faulted at src\/[\w./-]+\.(cc|h):\d+:\d+:$/;
const HINT = 'note: run with TAMBERLIN_BACKTRACE=1 for a stack trace, or TAMBERLIN_BACKTRACE=full for a full one';
const PLATFORM = WINDOWS ? 'win-x64' : process.arch === 'arm64' ? 'linux-arm64' : 'linux-x64';
const HOSTS = require('../../scripts/manifest.json').hosts.node.old[PLATFORM];

const fetched = new Map();

// The path of the node binary of a release, or the reason it cannot be had. Without network a
// developer's run skips; CI must have them.
function fetchNode(version) {
  if (!fetched.has(version)) {
    if (WINDOWS) {
      const cache = path.resolve(process.env.TAMBERLIN_CACHE || path.join(REPO, '.cache', 'node'));
      const node = path.join(cache, `${PLATFORM}-${version}`, 'bin', 'node.exe');
      fetched.set(version, fs.existsSync(node)
        ? { node }
        : { reason: `Node ${version} is not in the cache: run scripts/fetch-node.sh ${version} ${PLATFORM}` });
    } else {
      const run = spawnSync('bash', [FETCH, version, PLATFORM], { encoding: 'utf8', timeout: 600_000 });
      const node = run.stdout.trim();
      fetched.set(version, run.status === 0 && fs.existsSync(node)
        ? { node }
        : { reason: `cannot fetch Node ${version}: ${(run.stderr || String(run.error)).trim()}` });
    }
  }
  return fetched.get(version);
}

function hostOrSkip(t, version) {
  const host = fetchNode(version);
  if (host.node) return host.node;
  if (process.env.CI) assert.fail(host.reason);
  t.skip(host.reason);
  return null;
}

// Plain old syntax: Node 10 parses no optional chaining, no nullish operators, no class fields.
const SCRIPT = `
  'use strict';
  var mode = process.env.OLD_HOST_MODE;
  process.stdout.write('requiring\\n');
  var addon = require(process.env.OLD_HOST_BINARY);
  function hex(a) { return Buffer.from(a.buffer, a.byteOffset, a.byteLength).toString('hex'); }
  function key() { var k = new Uint8Array(32); for (var i = 0; i < 32; i++) k[i] = (i * 37 + 11) & 255; return k; }
  function describe(e) { return { type: e.constructor.name, message: e.message, hasCode: 'code' in e }; }
  function report() {
    var names = Object.getOwnPropertyNames(addon);
    return {
      names: names,
      functionNames: names.map(function (n) { return addon[n].name; }),
      pub: hex(addon.to_x25519_pub(key())),
      priv: hex(addon.to_x25519_priv(key()))
    };
  }
  var out = report();
  if (mode === 'faults') {
    try { addon.to_x25519_priv(new Uint8Array(31)); } catch (e) { out.fault = describe(e); }
    try { addon.to_x25519_pub(); } catch (e) { out.typeError = describe(e); }
    out.after = report();
  }
  if (mode === 'worker') {
    var Worker = require('worker_threads').Worker;
    var worker = new Worker(
      'var p = require("worker_threads").parentPort;' +
      'var a = require(process.env.OLD_HOST_BINARY);' +
      'var k = new Uint8Array(32); for (var i = 0; i < 32; i++) k[i] = (i * 37 + 11) & 255;' +
      'p.postMessage({ names: Object.getOwnPropertyNames(a),' +
      '  pub: Buffer.from(a.to_x25519_pub(k)).toString("hex") });', { eval: true });
    worker.on('message', function (m) { out.worker = m; process.stdout.write(JSON.stringify(out) + '\\n'); });
  } else {
    process.stdout.write(JSON.stringify(out) + '\\n');
  }
`;

function runOn(node, mode) {
  const env = { ...process.env, OLD_HOST_BINARY: BINARY, OLD_HOST_MODE: mode };
  delete env.TAMBERLIN_BACKTRACE;
  delete env.NODE_OPTIONS;
  const launcher = process.env.TAMBERLIN_QEMU_RUN;
  return launcher
    ? spawnSync(launcher, [node, '-e', SCRIPT], { encoding: 'utf8', env, timeout: 120_000 })
    : spawnSync(node, ['-e', SCRIPT], { encoding: 'utf8', env, timeout: 60_000 });
}

function expectedKeyResults() {
  const k = new Uint8Array(32);
  for (let i = 0; i < 32; i++) k[i] = (i * 37 + 11) & 255;
  return { pub: hex(montgomeryU(k)), priv: hex(clampedScalar(k)) };
}

function assertWorks(report) {
  assert.ok(report.names.length >= 2, `exports: ${report.names}`);
  assert.deepEqual(report.names.slice(0, 2), ['to_x25519_priv', 'to_x25519_pub']);
  assert.deepEqual(report.functionNames.slice(0, 2), ['tamberlin::to_x25519_priv_js', 'tamberlin::to_x25519_pub_js']);
  assert.deepEqual({ pub: report.pub, priv: report.priv }, expectedKeyResults());
}

function parse(child) {
  assert.equal(child.error, undefined);
  assert.equal(child.signal, null, `ended by ${child.signal}; stderr:\n${child.stderr}`);
  assert.equal(child.status, 0, child.stderr);
  const [first, json, ...rest] = child.stdout.split('\n');
  assert.equal(first, 'requiring');
  assert.deepEqual(rest, ['']);
  return JSON.parse(json);
}

test('old hosts: the addon binary exists', () => {
  assert.ok(fs.existsSync(BINARY), `${BINARY} is missing; build it with npm run build`);
});

for (const [version, napi] of HOSTS.warn) {
  test(`old hosts: Node ${version} (Node-API ${napi}) warns once and works`, async (t) => {
    const node = hostOrSkip(t, version);
    if (!node) return;

    await t.test('calls succeed; stderr holds exactly the warning', () => {
      const child = runOn(node, 'plain');
      const report = parse(child);
      assert.equal(child.stderr, versionWarning(napi));
      assertWorks(report);
    });

    await t.test('faults and TypeErrors reach JavaScript as on a current host', () => {
      const child = runOn(node, 'faults');
      const report = parse(child);
      assert.deepEqual(report.fault, { type: 'Error', message: MESSAGE_PREFIX + WRONG_KEY_LENGTH, hasCode: false });
      assert.deepEqual(report.typeError, { type: 'TypeError', message: 'not enough arguments', hasCode: false });
      assertWorks(report.after);
      const lines = child.stderr.slice(versionWarning(napi).length).split('\n');
      assert.ok(child.stderr.startsWith(versionWarning(napi)), child.stderr);
      assert.match(lines[0], FAULT_LINE);
      assert.deepEqual(lines.slice(1), [WRONG_KEY_LENGTH, HINT, '']);
    });
  });
}

const [WORKER_VERSION, WORKER_NAPI] = HOSTS.warn[0];
test(`old hosts: Node ${WORKER_VERSION} warns once for the main thread and a worker together`, async (t) => {
  const node = hostOrSkip(t, WORKER_VERSION);
  if (!node) return;
  const child = runOn(node, 'worker');
  const report = parse(child);
  assert.equal(child.stderr, versionWarning(WORKER_NAPI));
  assertWorks(report);
  assert.deepEqual(report.worker, { names: report.names, pub: report.pub });
});

if (HOSTS.claimed) {
  test(`old hosts: Node ${HOSTS.claimed}, the oldest claimed release for ${PLATFORM}, works without a word`, async (t) => {
    const node = hostOrSkip(t, HOSTS.claimed);
    if (!node) return;
    for (const mode of ['plain', 'worker']) {
      const child = runOn(node, mode);
      const report = parse(child);
      assert.equal(child.stderr, '', mode);
      assertWorks(report);
      if (mode === 'worker') assert.deepEqual(report.worker, { names: report.names, pub: report.pub });
    }
    const child = runOn(node, 'faults');
    const report = parse(child);
    assert.deepEqual(report.fault, { type: 'Error', message: MESSAGE_PREFIX + WRONG_KEY_LENGTH, hasCode: false });
    assert.deepEqual(report.typeError, { type: 'TypeError', message: 'not enough arguments', hasCode: false });
    assertWorks(report.after);
  });
}

const [END_VERSION, END_NAPI] = HOSTS.end || ['(none)', 3];
test(`old hosts: Node ${END_VERSION} (Node-API ${END_NAPI}, no napi_add_finalizer) ends the process at load`,
  { skip: !HOSTS.end && `no release for ${PLATFORM} has a Node-API version without napi_add_finalizer` }, (t) => {
  const node = hostOrSkip(t, END_VERSION);
  if (!node) return;
  const child = runOn(node, 'plain');
  assertFastEnded(child);
  assert.equal(child.stdout, 'requiring\n', 'nothing of the script runs after require');

  const warning = versionWarning(END_NAPI);
  assert.ok(child.stderr.startsWith(warning), child.stderr);
  assert.ok(child.stderr.endsWith('\n'), child.stderr);
  const lines = child.stderr.slice(warning.length, -1).split('\n');
  let at = 0;
  while (at < lines.length && lines[at].startsWith('WARN: ')) {
    assert.ok(MISSING_FUNCTION_LINES.includes(lines[at]), `unexpected line ${JSON.stringify(lines[at])}`);
    at++;
  }
  assert.ok(at >= 1, `no WARN: line for the missing napi_add_finalizer:\n${child.stderr}`);
  const after = lines.slice(at);
  assert.match(after[0], FAULT_LINE);
  assert.deepEqual(after.slice(1, 3), ['Node-API symbol has not been loaded', HINT]);
  assert.match(after[3], FAULT_LINE);
  assert.equal(after[4], 'fault in a function that cannot let it through');
  // A full stack trace of open format may stand between the second report and the last line.
  assert.equal(after[after.length - 1], 'thread raised a fault that may not propagate; aborting');
  assert.ok(after.length >= 6);
});
