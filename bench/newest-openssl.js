'use strict';
// The core's AES-256-GCM sealing against the OpenSSL bundled with the node running this script,
// in one process (bench/openssl_node.cc), interleaved: each round runs every case once, in a new
// random order. Prints medians with min-max, each case's ratio to that OpenSSL (named by its
// version), each hardware path's share of the core's limit, and the targets.
//   node bench/newest-openssl.js [build-bench/openssl_node.node]
// Environment: BENCH_ROUNDS (default 15), BENCH_ROUND_MS (default 100).
const fs = require('fs');
const os = require('os');
const path = require('path');
const { cpuModel, loadAverage } = require('./machine.js');

const LOAD_BEFORE = loadAverage();

const addonFile = path.resolve(process.argv[2] || path.join(__dirname, '..', 'build-bench', 'openssl_node.node'));
const addon = require(addonFile);
const ROUNDS = Number(process.env.BENCH_ROUNDS || 15);
const ROUND_MS = Number(process.env.BENCH_ROUND_MS || 100);
const SIZES = [16 << 10, 1 << 20];
const OPENSSL = addon.openssl.split(' ').slice(0, 2).join(' '); // "OpenSSL 3.5.10"
// The wider limit belongs to the 512-bit path; the 128-bit one to the xmm paths.
const LIMIT_OF = { tamberlin_vaes512: 'limit/stitched512', tamberlin_aesni: 'limit/stitched', tamberlin_aesni_avx: 'limit/stitched' };
// Target: the 512-bit path at this multiple of the newest OpenSSL, at every size.
const TARGETS = [{ subject: 'tamberlin_vaes512', need: 1.1 }];

const names = addon.names();
const cases = [];
for (const size of SIZES) names.forEach((name, index) => cases.push({ name, index, size, key: `${name}/${size}`, samples: [] }));

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const stat = (xs) => ({ median: median(xs), min: Math.min(...xs), max: Math.max(...xs), n: xs.length });

// Iterations per round from a warm-up, so every case takes about ROUND_MS.
for (const c of cases) {
  let iterations = 1;
  for (;;) {
    const [seconds] = addon.run(c.index, c.size, iterations);
    if (seconds > ROUND_MS / 4000) {
      c.iterations = Math.max(1, Math.round((iterations * ROUND_MS) / 1000 / seconds));
      break;
    }
    iterations *= 4;
  }
}
for (let round = 0; round < ROUNDS; round++) {
  const order = cases.map((c) => c).sort(() => Math.random() - 0.5);
  for (const c of order) {
    const [seconds, ticks] = addon.run(c.index, c.size, c.iterations);
    const bytes = c.iterations * c.size;
    c.samples.push({ rate: bytes / seconds / 1e9, ticks_per_byte: ticks / bytes });
  }
}

const byKey = new Map(cases.map((c) => [c.key, c]));
const fmt = (s, d) => `${s.median.toFixed(d)} (${s.min.toFixed(d)}-${s.max.toFixed(d)})`;
const rows = [];
const summary = [];
for (const c of cases) {
  c.rate = stat(c.samples.map((s) => s.rate));
  c.tpb = stat(c.samples.map((s) => s.ticks_per_byte));
}
for (const c of cases) {
  const peer = byKey.get(`openssl/${c.size}`);
  const vs = c.name.startsWith('tamberlin_') ? { median: c.rate.median / peer.rate.median, min: c.rate.min / peer.rate.min } : null;
  const limit = LIMIT_OF[c.name] && byKey.get(`${LIMIT_OF[c.name]}/${c.size}`);
  const of = limit ? { median: limit.tpb.median / c.tpb.median, min: limit.tpb.min / c.tpb.min, limit: LIMIT_OF[c.name] } : null;
  summary.push({ name: c.name, bytes: c.size, rate_gbps: c.rate, tsc_per_byte: c.tpb, vs_openssl: vs, of_limit: of });
  rows.push([c.name, `${c.size >> 10} KiB`, fmt(c.rate, 2), fmt(c.tpb, 3),
    vs ? `${vs.median.toFixed(2)}x (${vs.min.toFixed(2)}x)` : '',
    of ? `${(100 * of.median).toFixed(0)}% of ${of.limit}` : '']);
}
const targets = [];
for (const t of TARGETS) {
  for (const size of SIZES) {
    const s = summary.find((x) => x.name === t.subject && x.bytes === size);
    if (!s) continue;
    targets.push({ label: `${t.subject} ${size >> 10} KiB vs ${OPENSSL}`, ratio: s.vs_openssl.median, need: t.need,
      met: s.vs_openssl.median >= t.need, of_limit: s.of_limit ? s.of_limit.median : null });
  }
}

const table = (header, body) => {
  const widths = header.map((h, i) => Math.max(h.length, ...body.map((r) => String(r[i]).length)));
  const line = (cells) => `| ${cells.map((x, i) => String(x).padEnd(widths[i])).join(' | ')} |`;
  console.log(line(header));
  console.log(`|${widths.map((w) => '-'.repeat(w + 2)).join('|')}|`);
  for (const r of body) console.log(line(r));
};
console.log(`node ${process.version}, ${addon.openssl} (bundled with this node); ${ROUNDS} interleaved rounds of ~${ROUND_MS} ms per case`);
table(['case: median (min-max)', 'size', 'rate (1e9 B/s)', 'TSC ticks /B', `vs ${OPENSSL}: median (min)`, 'of the core\'s limit'], rows);
console.log('');
table(['target', 'ratio (median)', 'need', 'met', 'of the core\'s limit'],
  targets.map((t) => [t.label, `${t.ratio.toFixed(2)}x`, `>= ${t.need}x`, t.met ? 'yes' : 'NO', t.of_limit ? `${(100 * t.of_limit).toFixed(0)}%` : '-']));
const out = path.join(__dirname, 'results', 'native-newest-openssl.json');
fs.mkdirSync(path.dirname(out), { recursive: true });
// The run named as the other results files name theirs: when, where, and under what load.
const run = {
  date: new Date().toISOString(), cpu: cpuModel(), logical_cpus: os.cpus().length,
  load_average: { before: LOAD_BEFORE, after: loadAverage() },
};
fs.writeFileSync(out, `${JSON.stringify({ ...run, node: process.version, openssl: addon.openssl, rounds: ROUNDS, round_ms: ROUND_MS, cases: summary, targets }, null, 2)}\n`);
