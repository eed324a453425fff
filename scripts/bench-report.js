#!/usr/bin/env node
'use strict';
// Writes the figures of docs/benchmarks.md and docs/wasm.md from the results files of the
// benchmarks, between each page's two report markers; the prose around them is kept as it is. Each
// table names its run: the date, the CPU, the load average, Node and every peer's version, as the
// results file records them.
//
//   node scripts/bench-report.js            rewrite both pages from bench/results/*.json
//   node scripts/bench-report.js --check    fail if a page is not what it would write
//   --results DIR, --doc FILE, --wasm-doc FILE   other places (the test's copies)
const fs = require('fs');
const path = require('path');

const ROOT = path.join(__dirname, '..');
const BEGIN = '<!-- bench-report: begin (written by scripts/bench-report.js from bench/results/*.json; do not edit) -->';
const END = '<!-- bench-report: end -->';

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 && process.argv[i + 1] ? path.resolve(process.argv[i + 1]) : fallback;
}
const RESULTS = option('--results', path.join(ROOT, 'bench', 'results'));
const DOC = option('--doc', path.join(ROOT, 'docs', 'benchmarks.md'));
const WASM_DOC = option('--wasm-doc', path.join(ROOT, 'docs', 'wasm.md'));

function readResults(name) {
  const file = path.join(RESULTS, name);
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
}

// Three significant digits, as the benchmarks print them.
function figure(x) {
  if (x >= 1e6) return `${(x / 1e6).toPrecision(3)}M`;
  if (x >= 1e4) return `${(x / 1e3).toPrecision(3)}k`;
  return x >= 100 ? x.toFixed(0) : x.toPrecision(3);
}
const spread = (s, f = figure) => `${f(s.median)} (${f(s.min)}–${f(s.max)})`;
const load = (xs) => xs.map((x) => Number(x).toFixed(2)).join(' ');
const day = (iso) => String(iso).slice(0, 10);

// A table cell's text: a bar would end the cell, even inside backticks.
const cellText = (text) => String(text).replace(/\|/g, '\\|');

function table(header, rows) {
  return [`| ${header.join(' | ')} |`, `|${header.map(() => '---').join('|')}|`,
    ...rows.map((r) => `| ${r.join(' | ')} |`)].join('\n');
}

// The time one call holds its thread, from its rate: what a server's event loop waits.
function perCall(c) {
  if (c.unit === 'ops/s') return `${(1e6 / c.median).toPrecision(3)} µs`;
  if (c.unit === 'GB/s' && c.bytes) return `${((c.bytes / (c.median * 1e9)) * 1e3).toPrecision(3)} ms`;
  return '';
}

// The case a ratio was taken against, with the versions of what it runs: each ratio names its
// peer and the peer's version.
function peerOf(peer, data) {
  const v = data.peers || {};
  const uses = [];
  if (/noble/.test(peer)) uses.push(`@noble/ciphers ${v['@noble/ciphers']}`, `@noble/curves ${v['@noble/curves']}`);
  if (/sodium-native/.test(peer)) uses.push(`sodium-native ${v['sodium-native']}`);
  if (/\bnode\b/.test(peer)) uses.push(`node ${data.node}, OpenSSL ${v.openssl}`);
  if (/^[^/]*\/tamberlin\b/.test(peer)) uses.push('this build');
  return uses.length ? `${peer} (${uses.join(', ')})` : peer;
}

function javascriptSection(data, title, command) {
  if (!data) return [];
  const peers = Object.entries(data.peers).map(([name, version]) => `${name} ${version}`).join(', ');
  const loadText = data.load_average
    ? `load average ${load(data.load_average.before)} before, ${load(data.load_average.after)} after`
    : 'load average not recorded';
  const lines = [
    `### ${title}`, '',
    `\`${command}\`, ${day(data.date)}: ${data.cpu} (${data.logical_cpus} logical CPUs), ${loadText}; ` +
      `node ${data.node}; peers ${peers}. GCM path ${data.paths.gcm}, curve path ${data.paths.curve}; ` +
      `\`require('tamberlin')\`: ${data.backend}; WebAssembly: ${data.wasm}. ` +
      `Medians (min–max) of ${data.rounds} interleaved rounds of about ${data.round_ms} ms per case; ` +
      '"one call" is the time a single call of the median takes.', '',
    table(['group', 'case', 'median (min–max)', 'unit', 'one call'],
      data.cases.map((c) => [c.group, c.name, spread(c), c.unit, perCall(c)])),
  ];
  if (data.napi_calls) {
    lines.push('', 'Node-API calls per call, counted by the fake host:', '',
      table(['function', 'calls', 'floor'], Object.entries(data.napi_calls).map(([name, c]) => [`\`${name}\``, c.calls, c.floor])));
  }
  if (data.targets && data.targets.length) {
    lines.push('', 'Ratios of medians:', '',
      table(['comparison', 'against', 'ratio'], data.targets.map((t) => [t.label, peerOf(t.peer, data), `${t.ratio.toFixed(2)}x`])));
  }
  return [...lines, ''];
}

// The OpenSSL a results file was set against, as its ratios name it: "OpenSSL 3.0.19".
const opensslName = (text) => String(text || 'OpenSSL').split(' ').slice(0, 2).join(' ');
const ratio = (r, digits = 2) => (r ? `${r.median.toFixed(digits)}x (${r.min.toFixed(digits)}x)` : '');
const share = (r) => (r ? `${(100 * r.median).toFixed(0)}% (${(100 * r.min).toFixed(0)}%) of \`${r.limit}\`` : '');
const perByte = (s) => `${spread(s, (x) => x.toFixed(3))} /B`;

function nativeSection(data, title, command) {
  if (!data) return [];
  const ctx = data.context;
  const ticks = (c) => (c.tsc_per_byte ? perByte(c.tsc_per_byte) : c.tsc_per_op ? `${spread(c.tsc_per_op)} /op` : '');
  return [
    `### ${title}`, '',
    `\`${command}\`, ${day(ctx.date)}: ${ctx.cpu_model}, ${ctx.num_cpus} CPUs, TSC ${ctx.tsc_ghz} GHz, ` +
      `load average ${load(ctx.load_avg)} at the start; ${ctx.openssl}, \`OPENSSL_ia32cap\` ${ctx.openssl_ia32cap}; ` +
      `CPU features ${ctx.cpu_flags}; GCM paths ${ctx.gcm_available}, selected ${ctx.gcm_selected}; ` +
      `curve path ${ctx.curve_selected}. Medians (min–max) of ${data.cases[0].ns.n} interleaved repetitions; ` +
      'in brackets after a ratio, the fastest repetitions set against each other.', '',
    table(['case', 'ns per call', 'TSC ticks', `against ${opensslName(ctx.openssl)}`, "of the core's limit"],
      data.cases.map((c) => [`\`${c.name}\``, spread(c.ns), ticks(c), ratio(c.vs_openssl), share(c.of_limit)])),
    '',
  ];
}

// The core against the OpenSSL that the newest node here bundles, inside that node.
function newestOpensslSection(data) {
  if (!data) return [];
  const loadText = data.load_average
    ? `load average ${load(data.load_average.before)} before, ${load(data.load_average.after)} after`
    : 'load average not recorded';
  const where = data.date ? `${day(data.date)}: ${data.cpu} (${data.logical_cpus} logical CPUs), ${loadText}` : loadText;
  return [
    `### The library against ${opensslName(data.openssl)}`, '',
    `\`npm run bench:native\`, its last part (\`bench/newest-openssl.js\` inside node ${data.node}), ${where}; ` +
      `${data.openssl}, bundled with that node. Medians (min–max) of ${data.rounds} interleaved rounds of about ` +
      `${data.round_ms} ms per case; in brackets after a ratio, the fastest rounds set against each other.`, '',
    table(['case', 'size', 'GB/s', 'TSC ticks', `against ${opensslName(data.openssl)}`, "of the core's limit"],
      data.cases.map((c) => [`\`${c.name}\``, `${c.bytes / 1024} KiB`, spread(c.rate_gbps, (x) => x.toFixed(2)),
        perByte(c.tsc_per_byte), ratio(c.vs_openssl), share(c.of_limit)])),
    '',
  ];
}

// Every way of connecting the command (-o, redirects, pipes), each tool a row, the others' time
// over age's beside it.
function commandSection(data) {
  if (!data) return [];
  const cell = (x) => `${spread(x.seconds, (v) => v.toFixed(2))} s, ${x.peakMiB.median} MiB`;
  const over = (ways, tool, op) => (tool === 'age' ? '' : `${ways[`${tool}/age ${op}`].toFixed(2)}x`);
  const rows = [];
  for (const [size, ways] of Object.entries(data.sizes)) {
    for (const [way, tools] of Object.entries(ways)) {
      for (const [tool, ops] of Object.entries(tools)) {
        if (tool.includes('/')) continue;
        rows.push([size, `\`${cellText(way)}\``, tool, cell(ops.seal), over(tools, tool, 'seal'), cell(ops.open), over(tools, tool, 'open')]);
      }
    }
  }
  return [
    '### The command', '',
    `\`npm run bench:cli\`, ${day(data.date)}: ${data.cpu} (${data.cpus} CPUs), load average ` +
      `${load(data.loadBefore)} before, ${load(data.loadAfter)} after; node ${data.node}; age ${data.age}. ` +
      `Medians (min–max) of ${data.rounds} interleaved rounds: wall time, the median peak resident memory, and ` +
      'the time over age\'s for the same way.', '',
    table(['size', 'way', 'tool', 'seal', `over age ${data.age}`, 'open', `over age ${data.age}`], rows), '',
  ];
}

// What a seal does to a service's event loop, each backend in its own process.
function eventloopSection(data) {
  if (!data) return [];
  const ms = (s) => (s ? `${spread(s)} ms` : '');
  const by = (rows, backend) => rows.filter((r) => r.backend === backend);
  const wasm = data.backends.wasm || {};
  const build = wasm.simd ? 'SIMD128' : 'scalar';
  const holdRows = by(data.hold, 'native').map((n) => {
    const w = data.hold.find((r) => r.backend === 'wasm' && r.operation === n.operation);
    return [n.operation, ms(n.next_callback_ms), w ? ms(w.next_callback_ms) : ''];
  });
  const serviceRows = data.service.map((c) => [c.backend === 'wasm' ? 'WebAssembly' : 'native', c.label,
    ms(c.small_p50_ms), ms(c.small_p99_ms), ms(c.large_p50_ms), ms(c.server_loop_delay_max_ms),
    c.requests_per_s ? spread(c.requests_per_s) : '']);
  return [
    '### Measured', '',
    `\`npm run bench:eventloop\`, ${day(data.date)}: ${data.cpu} (${data.logical_cpus} logical CPUs), load average ` +
      `${load(data.load_average.before)} before, ${load(data.load_average.after)} after; node ${data.node}; ` +
      `WebAssembly ${build} build (GCM ${wasm.gcm}, curve ${wasm.curve}) against the native addon, each in ` +
      `processes of its own (\`TAMBERLIN_BACKEND\`). Medians (min–max) of ${data.rounds} interleaved rounds.`, '',
    `How long a callback queued just before one call waits for the event loop (each round's figure the ` +
      `median of ${data.hold_repeats} calls):`, '',
    table(['call', 'native', 'WebAssembly'], holdRows), '',
    `A \`node:http\` server on loopback that seals each request body, under a load generator in another ` +
      `process keeping ${data.concurrency} requests in flight over keep-alive connections, ${data.requests_per_run} ` +
      `requests a run after ${data.warm_up_requests} to warm up; latency of the ${data.small_bytes}-byte requests, and of ` +
      `the large ones where one in ${data.large_every} carries ${data.large_bytes / 2 ** 20} MiB; the worker pool has ` +
      `${data.pool_workers} workers and takes the bodies from ${data.pool_from_bytes / 2 ** 20} MiB up. Each of the ` +
      `${data.concurrency} sends its next request when the last one is answered, so one waiting for a large body ` +
      'sends no small one meanwhile. The server\'s loop delay is the largest that `monitorEventLoopDelay` saw in it ' +
      'during the run:', '',
    table(['backend', 'requests', 'p50', 'p99', `${data.large_bytes / 2 ** 20} MiB p50`, 'server loop delay, max', 'requests/s'],
      serviceRows), '',
  ];
}

function report() {
  const lines = [
    ...nativeSection(readResults('native-summary.json'), 'The library against OpenSSL', 'npm run bench:native'),
    ...nativeSection(readResults('native-aesni-only-summary.json'),
      'The AES-NI path against OpenSSL with VAES, VPCLMULQDQ and AVX-512 masked', 'npm run bench:native'),
    ...newestOpensslSection(readResults('native-newest-openssl.json')),
    ...javascriptSection(readResults('bench.json'), 'From JavaScript', 'npm run bench'),
    ...javascriptSection(readResults('bench-aesni.json'), 'From JavaScript, on a build pinned to the AES-NI path',
      'npm run bench -- --gcm aesni'),
    ...commandSection(readResults('cli.json')),
  ];
  return lines.length ? lines.join('\n') : 'No results files: run the benchmarks first.\n';
}

function wasmReport() {
  const lines = eventloopSection(readResults('eventloop.json'));
  return lines.length ? lines.join('\n') : 'No results file: run npm run bench:eventloop first.\n';
}

function rewritten(file, doc, text) {
  const begin = doc.indexOf(BEGIN);
  const end = doc.indexOf(END);
  if (begin < 0 || end < begin) throw new Error(`${file} lacks the report markers`);
  return `${doc.slice(0, begin + BEGIN.length)}\n\n${text}\n${doc.slice(end)}`;
}

// Every page is made before any is written: a page without markers leaves both as they were.
const pages = [[DOC, report], [WASM_DOC, wasmReport]].map(([file, make]) => {
  const doc = fs.readFileSync(file, 'utf8');
  return { file, doc, next: rewritten(file, doc, make()) };
});
const stale = pages.filter((p) => p.next !== p.doc);
if (process.argv.includes('--check')) {
  for (const p of stale) {
    console.error(`${path.relative(ROOT, p.file)} is not what scripts/bench-report.js makes from ${path.relative(ROOT, RESULTS)}: run node scripts/bench-report.js`);
  }
  if (stale.length) process.exit(1);
} else {
  for (const p of stale) fs.writeFileSync(p.file, p.next);
}
