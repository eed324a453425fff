'use strict';
// tamberlin seal/open against age (ssh-ed25519 recipient) on the same file, output to a file:
// interleaved rounds, medians with spread, wall time and peak resident memory (/usr/bin/time).
// tamberlin -o calls fsync before the rename; "tamberlin >" (standard output redirected to a
// file, no fsync) shows what that costs, and "fsync after >" times an fsync of the file that run
// just wrote, on its own. Each round runs every tool once, a different one first each time; the
// load average before and after is kept with the figures in bench/results/cli.json.
//
//   node bench/cli.js [SIZE_MIB...]      (default 1024; TAMBERLIN_BENCH_ROUNDS, default 7)
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const ROOT = path.join(__dirname, '..');
const CLI = path.join(ROOT, 'bin', 'tamberlin.js');
const sizes = (process.argv.slice(2).length ? process.argv.slice(2) : ['1024']).map(Number);
const rounds = Number(process.env.TAMBERLIN_BENCH_ROUNDS || 7);
const dir = fs.mkdtempSync(path.join(process.env.TAMBERLIN_BENCH_SCRATCH || os.tmpdir(), 'tamberlin-bench-cli-'));
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));

function sh(cmd) {
  const r = spawnSync('bash', ['-c', cmd], { stdio: ['ignore', 'ignore', 'pipe'] });
  if (r.status !== 0) throw new Error(`${cmd}: ${r.stderr}`);
}

// Wall seconds and peak KiB of one run. The dirty pages of earlier runs are written out first,
// untimed: age leaves its whole output dirty, and the kernel's write-back of it otherwise slows
// whatever runs next (seen: an open -o of 1 GiB 1.5 s after a tamberlin run, 3.3 s after age).
function timed(cmd) {
  spawnSync('sync');
  const report = path.join(dir, 'time');
  sh(`/usr/bin/time -f '%e %M' -o '${report}' bash -c '${cmd.replace(/'/g, "'\\''")}'`);
  const [seconds, kib] = fs.readFileSync(report, 'latin1').trim().split('\n').pop().split(' ').map(Number);
  return { seconds, peakMiB: kib / 1024 };
}

// Seconds of one fsync of a file, without the start-up of the process that makes it.
function fsyncSeconds(file) {
  const script = "const fs=require('fs');const fd=fs.openSync(process.argv[1],'r+');" +
    "const t=process.hrtime();fs.fsyncSync(fd);const d=process.hrtime(t);console.log(d[0]+d[1]/1e9)";
  const r = spawnSync(process.execPath, ['-e', script, file], { encoding: 'latin1' });
  if (r.status !== 0) throw new Error(`fsync of ${file}: ${r.stderr}`);
  return Number(r.stdout.trim());
}

const f = (n) => path.join(dir, n);
sh(`cd '${dir}' && node '${CLI}' keygen -o alice && node '${CLI}' keygen -o bob && ssh-keygen -q -t ed25519 -N '' -f age-key`);
const node = process.execPath;
const T = `'${node}' '${CLI}'`;
// Each run writes a file that does not exist yet: the one before it is removed untimed, so that
// no tool pays for freeing an old output, and at most one opened file at a time takes disk space.
const TOOLS = {
  'tamberlin -o': {
    seal: [`${T} seal --to ${f('bob.pub')} --key ${f('alice')} ${f('plain')} -o ${f('t.sealed')}`, 't.sealed'],
    open: [`${T} open --from ${f('alice.pub')} --key ${f('bob')} ${f('t.sealed')} -o ${f('t.opened')}`, 't.opened'],
  },
  'tamberlin >': {
    seal: [`${T} seal --to ${f('bob.pub')} --key ${f('alice')} ${f('plain')} > ${f('s.sealed')}`, 's.sealed'],
    open: [`${T} open --from ${f('alice.pub')} --key ${f('bob')} ${f('s.sealed')} > ${f('s.opened')}`, 's.opened'],
  },
  'age -o': {
    seal: [`age -R ${f('age-key.pub')} -o ${f('a.sealed')} ${f('plain')}`, 'a.sealed'],
    open: [`age -d -i ${f('age-key')} -o ${f('a.opened')} ${f('a.sealed')}`, 'a.opened'],
  },
};

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const summary = (xs) => ({ median: median(xs), min: Math.min(...xs), max: Math.max(...xs), runs: xs });

const load = () => os.loadavg().map((x) => Number(x.toFixed(2)));
const results = {
  date: new Date().toISOString(), cpu: os.cpus()[0].model.trim(), node: process.version, age: spawnSync('age', ['--version']).stdout.toString().trim(), cpus: os.cpus().length,
  rounds, loadBefore: load(), sizes: {},
};
for (const mib of sizes) {
  fs.writeFileSync(f('plain'), '');
  sh(`head -c ${mib * 1048576} /dev/urandom > ${f('plain')}`);
  const names = Object.keys(TOOLS);
  const runs = {};
  for (const n of names) runs[n] = { seal: [], open: [] };
  const fsyncs = { seal: [], open: [] };
  for (let r = 0; r < rounds; r++) {
    // A different tool goes first each round, so that none always meets a cold or warm cache.
    const order = names.map((_, i) => names[(i + r) % names.length]);
    for (const op of ['seal', 'open']) {
      for (const n of order) {
        const [cmd, out] = TOOLS[n][op];
        fs.rmSync(f(out), { force: true });
        runs[n][op].push(timed(cmd));
        if (n === 'tamberlin >') fsyncs[op].push(fsyncSeconds(f(out)));
        if (op === 'open') {
          if (r === 0 && n !== 'age -o' && spawnSync('cmp', ['-s', f('plain'), f(out)]).status !== 0) {
            throw new Error(`${n} did not give the file back`);
          }
          fs.rmSync(f(out), { force: true });
        }
      }
    }
  }
  const row = {};
  for (const n of names) {
    row[n] = {};
    for (const op of ['seal', 'open']) {
      row[n][op] = { seconds: summary(runs[n][op].map((x) => x.seconds)), peakMiB: summary(runs[n][op].map((x) => Math.round(x.peakMiB))) };
    }
  }
  row['fsync after >'] = { seal: { seconds: summary(fsyncs.seal) }, open: { seconds: summary(fsyncs.open) } };
  results.sizes[`${mib} MiB`] = row;
  console.log(`\n${mib} MiB, ${rounds} rounds: median seconds (min-max), median peak MiB`);
  for (const n of Object.keys(row)) {
    const cell = (op) => {
      const s = row[n][op].seconds;
      const memory = row[n][op].peakMiB ? ` ${row[n][op].peakMiB.median} MiB` : '';
      return `${s.median.toFixed(2)} (${s.min.toFixed(2)}-${s.max.toFixed(2)}) s${memory}`;
    };
    console.log(`  ${n.padEnd(13)} seal ${cell('seal').padEnd(30)} open ${cell('open')}`);
  }
  for (const x of ['plain', 't.sealed', 't.opened', 's.sealed', 's.opened', 'a.sealed', 'a.opened']) fs.rmSync(f(x), { force: true });
}
results.loadAfter = load();
console.log(`load average before ${results.loadBefore.join(' ')}, after ${results.loadAfter.join(' ')} (${results.cpus} cores)`);
fs.mkdirSync(path.join(ROOT, 'bench', 'results'), { recursive: true });
fs.writeFileSync(path.join(ROOT, 'bench', 'results', 'cli.json'), `${JSON.stringify(results, null, 2)}\n`);
console.log('\nwritten: bench/results/cli.json');
