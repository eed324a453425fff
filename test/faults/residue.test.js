'use strict';
// After thousands of calls of every function (successes and refusals) on every GCM and curve path
// this processor offers, a live, idle node process holds nothing derived from a seed in any of
// its writable memory: not the seed's SHA-512, the scalar, the message key, an AES round key, H
// or its powers in any stored form, nor a keystream block, nor a 16-byte half of any of them.
// Registers left holding secrets show up here too: node saves register state to its stack and
// heap later. A marker buffer the child keeps alive must be found, or the scan proves nothing.
//
// The paths are forced by test builds of the addon (CMake options TAMBERLIN_FORCE_GCM and
// TAMBERLIN_FORCE_CURVE) in build-residue-<gcm>-<curve>/; the shipped build runs the best one.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');
const { REPO, linuxHosts, LINUX_BINARY } = require('./hosts');
const secrets = require('./residue-secrets');
const { scan } = require('./residue-scan');

const CHILD = path.join(__dirname, 'residue-child.js');
// Six calls a round.
const ROUNDS = 500;
// JavaScript frames between the deep last calls of each kind: far more stack than one call uses.
const FRAMES = 400;

const FLAGS = new Set((fs.readFileSync('/proc/cpuinfo', 'utf8').match(/^flags\s*:(.*)$/m) || ['', ''])[1].trim().split(/\s+/));
const NEEDS = {
  soft: [], aesni: ['aes', 'pclmulqdq', 'ssse3', 'sse4_1'], aesni_avx: ['aes', 'pclmulqdq', 'ssse3', 'sse4_1', 'avx'],
  vaes: ['aes', 'pclmulqdq', 'ssse3', 'sse4_1', 'avx', 'avx2', 'vaes', 'vpclmulqdq'],
  portable: [], adx: ['bmi2', 'adx'],
};
const lacking = (impl) => NEEDS[impl].filter((f) => !FLAGS.has(f));

const VARIANTS = [
  { name: 'shipped (best path)', binary: LINUX_BINARY, missing: [] },
  ...[['soft', 'portable'], ['aesni', 'adx'], ['aesni_avx', 'adx'], ['vaes', 'adx']].map(([gcm, curve]) => ({
    name: `gcm=${gcm} curve=${curve}`, gcm, curve, dir: path.join(REPO, `build-residue-${gcm}-${curve}`),
    binary: path.join(REPO, `build-residue-${gcm}-${curve}`, 'tamberlin.node'), missing: [...lacking(gcm), ...lacking(curve)],
  })),
];

function run(cmd, args) {
  return new Promise((resolve, reject) => {
    const p = spawn(cmd, args, { cwd: REPO, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    p.stderr.on('data', (d) => { err += d; });
    p.on('close', (code) => (code === 0 ? resolve() : reject(new Error(`${cmd} ${args.join(' ')}: ${err}`))));
  });
}

// Only the addon target, Release like the shipped one; incremental when the folder exists.
async function buildVariant(v) {
  if (!fs.existsSync(path.join(v.dir, 'CMakeCache.txt'))) {
    await run('cmake', ['-S', '.', '-B', v.dir, '-DCMAKE_BUILD_TYPE=Release', '-DTAMBERLIN_TESTS=OFF',
      `-DTAMBERLIN_FORCE_GCM=${v.gcm}`, `-DTAMBERLIN_FORCE_CURVE=${v.curve}`]);
  }
  await run('cmake', ['--build', v.dir, '--target', 'tamberlin', '-j', String(require('os').availableParallelism?.() ?? 2)]);
}

let hosts = linuxHosts([20, 24]);
if (hosts.length === 0) hosts = linuxHosts();  // run alone: this machine's node

const built = test.before(async () => {
  await Promise.all(VARIANTS.filter((v) => v.dir && v.missing.length === 0).map(buildVariant));
});

// Three key holders; each round seals from one to the next, so three message keys are in play.
function holders() {
  const seeds = [0, 1, 2].map(() => crypto.randomBytes(32));
  return { seeds, publics: seeds.map(secrets.ed25519Public) };
}

function lookedFor(h, sealed) {
  const list = h.seeds.flatMap((s, i) => secrets.seedSecrets(`seed ${i}`, s));
  const keys = new Map();
  const keyOf = (own, peer) => {
    const id = [own, peer].sort().join('-');
    if (!keys.has(id)) {
      keys.set(id, secrets.x25519(secrets.clampedScalar(h.seeds[own]), secrets.montgomeryU(h.publics[peer])));
      list.push(...secrets.keySecrets(`key ${id}`, keys.get(id)));
    }
    return keys.get(id);
  };
  for (let own = 0; own < 3; own++) keyOf(own, (own + 1) % 3);
  for (const [nonce, length, own, peer] of sealed) {
    list.push(...secrets.keystream(`key ${[own, peer].sort().join('-')}`, keyOf(own, peer), Buffer.from(nonce, 'hex'), length));
  }
  return secrets.pieces(list);
}

async function runChild(host, binary, h, marker) {
  const config = JSON.stringify({ seeds: h.seeds.map((s) => s.toString('hex')),
    publics: h.publics.map((p) => p.toString('hex')), marker: marker.toString('hex'), rounds: ROUNDS, frames: FRAMES });
  const child = spawn(host.path, ['--allow-natives-syntax', '--stack-size=4000', CHILD, binary, config],
    { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const report = await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(JSON.parse(out.slice(0, out.indexOf('\n'))));
    });
    child.on('exit', (code, signal) => reject(new Error(`child ended early (${code ?? signal}): ${err}`)));
  });
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return { child, report, ended, stderr: () => err };
}

// One line per secret found: which value, and in which mappings.
function summary(hits) {
  const by = new Map();
  for (const hit of hits) {
    if (!by.has(hit.label)) by.set(hit.label, new Map());
    const m = by.get(hit.label);
    m.set(hit.mapping, (m.get(hit.mapping) || 0) + 1);
  }
  return [...by].map(([label, m]) => `${label}: ${[...m].map(([name, n]) => `${name} x${n}`).join(', ')}`);
}

for (const host of hosts) {
  for (const v of VARIANTS) {
    const skip = v.missing.length > 0 ? `this processor lacks ${v.missing.join(', ')}` : false;
    test(`node ${host.version}, ${v.name}: nothing derived from a seed stays in memory`, { skip }, async (t) => {
      await built;
      assert.ok(fs.existsSync(v.binary), `${v.binary} is not built`);
      const h = holders();
      const marker = crypto.randomBytes(32);
      const { child, report, ended, stderr } = await runChild(host, v.binary, h, marker);
      let result;
      try {
        const patterns = lookedFor(h, report.sealed);
        patterns.push(...secrets.pieces([{ label: 'marker', bytes: marker }]));
        result = scan(child.pid, patterns);
      } finally {
        child.stdin.end();
      }
      const status = await ended;
      assert.deepEqual(status, { code: 0, signal: null }, stderr());
      const found = summary(result.hits);
      t.diagnostic(`${(result.read / 2 ** 20).toFixed(0)} MiB scanned; found: ${found.join('; ') || 'nothing'}`);
      const markers = result.hits.filter((hit) => hit.label.startsWith('marker'));
      assert.ok(markers.some((hit) => hit.label === 'marker [0:16]') && markers.some((hit) => hit.label === 'marker [16:32]'),
        'the scan does not find the marker the child holds: it proves nothing');
      const left = result.hits.filter((hit) => !hit.label.startsWith('marker'));
      assert.deepEqual(summary(left), [], 'secrets left in the process');
    });
  }
}
