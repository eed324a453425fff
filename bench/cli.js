'use strict';
// tamberlin seal/open against age (ssh-ed25519 recipient) on the same file, every way a user
// connects them: -o FILE, standard output redirected to a file, standard output into a pipe,
// standard input from a pipe, and pipes on both sides. Interleaved rounds, medians with spread,
// wall time and peak resident memory of the largest process of the run (/usr/bin/time). Each
// round runs every way and tool once, a different tool first each time; the load average before
// and after is kept with the figures in bench/results/cli.json.
//
//   node bench/cli.js [SIZE_MIB...]      (default 1024; TAMBERLIN_BENCH_ROUNDS, default 5)
//
// TAMBERLIN_BENCH_BASELINE names another copy of bin/tamberlin.js (an older commit's, checked
// out inside a copy of the package with its addon) to time in the same rounds, as "baseline".
//
// Files go to TAMBERLIN_BENCH_SCRATCH (default: the temporary folder), and so does the scratch
// file of an open from a pipe.
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const ROOT = path.join(__dirname, '..');
const CLI = path.join(ROOT, 'bin', 'tamberlin.js');
const sizes = (process.argv.slice(2).length ? process.argv.slice(2) : ['1024']).map(Number);
const rounds = Number(process.env.TAMBERLIN_BENCH_ROUNDS || 5);
const dir = fs.mkdtempSync(path.join(process.env.TAMBERLIN_BENCH_SCRATCH || os.tmpdir(), 'tamberlin-bench-cli-'));
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));

function sh(cmd) {
  const r = spawnSync('bash', ['-c', cmd], { stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, TMPDIR: dir } });
  if (r.status !== 0) throw new Error(`${cmd}: ${r.stderr}`);
}

// Wall seconds and peak KiB of one run. The dirty pages of earlier runs are written out first,
// untimed: age leaves its whole output dirty, and the kernel's write-back of it otherwise slows
// whatever runs next (seen: an open -o of 1 GiB 1.5 s after a tamberlin run, 3.3 s after age).
function timed(cmd) {
  spawnSync('sync');
  const report = path.join(dir, 'time');
  sh(`/usr/bin/time -f '%e %M' -o '${report}' bash -o pipefail -c '${cmd.replace(/'/g, "'\\''")}'`);
  const [seconds, kib] = fs.readFileSync(report, 'latin1').trim().split('\n').pop().split(' ').map(Number);
  return { seconds, peakMiB: kib / 1024 };
}

const f = (n) => path.join(dir, n);
sh(`cd '${dir}' && node '${CLI}' keygen -o alice && node '${CLI}' keygen -o bob && ssh-keygen -q -t ed25519 -N '' -f age-key`);
const T = `'${process.execPath}' '${CLI}'`;

// Each tool's seal and open of IN with the output left to the way: an input, an output.
const TOOLS = {
  tamberlin: {
    seal: `${T} seal --to ${f('bob.pub')} --key ${f('alice')}`,
    open: `${T} open --from ${f('alice.pub')} --key ${f('bob')}`,
    sealed: 't.sealed',
  },
  age: {
    seal: `age -R ${f('age-key.pub')}`,
    open: `age -d -i ${f('age-key')}`,
    sealed: 'a.sealed',
  },
};
if (process.env.TAMBERLIN_BENCH_BASELINE) {
  const B = `'${process.execPath}' '${path.resolve(process.env.TAMBERLIN_BENCH_BASELINE)}'`;
  // The same key files and sealed file as tamberlin's: the format is the same.
  TOOLS.baseline = {
    seal: `${B} seal --to ${f('bob.pub')} --key ${f('alice')}`,
    open: `${B} open --from ${f('alice.pub')} --key ${f('bob')}`,
    sealed: 't.sealed',
  };
}
// The ways, each a command line from a tool's command, its input file and its output file.
const WAYS = {
  '-o FILE': (cmd, input, out) => `${cmd} -o '${out}' '${input}'`,
  '> FILE': (cmd, input, out) => `${cmd} '${input}' > '${out}'`,
  '| cat': (cmd, input, out) => `${cmd} '${input}' | cat > '${out}'`,
  'cat |': (cmd, input, out) => `cat '${input}' | ${cmd} > '${out}'`,
  'cat | … | cat': (cmd, input, out) => `cat '${input}' | ${cmd} | cat > '${out}'`,
};

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const summary = (xs) => ({ median: median(xs), min: Math.min(...xs), max: Math.max(...xs), runs: xs });

const load = () => os.loadavg().map((x) => Number(x.toFixed(2)));
const results = {
  date: new Date().toISOString(), cpu: os.cpus()[0].model.trim(), node: process.version, age: spawnSync('age', ['--version']).stdout.toString().trim(), cpus: os.cpus().length,
  scratch: dir, rounds, loadBefore: load(), sizes: {},
};
const tools = Object.keys(TOOLS);
const ways = Object.keys(WAYS);
for (const mib of sizes) {
  sh(`head -c ${mib * 1048576} /dev/urandom > ${f('plain')}`);
  // The sealed files that every open reads, made once, untimed.
  sh(`${TOOLS.tamberlin.seal} -o ${f('t.sealed')} ${f('plain')} && ${TOOLS.age.seal} -o ${f('a.sealed')} ${f('plain')}`);
  const runs = {};
  for (const w of ways) for (const n of tools) runs[`${w}\t${n}`] = { seal: [], open: [] };
  for (let r = 0; r < rounds; r++) {
    for (const op of ['seal', 'open']) {
      for (const w of ways) {
        // A different tool goes first each round, so that none always meets a cold or warm cache.
        for (const n of tools.map((_, i) => tools[(i + r) % tools.length])) {
          const out = f('out');
          fs.rmSync(out, { force: true });
          const input = op === 'seal' ? f('plain') : f(TOOLS[n].sealed);
          runs[`${w}\t${n}`][op].push(timed(WAYS[w](TOOLS[n][op], input, out)));
          if (op === 'open' && r === 0 && spawnSync('cmp', ['-s', f('plain'), out]).status !== 0) {
            throw new Error(`${n} ${w} did not give the file back`);
          }
          fs.rmSync(out, { force: true });
        }
      }
    }
  }
  const row = {};
  for (const w of ways) {
    row[w] = {};
    for (const n of tools) {
      row[w][n] = {};
      for (const op of ['seal', 'open']) {
        const xs = runs[`${w}\t${n}`][op];
        row[w][n][op] = { seconds: summary(xs.map((x) => x.seconds)), peakMiB: summary(xs.map((x) => Math.round(x.peakMiB))) };
      }
    }
    for (const op of ['seal', 'open']) {
      for (const n of tools.filter((x) => x !== 'age')) {
        row[w][`${n}/age ${op}`] = Number((row[w][n][op].seconds.median / row[w].age[op].seconds.median).toFixed(2));
      }
    }
  }
  results.sizes[`${mib} MiB`] = row;
  console.log(`\n${mib} MiB, ${rounds} rounds: median seconds (min-max), median peak MiB; each time over age's`);
  const cell = (c) => `${c.seconds.median.toFixed(2)} (${c.seconds.min.toFixed(2)}-${c.seconds.max.toFixed(2)}) s ${c.peakMiB.median} MiB`;
  for (const op of ['seal', 'open']) {
    for (const w of ways) {
      const x = row[w];
      const others = tools.filter((n) => n !== 'age').map((n) => `${n} ${cell(x[n][op]).padEnd(30)} ${x[`${n}/age ${op}`].toFixed(2)}x`);
      console.log(`  ${op} ${w.padEnd(14)} age ${cell(x.age[op]).padEnd(30)} ${others.join('  ')}`);
    }
  }
  for (const x of ['plain', 't.sealed', 'a.sealed']) fs.rmSync(f(x), { force: true });
}
results.loadAfter = load();
console.log(`load average before ${results.loadBefore.join(' ')}, after ${results.loadAfter.join(' ')} (${results.cpus} cores)`);
fs.mkdirSync(path.join(ROOT, 'bench', 'results'), { recursive: true });
fs.writeFileSync(path.join(ROOT, 'bench', 'results', 'cli.json'), `${JSON.stringify(results, null, 2)}\n`);
console.log('\nwritten: bench/results/cli.json');
