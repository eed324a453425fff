'use strict';
// docs/benchmarks.md holds only figures that scripts/bench-report.js makes from the committed
// results files: regenerating gives the committed page, and a changed result changes the page.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const REPO = path.resolve(__dirname, '..', '..');
const SCRIPT = path.join(REPO, 'scripts', 'bench-report.js');
const RESULTS = path.join(REPO, 'bench', 'results');
const DOC = path.join(REPO, 'docs', 'benchmarks.md');
const BEGIN = '<!-- bench-report: begin';
const END = '<!-- bench-report: end -->';

const report = (...args) => spawnSync(process.execPath, [SCRIPT, ...args], { encoding: 'utf8' });

// The page outside its generated part, which the script must leave alone.
const prose = (text) => text.slice(0, text.indexOf(BEGIN)) + text.slice(text.indexOf(END));

function scratchCopies(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlin-bench-report-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const results = path.join(dir, 'results');
  fs.cpSync(RESULTS, results, { recursive: true });
  const doc = path.join(dir, 'benchmarks.md');
  fs.copyFileSync(DOC, doc);
  return { results, doc };
}

test('bench report: the committed page is what the committed results make', () => {
  assert.ok(fs.readdirSync(RESULTS).some((f) => f.endsWith('.json')), 'no results files are committed');
  const run = report('--check');
  assert.equal(run.status, 0, run.stderr);
});

test('bench report: a changed result changes the page and nothing but its figures', (t) => {
  const { results, doc } = scratchCopies(t);
  const file = path.join(results, 'bench.json');
  const data = JSON.parse(fs.readFileSync(file, 'utf8'));
  const [first] = data.cases;
  Object.assign(first, { median: 12345.6, min: 11111.1, max: 13579.2 });
  fs.writeFileSync(file, JSON.stringify(data));

  const check = report('--check', '--results', results, '--doc', doc);
  assert.equal(check.status, 1, 'a stale page passed the check');
  assert.match(check.stderr, /run node scripts\/bench-report\.js/);

  const write = report('--results', results, '--doc', doc);
  assert.equal(write.status, 0, write.stderr);
  const before = fs.readFileSync(DOC, 'utf8');
  const after = fs.readFileSync(doc, 'utf8');
  assert.equal(prose(after), prose(before));
  const row = after.split('\n').find((l) => l.startsWith(`| ${first.group} | ${first.name} |`));
  assert.ok(row, `no row for ${first.group}/${first.name}`);
  assert.match(row, /\| 12\.3k \(11\.1k–13\.6k\) \|/);
  assert.equal(report('--check', '--results', results, '--doc', doc).status, 0);
});

test('bench report: a page without its markers is refused, not overwritten', (t) => {
  const { results, doc } = scratchCopies(t);
  fs.writeFileSync(doc, '# Benchmarks\n');
  const run = report('--results', results, '--doc', doc);
  assert.notEqual(run.status, 0);
  assert.match(run.stderr, /lacks the report markers/);
  assert.equal(fs.readFileSync(doc, 'utf8'), '# Benchmarks\n');
});
