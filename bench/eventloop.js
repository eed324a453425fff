'use strict';
// What a seal does to a service's event loop, on the native backend and on the WebAssembly one,
// each forced by TAMBERLIN_BACKEND in child processes of this one, interleaved over rounds:
//
//   hold     how long one encrypt and one decrypt of 1 MiB and 8 MiB keep the loop from running
//            anything else: the call timed, and how long a callback queued just before it waited
//   service  a node:http server on loopback (its handler seals the request body) under a load
//            generator in another child: 16 requests in flight over keep-alive connections, 64-byte
//            bodies only, then one in 50 bodies of 8 MiB sealed inline, then the same with bodies
//            from 1 MiB up sealed in a worker_threads pool; latency of the 64-byte requests
//
//   node bench/eventloop.js          (npm run bench:eventloop builds both backends first)
//
// Environment: BENCH_ROUNDS (default 7), BENCH_REQUESTS (requests per run, default 3000, of which
// the first tenth warm up), BENCH_POOL (workers in the pool, default 2).
// Writes bench/results/eventloop.json beside the printed table.

const fs = require('fs');
const os = require('os');
const path = require('path');
const { fork } = require('child_process');
const { cpuModel, loadAverage } = require('./machine.js');

const MiB = 1 << 20;
const SMALL = 64;
const LARGE = 8 * MiB;
const MIX_EVERY = 50;
const CONCURRENCY = 16;
const POOL_FROM = MiB;
const HOLD_SIZES = [MiB, 8 * MiB];
const HOLD_REPEATS = 5;
const BACKENDS = ['native', 'wasm'];
const SCENARIOS = {
  small: { label: '64 B only', mix: false, pool: false },
  mixed: { label: `1 in ${MIX_EVERY} of 8 MiB, sealed inline`, mix: true, pool: false },
  pooled: { label: `1 in ${MIX_EVERY} of 8 MiB, bodies from 1 MiB in a worker pool`, mix: true, pool: true },
};

function positiveInt(text, fallback) {
  if (text === undefined || text === '') return fallback;
  const n = Number(text);
  if (!Number.isInteger(n) || n < 1) throw new Error(`not a positive integer: ${text}`);
  return n;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
// Nearest-rank percentile: the value below which p of the samples lie.
const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil((p / 100) * s.length) - 1))];
};
const stats = (xs) => ({ median: median(xs), min: Math.min(...xs), max: Math.max(...xs), n: xs.length });
const ms = (ns) => Number(ns) / 1e6;

// ---- children: each runs one backend, as the package chooses it under TAMBERLIN_BACKEND

function keyPair() {
  const crypto = require('crypto');
  const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
  return {
    seed: new Uint8Array(privateKey.export({ format: 'der', type: 'pkcs8' }).subarray(-32)),
    pub: new Uint8Array(publicKey.export({ format: 'der', type: 'spki' }).subarray(-32)),
  };
}

function backendInfo() {
  const b = require('../backend.js');
  const info = { name: b.name, simd: b.simd, reason: b.reason };
  if (b.name === 'wasm') Object.assign(info, { gcm: require('../wasm/engine.js').gcm, curve: require('../wasm/engine.js').curve });
  return info;
}

const pause = (t) => new Promise((resolve) => setTimeout(resolve, t));

async function holdChild() {
  const { encrypt, decrypt } = require('..');
  const { seed, pub } = keyPair();
  const out = {};
  for (const size of HOLD_SIZES) {
    const plain = new Uint8Array(size).fill(0x5a);
    let sealed = encrypt(seed, pub, plain);
    decrypt(seed, pub, sealed);
    const call = { encrypt: [], decrypt: [] };
    const waited = { encrypt: [], decrypt: [] };
    for (let i = 0; i < HOLD_REPEATS; i += 1) {
      for (const op of ['encrypt', 'decrypt']) {
        await pause(5);
        // Work queued just before the call, as another request's callback would be: the loop
        // reaches it only when the call returns.
        const t0 = process.hrtime.bigint();
        const reached = new Promise((resolve) => setImmediate(() => resolve(process.hrtime.bigint())));
        if (op === 'encrypt') sealed = encrypt(seed, pub, plain);
        else if (decrypt(seed, pub, sealed).length !== size) throw new Error('decrypt gave the wrong length');
        call[op].push(ms(process.hrtime.bigint() - t0));
        waited[op].push(ms((await reached) - t0));
      }
    }
    for (const op of ['encrypt', 'decrypt']) {
      out[`${op} ${size / MiB} MiB`] = { call_ms: median(call[op]), next_callback_ms: median(waited[op]) };
    }
  }
  process.send({ backend: backendInfo(), hold: out });
}

// The pool's workers seal with the same backend: the variable is inherited.
function poolWorker() {
  const { parentPort } = require('worker_threads');
  const { encrypt } = require('..');
  parentPort.on('message', ({ id, seed, pub, body }) => {
    const sealed = encrypt(seed, pub, body);
    parentPort.postMessage({ id, sealed }, [sealed.buffer]);
  });
}

function makePool(size) {
  const { Worker } = require('worker_threads');
  const idle = [];
  const queue = [];
  const waiting = new Map();
  let next = 0;
  const workers = [];
  const dispatch = () => {
    while (idle.length && queue.length) {
      const w = idle.pop();
      const job = queue.shift();
      w.postMessage(job.message, [job.message.body.buffer]);
    }
  };
  for (let i = 0; i < size; i += 1) {
    const w = new Worker(__filename);
    w.on('message', ({ id, sealed }) => {
      const resolve = waiting.get(id);
      waiting.delete(id);
      idle.push(w);
      dispatch();
      resolve(sealed);
    });
    w.on('error', (e) => { throw e; });
    idle.push(w);
    workers.push(w);
  }
  return {
    seal(seed, pub, body) {
      const id = next++;
      return new Promise((resolve) => {
        waiting.set(id, resolve);
        queue.push({ message: { id, seed, pub, body } });
        dispatch();
      });
    },
    close: () => Promise.all(workers.map((w) => w.terminate())),
  };
}

function serverChild(scenario) {
  const http = require('http');
  const { encrypt } = require('..');
  const { monitorEventLoopDelay } = require('perf_hooks');
  const { seed, pub } = keyPair();
  const pool = SCENARIOS[scenario].pool ? makePool(positiveInt(process.env.BENCH_POOL, 2)) : null;
  const loop = monitorEventLoopDelay({ resolution: 1 });

  const server = http.createServer((req, res) => {
    const length = Number(req.headers['content-length']);
    const body = new Uint8Array(length);
    let at = 0;
    req.on('data', (chunk) => { body.set(chunk, at); at += chunk.length; });
    req.on('end', async () => {
      const sealed = pool && length >= POOL_FROM ? await pool.seal(seed, pub, body) : encrypt(seed, pub, body);
      res.writeHead(200, { 'content-length': sealed.length });
      res.end(sealed);
    });
  });
  server.keepAliveTimeout = 60000;
  server.listen(0, '127.0.0.1', () => process.send({ port: server.address().port, backend: backendInfo() }));
  process.on('message', async (m) => {
    if (m === 'measure') {
      loop.reset();
      loop.enable();
    } else if (m === 'stop') {
      loop.disable();
      const delay = { p99_ms: ms(loop.percentile(99)), max_ms: ms(loop.max) };
      server.close();
      server.closeAllConnections?.();
      if (pool) await pool.close();
      process.send({ delay }, () => process.exit(0));
    }
  });
}

// The load generator: CONCURRENCY loops, each one request in flight at a time, over a keep-alive
// agent with as many sockets; a loop waiting for a large response sends no small request meanwhile.
// The first tenth of the requests warm up and are not counted.
function clientChild(port, scenario, requests) {
  const http = require('http');
  const agent = new http.Agent({ keepAlive: true, maxSockets: CONCURRENCY });
  const small = Buffer.alloc(SMALL, 0x11);
  const large = Buffer.alloc(LARGE, 0x22);
  const warm = Math.floor(requests / 10);
  const latency = { small: [], large: [] };
  let issued = 0;
  let startedAt = 0;

  const send = (body) => new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const req = http.request({ host: '127.0.0.1', port, method: 'POST', path: '/', agent, headers: { 'content-length': body.length } }, (res) => {
      let got = 0;
      res.on('data', (chunk) => { got += chunk.length; });
      res.on('end', () => {
        if (res.statusCode !== 200 || got <= body.length) reject(new Error(`status ${res.statusCode}, ${got} bytes for ${body.length}`));
        else resolve(ms(process.hrtime.bigint() - t0));
      });
    });
    req.on('error', reject);
    req.end(body);
  });

  const run = async () => {
    while (issued < requests) {
      const i = issued++;
      if (i === warm) {
        startedAt = process.hrtime.bigint();
        process.send('measure');
      }
      const isLarge = SCENARIOS[scenario].mix && i % MIX_EVERY === MIX_EVERY - 1;
      const t = await send(isLarge ? large : small);
      if (i >= warm) latency[isLarge ? 'large' : 'small'].push(t);
    }
  };
  Promise.all(Array.from({ length: CONCURRENCY }, run)).then(() => {
    const seconds = ms(process.hrtime.bigint() - startedAt) / 1e3;
    agent.destroy();
    const summary = (xs) => (xs.length ? { p50_ms: percentile(xs, 50), p99_ms: percentile(xs, 99), n: xs.length } : null);
    process.send({ small: summary(latency.small), large: summary(latency.large), rps: (latency.small.length + latency.large.length) / seconds },
      () => process.exit(0));
  }, (e) => { console.error(e); process.exit(1); });
}

// ---- the parent: spawns and interleaves

function child(role, backend, args = []) {
  const env = { ...process.env };
  if (backend) env.TAMBERLIN_BACKEND = backend;
  else delete env.TAMBERLIN_BACKEND;
  const c = fork(__filename, [role, ...args], { env, stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
  const messages = [];
  const waiters = [];
  c.on('message', (m) => (waiters.length ? waiters.shift().resolve(m) : messages.push(m)));
  const exited = new Promise((resolve, reject) => c.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`${role} child (${backend}) exited with ${code}`)))));
  exited.catch((e) => waiters.splice(0).forEach((w) => w.reject(e)));
  return {
    process: c,
    exited,
    next: () => (messages.length ? Promise.resolve(messages.shift()) : new Promise((resolve, reject) => waiters.push({ resolve, reject }))),
  };
}

// The backend a child reports must be the one asked for: a silent fallback would measure the
// wrong thing.
function checkBackend(info, backend) {
  if (info.name !== backend) throw new Error(`asked for ${backend}, the child ran ${info.name} (${info.reason})`);
}

async function hold(backend) {
  const c = child('hold', backend);
  const result = await c.next();
  await c.exited;
  checkBackend(result.backend, backend);
  return result;
}

async function service(backend, scenario, requests) {
  const server = child('server', backend, [scenario]);
  const { port, backend: info } = await server.next();
  checkBackend(info, backend);
  const client = child('client', null, [String(port), scenario, String(requests)]);
  let result;
  for (;;) {
    const m = await client.next();
    if (m === 'measure') server.process.send('measure');
    else { result = m; break; }
  }
  await client.exited;
  server.process.send('stop');
  const { delay } = await server.next();
  await server.exited;
  return { ...result, server_loop_delay: delay, backend: info };
}

async function main() {
  const rounds = positiveInt(process.env.BENCH_ROUNDS, 7);
  const requests = positiveInt(process.env.BENCH_REQUESTS, 3000);
  const loadBefore = loadAverage();
  const date = new Date().toISOString();
  const samples = {};
  const add = (key, value) => { (samples[key] ||= []).push(value); };
  const backends = {};

  const jobs = [
    ...BACKENDS.map((b) => ({ b, what: 'hold' })),
    ...BACKENDS.flatMap((b) => Object.keys(SCENARIOS).map((s) => ({ b, what: s }))),
  ];
  for (let round = 0; round < rounds; round += 1) {
    // Each round starts one job further on, so no job always runs first or after the same peer.
    const order = jobs.map((_, i) => jobs[(i + round) % jobs.length]);
    for (const { b, what } of order) {
      if (what === 'hold') {
        const r = await hold(b);
        backends[b] = r.backend;
        for (const [op, v] of Object.entries(r.hold)) {
          add(`hold|${b}|${op}|call_ms`, v.call_ms);
          add(`hold|${b}|${op}|next_callback_ms`, v.next_callback_ms);
        }
      } else {
        const r = await service(b, what, requests);
        backends[b] = r.backend;
        add(`service|${b}|${what}|small_p50_ms`, r.small.p50_ms);
        add(`service|${b}|${what}|small_p99_ms`, r.small.p99_ms);
        if (r.large) add(`service|${b}|${what}|large_p50_ms`, r.large.p50_ms);
        add(`service|${b}|${what}|rps`, r.rps);
        add(`service|${b}|${what}|server_loop_delay_max_ms`, r.server_loop_delay.max_ms);
      }
    }
    console.error(`round ${round + 1}/${rounds} done, load average ${loadAverage().join(' ')}`);
  }

  const get = (key) => (samples[key] ? stats(samples[key]) : null);
  const holdCases = [];
  for (const b of BACKENDS) {
    for (const op of Object.keys(samples).filter((k) => k.startsWith(`hold|${b}|`) && k.endsWith('|call_ms')).map((k) => k.split('|')[2])) {
      holdCases.push({ backend: b, operation: op, call_ms: get(`hold|${b}|${op}|call_ms`), next_callback_ms: get(`hold|${b}|${op}|next_callback_ms`) });
    }
  }
  const serviceCases = [];
  for (const b of BACKENDS) {
    for (const [s, { label }] of Object.entries(SCENARIOS)) {
      const k = `service|${b}|${s}`;
      serviceCases.push({
        backend: b, scenario: s, label,
        small_p50_ms: get(`${k}|small_p50_ms`), small_p99_ms: get(`${k}|small_p99_ms`),
        large_p50_ms: get(`${k}|large_p50_ms`), requests_per_s: get(`${k}|rps`),
        server_loop_delay_max_ms: get(`${k}|server_loop_delay_max_ms`),
      });
    }
  }

  const results = {
    date,
    node: process.version,
    cpu: cpuModel(),
    logical_cpus: os.cpus().length,
    load_average: { before: loadBefore, after: loadAverage() },
    rounds,
    requests_per_run: requests,
    warm_up_requests: Math.floor(requests / 10),
    concurrency: CONCURRENCY,
    small_bytes: SMALL,
    large_bytes: LARGE,
    large_every: MIX_EVERY,
    pool_workers: positiveInt(process.env.BENCH_POOL, 2),
    pool_from_bytes: POOL_FROM,
    hold_repeats: HOLD_REPEATS,
    backends,
    hold: holdCases,
    service: serviceCases,
  };

  const f = (s) => (s ? `${s.median.toFixed(1)} (${s.min.toFixed(1)}–${s.max.toFixed(1)})` : '-');
  console.log(`${results.cpu}, ${results.logical_cpus} logical CPUs; node ${results.node}; load average ` +
    `${results.load_average.before.join(' ')} before, ${results.load_average.after.join(' ')} after`);
  for (const b of BACKENDS) console.log(`${b}: ${JSON.stringify(backends[b])}`);
  console.log(`\nMedians (min–max) over ${rounds} rounds, ms; each round's figure is the median of ${HOLD_REPEATS} calls.`);
  console.log('backend  operation          call             queued callback waited');
  for (const c of holdCases) console.log(`${c.backend.padEnd(8)} ${c.operation.padEnd(18)} ${f(c.call_ms).padEnd(16)} ${f(c.next_callback_ms)}`);
  console.log(`\n${requests} requests a run (${results.warm_up_requests} warm up), ${CONCURRENCY} in flight; latency of the 64-byte requests, ms.`);
  console.log('backend  scenario                                              p50              p99              8 MiB p50        server loop delay max  req/s');
  for (const c of serviceCases) {
    console.log(`${c.backend.padEnd(8)} ${c.label.padEnd(53)} ${f(c.small_p50_ms).padEnd(16)} ${f(c.small_p99_ms).padEnd(16)} ` +
      `${f(c.large_p50_ms).padEnd(16)} ${f(c.server_loop_delay_max_ms).padEnd(22)} ${f(c.requests_per_s)}`);
  }

  const dir = path.join(__dirname, 'results');
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, 'eventloop.json');
  fs.writeFileSync(file, `${JSON.stringify(results, null, 2)}\n`);
  console.log(`\nwrote ${path.relative(path.join(__dirname, '..'), file)}`);
}

const role = process.argv[2];
if (!require('worker_threads').isMainThread) poolWorker();
else if (role === 'hold') holdChild();
else if (role === 'server') serverChild(process.argv[3]);
else if (role === 'client') clientChild(Number(process.argv[3]), process.argv[4], Number(process.argv[5]));
else main().catch((e) => { console.error(e); process.exit(1); });
