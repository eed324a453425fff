'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const { spawnSync } = require('child_process');

const addon = require('./addon');
const { hex } = require('./helpers');
const { HOST } = require('./platform');

const REPO = path.resolve(__dirname, '..', '..');
const ADDON_JS = path.join(__dirname, 'addon.js');

// Registered in this order; the sealing rows come last, so an addon without them still shows
// the first rows in order.
const EXPORT_ROWS = [
  ['to_x25519_priv', 'tamberlin::to_x25519_priv_js'],
  ['to_x25519_pub', 'tamberlin::to_x25519_pub_js'],
  ['encrypt', 'tamberlin::encrypt_js'],
  ['decrypt', 'tamberlin::decrypt_js'],
];
const CONVERSION_ROWS = 2;

function runNode(args) {
  const env = { ...process.env };
  delete env.NODE_OPTIONS;
  return spawnSync(process.execPath, args, { cwd: REPO, encoding: 'utf8', env, timeout: 60_000 });
}

test('exports: own properties in registration order, each a named function', () => {
  const names = Object.getOwnPropertyNames(addon);
  assert.ok(names.length >= CONVERSION_ROWS && names.length <= EXPORT_ROWS.length,
    `unexpected export count ${names.length}: ${names.join(', ')}`);
  assert.deepEqual(names, EXPORT_ROWS.slice(0, names.length).map(([property]) => property));
  assert.deepEqual(Object.getOwnPropertySymbols(addon), []);
  for (const [property, functionName] of EXPORT_ROWS.slice(0, names.length)) {
    const fn = addon[property];
    assert.equal(typeof fn, 'function', property);
    assert.equal(fn.name, functionName, property);
    const descriptor = Object.getOwnPropertyDescriptor(addon, property);
    assert.ok(descriptor.enumerable && descriptor.writable && descriptor.configurable,
      `${property} is a plain data property`);
  }
});

test('exports: the ESM entry gives the same functions as require', { skip: (process.env.TAMBERLIN_TEST_BINARY &&
    'TAMBERLIN_TEST_BINARY names a binary other than the one the package entry loads') ||
    // deno -e takes the program as a script whatever --input-type says.
    (HOST === 'Deno' && 'Deno\'s command line has no --input-type=module') }, () => {
  // Run from the package folder so that the bare name resolves by self-reference through
  // package.json "exports", the way a user's import does.
  const program = `
    import def, { to_x25519_priv, to_x25519_pub } from 'tamberlin';
    import { createRequire } from 'node:module';
    const required = createRequire(import.meta.url)('tamberlin');
    const key = new Uint8Array(32).fill(7);
    process.stdout.write(JSON.stringify({
      sameObject: def === required,
      sameFunctions: to_x25519_priv === required.to_x25519_priv && to_x25519_pub === required.to_x25519_pub,
      names: [to_x25519_priv.name, to_x25519_pub.name],
      keys: Object.getOwnPropertyNames(def),
      pub: Buffer.from(to_x25519_pub(key)).toString('hex'),
      priv: Buffer.from(to_x25519_priv(key)).toString('hex'),
    }));
  `;
  const child = runNode(['--input-type=module', '-e', program]);
  assert.equal(child.stderr, '');
  assert.equal(child.status, 0);
  const seen = JSON.parse(child.stdout);
  const key = new Uint8Array(32).fill(7);
  assert.deepEqual(seen, {
    sameObject: true,
    sameFunctions: true,
    names: ['tamberlin::to_x25519_priv_js', 'tamberlin::to_x25519_pub_js'],
    keys: Object.getOwnPropertyNames(addon),
    pub: hex(addon.to_x25519_pub(key)),
    priv: hex(addon.to_x25519_priv(key)),
  });
});

test('exports: a worker thread gets its own functions, and nothing is written to stderr', () => {
  // In a child process, because the addon writes to the process's stderr itself, past the
  // worker's stream.
  const program = `
    const { Worker } = require('worker_threads');
    const main = require(${JSON.stringify(ADDON_JS)});
    const key = new Uint8Array(32).fill(0x5a);
    const worker = new Worker(\`
      const { parentPort, workerData } = require('worker_threads');
      const addon = require(workerData);
      const key = new Uint8Array(32).fill(0x5a);
      const names = Object.getOwnPropertyNames(addon);
      parentPort.postMessage({
        names,
        functionNames: names.map((n) => addon[n].name),
        pub: Buffer.from(addon.to_x25519_pub(key)).toString('hex'),
        priv: Buffer.from(addon.to_x25519_priv(key)).toString('hex'),
      });
    \`, { eval: true, workerData: ${JSON.stringify(ADDON_JS)} });
    worker.on('message', (seen) => {
      const names = Object.getOwnPropertyNames(main);
      process.stdout.write(JSON.stringify({
        worker: seen,
        main: {
          names,
          functionNames: names.map((n) => main[n].name),
          pub: Buffer.from(main.to_x25519_pub(key)).toString('hex'),
          priv: Buffer.from(main.to_x25519_priv(key)).toString('hex'),
        },
      }));
    });
    worker.on('error', (e) => { console.error(e); process.exitCode = 1; });
  `;
  const child = runNode(['-e', program]);
  assert.equal(child.stderr, '');
  assert.equal(child.status, 0);
  const { worker, main } = JSON.parse(child.stdout);
  assert.deepEqual(worker, main);
  assert.ok(worker.names.length >= CONVERSION_ROWS);
});
