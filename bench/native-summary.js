'use strict';
// Medians with min-max spread from a Google Benchmark JSON file, each case's ratio to the linked
// OpenSSL's (named by its version), and each hardware path's share of the core's limit.
//   node bench/native-summary.js [bench/results/native.json]
const fs = require('fs');
const path = require('path');

const file = process.argv[2] || path.join(__dirname, 'results', 'native.json');
const data = JSON.parse(fs.readFileSync(file, 'utf8'));

const key = (b) => b.run_name || b.name;
const nsPerOp = (b) => b.real_time * { ns: 1, us: 1e3, ms: 1e6, s: 1e9 }[b.time_unit || 'ns'];
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// Every repetition of a case, grouped by case; an aggregates-only file falls back to its medians.
const groups = new Map();
let rows = data.benchmarks.filter((b) => b.run_type === 'iteration');
if (!rows.length) rows = data.benchmarks.filter((b) => b.aggregate_name === 'median');
for (const b of rows) {
  if (!groups.has(key(b))) groups.set(key(b), []);
  groups.get(key(b)).push(b);
}
function stat(name, field) {
  const g = groups.get(name);
  if (!g) return null;
  const xs = g.map(field).filter((x) => x !== undefined);
  if (!xs.length) return null;
  return { median: median(xs), min: Math.min(...xs), max: Math.max(...xs), n: xs.length };
}
const ns = (name) => stat(name, nsPerOp);

// The OpenSSL case each tamberlin case is set against.
function peerOf(name) {
  if (name === 'x25519/tamberlin') return 'x25519/openssl_ready_keys';
  const m = /^gcm_seal\/tamberlin_\w+\/(\d+)$/.exec(name);
  return m ? `gcm_seal/openssl/${m[1]}` : null;
}
// Each hardware path's limit: the 512-bit path's is the zmm mix, the xmm paths' the xmm one.
const limitOf = (name) => (/^gcm_seal\/tamberlin_vaes512\//.test(name) ? 'limit/stitched512'
  : /^gcm_seal\/tamberlin_aesni/.test(name) ? 'limit/stitched' : null);
const limits = { 'limit/stitched': stat('limit/stitched', (b) => b.tsc_per_byte), 'limit/stitched512': stat('limit/stitched512', (b) => b.tsc_per_byte) };
// The peer named by its version: the ratios hold against that release only.
const peerName = (data.context.openssl || 'OpenSSL').split(' ').slice(0, 2).join(' ');

const summary = [];
const table = [...groups.keys()].sort().map((name) => {
  const t = ns(name);
  const g = groups.get(name)[0];
  const perByte = stat(name, (b) => b.tsc_per_byte);
  const perOp = stat(name, (b) => b.tsc_per_op);
  const fmt = (s, d) => `${s.median.toFixed(d)} (${s.min.toFixed(d)}-${s.max.toFixed(d)})`;
  const tsc = perByte ? `${fmt(perByte, 3)} /B` : perOp ? `${fmt(perOp, 0)} /op` : '';
  const peer = ns(peerOf(name));
  // Medians, and in brackets the fastest repetitions set against each other: on a shared machine
  // the minimum is the run least disturbed by others.
  const ratio = peer ? `${(peer.median / t.median).toFixed(2)}x (${(peer.min / t.min).toFixed(2)}x)` : '';
  const stitched = limitOf(name) && limits[limitOf(name)];
  const ofLimit = stitched && perByte
    ? `${((100 * stitched.median) / perByte.median).toFixed(0)}% (${((100 * stitched.min) / perByte.min).toFixed(0)}%) of ${limitOf(name)}` : '';
  summary.push({ name, ns: t, tsc_per_byte: perByte, tsc_per_op: perOp,
    vs_openssl: peer ? { version: peerName, median: peer.median / t.median, min: peer.min / t.min } : null,
    of_limit: ofLimit ? { limit: limitOf(name), median: stitched.median / perByte.median, min: stitched.min / perByte.min } : null });
  const rate = g.bytes_per_second ? `${(stat(name, (b) => b.bytes_per_second).median / 1e9).toFixed(2)} GB/s` : '';
  return [name, fmt(t, 0), rate, tsc, ratio, ofLimit];
});
const header = ['case: median (min-max)', 'time ns', 'rate (1e9 B/s)', 'TSC ticks', `vs ${peerName}: median (min)`, "of the core's limit: median (min)"];
const widths = header.map((h, i) => Math.max(h.length, ...table.map((r) => r[i].length)));
const line = (cells) => `| ${cells.map((c, i) => c.padEnd(widths[i])).join(' | ')} |`;
const ctx = data.context;
console.log(`${ctx.date || ''}; ${ctx.cpu_model || ''} ${ctx.num_cpus} CPUs @ ${ctx.mhz_per_cpu} MHz; TSC ${ctx.tsc_ghz} GHz; ` +
  `flags: ${ctx.cpu_flags || '?'}; GCM available: ${ctx.gcm_available}, selected: ${ctx.gcm_selected}; ` +
  `curve: ${ctx.curve_selected || '?'}; ${ctx.openssl}, OPENSSL_ia32cap ${ctx.openssl_ia32cap || 'unset'}`);
console.log(`${groups.size} cases, ${stat([...groups.keys()][0], nsPerOp).n} interleaved repetitions each`);
console.log(line(header));
console.log(`|${widths.map((w) => '-'.repeat(w + 2)).join('|')}|`);
for (const r of table) console.log(line(r));
// The targets this file's cases decide; the 512-bit path against the newest OpenSSL is
// bench/newest-openssl.js's.
const targets = [];
const x = summary.find((c) => c.name === 'x25519/tamberlin');
if (x && x.vs_openssl) {
  targets.push({ label: `X25519 vs ${peerName}, ready EVP_PKEYs`, ratio: x.vs_openssl.median, need: 1.35, met: x.vs_openssl.median >= 1.35 });
}
if (targets.length) {
  console.log('');
  for (const t of targets) console.log(`target: ${t.label}: ${t.ratio.toFixed(2)}x, need >= ${t.need}x: ${t.met ? 'yes' : 'NO'}`);
}
// native.json -> native-summary.json, native-aesni-only.json -> native-aesni-only-summary.json.
fs.writeFileSync(file.replace(/(\.json)?$/, '-summary.json'), JSON.stringify({ context: ctx, cases: summary, targets }, null, 2) + '\n');
