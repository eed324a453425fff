'use strict';
// docs/benchmarks.md and docs/wasm.md hold only figures that scripts/bench-report.js makes from
// the committed results files: regenerating gives the committed pages, and a changed result
// changes its page.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const REPO = path.resolve(__dirname, '..', '..');
const SCRIPT = path.join(REPO, 'scripts', 'bench-report.js');
const RESULTS = path.join(REPO, 'bench', 'results');
const DOCS = path.join(REPO, 'docs');
const BEGIN = '<!-- bench-report: begin';
const END = '<!-- bench-report: end -->';

const report = (...args) => spawnSync(process.execPath, [SCRIPT, ...args], { encoding: 'utf8' });

// The page outside its generated part, which the script must leave alone.
const prose = (text) => text.slice(0, text.indexOf(BEGIN)) + text.slice(text.indexOf(END));

// Scratch copies of the results and of both pages, and the options that point the script at them.
function scratchCopies(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlin-bench-report-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const results = path.join(dir, 'results');
  fs.cpSync(RESULTS, results, { recursive: true });
  const docs = {};
  for (const page of ['benchmarks.md', 'wasm.md']) {
    docs[page] = path.join(dir, page);
    fs.copyFileSync(path.join(DOCS, page), docs[page]);
  }
  const args = ['--results', results, '--doc', docs['benchmarks.md'], '--wasm-doc', docs['wasm.md']];
  return { results, docs, args };
}

// Each page, the results file behind it, a change to one of its figures, and the row that must
// show the changed figure.
const PAGES = [
  {
    page: 'benchmarks.md',
    results: 'bench.json',
    change(data) {
      const [first] = data.cases;
      Object.assign(first, { median: 12345.6, min: 11111.1, max: 13579.2 });
      return { row: `| ${first.group} | ${first.name} |`, shows: /\| 12\.3k \(11\.1k–13\.6k\) \|/ };
    },
  },
  {
    page: 'benchmarks.md',
    results: 'cli.json',
    change(data) {
      const [size, ways] = Object.entries(data.sizes)[0];
      const [way, tools] = Object.entries(ways)[0];
      Object.assign(tools.tamberlin.open.seconds, { median: 1.23, min: 1.11, max: 1.36 });
      tools['tamberlin/age open'] = 4.56;
      const cell = way.replace(/\|/g, '\\|');
      return { row: `| ${size} | \`${cell}\` | tamberlin |`, shows: /\| 1\.23 \(1\.11–1\.36\) s, \d+ MiB \| 4\.56x \|$/ };
    },
  },
  {
    page: 'benchmarks.md',
    results: 'native-newest-openssl.json',
    change(data) {
      const c = data.cases.find((x) => x.vs_openssl);
      Object.assign(c.rate_gbps, { median: 9.87, min: 8.76, max: 10.9 });
      return { row: `| \`${c.name}\` | ${c.bytes / 1024} KiB |`, shows: /\| 9\.87 \(8\.76–10\.90\) \|/ };
    },
  },
  {
    page: 'wasm.md',
    results: 'eventloop.json',
    change(data) {
      const mixed = data.service.find((c) => c.backend === 'wasm' && c.scenario === 'mixed');
      Object.assign(mixed.small_p99_ms, { median: 77.7, min: 66.6, max: 88.8 });
      return { row: `| WebAssembly | ${mixed.label} |`, shows: /\| 77\.7 \(66\.6–88\.8\) ms \|/ };
    },
  },
];

test('bench report: the committed pages are what the committed results make', () => {
  for (const { results } of PAGES) assert.ok(fs.existsSync(path.join(RESULTS, results)), `${results} is not committed`);
  for (const page of new Set(PAGES.map((p) => p.page))) {
    const text = fs.readFileSync(path.join(DOCS, page), 'utf8');
    assert.ok(text.includes(BEGIN) && text.includes(END), `${page} has no generated section`);
  }
  const run = report('--check');
  assert.equal(run.status, 0, run.stderr);
});

test('bench report: a changed result changes its page and nothing but its figures', async (t) => {
  for (const { page, results: name, change } of PAGES) {
    await t.test(`${page} from ${name}`, (t) => {
      const { results, docs, args } = scratchCopies(t);
      const file = path.join(results, name);
      const data = JSON.parse(fs.readFileSync(file, 'utf8'));
      const { row: start, shows } = change(data);
      fs.writeFileSync(file, JSON.stringify(data));

      const check = report('--check', ...args);
      assert.equal(check.status, 1, 'a stale page passed the check');
      assert.match(check.stderr, new RegExp(`${page.replace('.', '\\.')} is not what .* run node scripts/bench-report\\.js`));

      const write = report(...args);
      assert.equal(write.status, 0, write.stderr);
      for (const other of Object.keys(docs)) {
        const before = fs.readFileSync(path.join(DOCS, other), 'utf8');
        const after = fs.readFileSync(docs[other], 'utf8');
        if (other === page) assert.equal(prose(after), prose(before));
        else assert.equal(after, before, `${other} changed with ${name}`);
      }
      const row = fs.readFileSync(docs[page], 'utf8').split('\n').find((l) => l.startsWith(start));
      assert.ok(row, `no row starting ${start}`);
      assert.match(row, shows);
      assert.equal(report('--check', ...args).status, 0);
    });
  }
});

test('bench report: a page without its markers is refused, and no page is overwritten', async (t) => {
  for (const page of new Set(PAGES.map((p) => p.page))) {
    await t.test(page, (t) => {
      const { docs, args } = scratchCopies(t);
      const others = Object.keys(docs).filter((p) => p !== page);
      // The other page is made stale, so that a write of it would show.
      for (const other of others) fs.writeFileSync(docs[other], fs.readFileSync(docs[other], 'utf8').replace(END, `stale\n${END}`));
      const kept = Object.fromEntries(others.map((o) => [o, fs.readFileSync(docs[o], 'utf8')]));
      fs.writeFileSync(docs[page], '# Page\n');
      const run = report(...args);
      assert.notEqual(run.status, 0);
      assert.match(run.stderr, /lacks the report markers/);
      assert.equal(fs.readFileSync(docs[page], 'utf8'), '# Page\n');
      for (const o of others) assert.equal(fs.readFileSync(docs[o], 'utf8'), kept[o], `${o} was written`);
    });
  }
});
