'use strict';
// What the addon writes to standard error about faults, on a real node in child processes.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('child_process');
const path = require('path');

const ADDON = path.join(__dirname, 'addon.js');
const HEADER = /^thread '<unnamed>' faulted at (src\/[\w/.]+):(\d+):(\d+):$/;
const WRONG_KEY_TEXT = 'failed result used as success: ArrayConversionError(())';
const HINT = 'note: run with TAMBERLIN_BACKTRACE=1 for a stack trace, or TAMBERLIN_BACKTRACE=full for a full one';
const FRAME = /^ {2}\d+: 0x[0-9a-f]+/;

// Runs `body` in a fresh node with the variable set as given (undefined: unset).
function runChild(body, setting) {
  const env = { ...process.env };
  delete env.TAMBERLIN_BACKTRACE;
  if (setting !== undefined) env.TAMBERLIN_BACKTRACE = setting;
  const script = `const t = require(${JSON.stringify(ADDON)});\n` +
    'const fault = () => { try { t.to_x25519_pub(new Uint8Array(31)); } catch (e) { console.log(e.message); } };\n' + body;
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', env });
  assert.strictEqual(r.status, 0, r.stderr);
  return { stdout: r.stdout.split('\n').filter(Boolean), stderr: r.stderr.split('\n').filter(Boolean) };
}

// Splits standard error into reports: a header, the text, and whatever follows up to the next header.
function reports(lines) {
  const out = [];
  for (const line of lines) {
    const m = HEADER.exec(line);
    if (m) out.push({ file: m[1], line: Number(m[2]), column: Number(m[3]), body: [] });
    else if (out.length > 0) out[out.length - 1].body.push(line);
    else assert.fail(`line before any report: ${line}`);
  }
  return out;
}

const hasTrace = (report) => report.body[1] === 'stack backtrace:' && report.body.slice(2).some((l) => FRAME.test(l));

test('a wrong-length key writes one report at its source position, and the caller still gets its Error', () => {
  const { stdout, stderr } = runChild('fault();');
  assert.deepStrictEqual(stdout, [`internal error in tamberlin module: ${WRONG_KEY_TEXT}`]);
  const [report, ...more] = reports(stderr);
  assert.deepStrictEqual(more, []);
  assert.strictEqual(report.file, 'src/lib.cc');
  assert.ok(report.line > 0 && report.column > 0);
  assert.deepStrictEqual(report.body, [WRONG_KEY_TEXT, HINT]);
});

test('the variable chooses the style; the hint comes once per process', async (t) => {
  const styles = [
    { setting: undefined, trace: false },
    { setting: '0', trace: false },
    { setting: 'full', trace: true, full: true },
    { setting: '1', trace: true },
    { setting: '', trace: true },
    { setting: 'yes', trace: true },
  ];
  for (const style of styles) {
    await t.test(`TAMBERLIN_BACKTRACE=${style.setting === undefined ? '(unset)' : JSON.stringify(style.setting)}`, () => {
      const { stderr } = runChild('fault(); fault();', style.setting);
      const [first, second, ...more] = reports(stderr);
      assert.deepStrictEqual(more, []);
      for (const r of [first, second]) assert.strictEqual(r.body[0], WRONG_KEY_TEXT);
      if (!style.trace) {
        assert.deepStrictEqual(first.body, [WRONG_KEY_TEXT, HINT]);
        assert.deepStrictEqual(second.body, [WRONG_KEY_TEXT]);
        return;
      }
      assert.ok(!stderr.includes(HINT));
      assert.ok(hasTrace(first) && hasTrace(second), stderr.join('\n'));
      // A short trace keeps to the addon's own frames; a full one shows the host's too.
      const frames = first.body.filter((l) => FRAME.test(l));
      const outside = frames.filter((l) => !/tamberlin\.node/.test(l));
      if (style.full) assert.ok(outside.length > 0, 'full trace shows host frames');
      else assert.deepStrictEqual(outside, []);
    });
  }
});

// The variable as the program sets it before the first report counts, on every OS: on Windows the
// C runtime keeps a copy of the environment made at start that process.env never reaches. Bun
// keeps process.env apart from the process's environment, so there only the environment the
// process was started with can count.
const ENV_REACHES_THE_PROCESS = !(process.versions && process.versions.bun);
test('the variable set from JavaScript before the first report counts', {
  skip: ENV_REACHES_THE_PROCESS ? false : 'Bun does not pass process.env changes to the process environment',
}, async (t) => {
  const SETTINGS = [['full', true], ['1', true], ['0', false], ['', true]];
  for (const [setting, traced] of SETTINGS) {
    await t.test(`process.env.TAMBERLIN_BACKTRACE = ${JSON.stringify(setting)}`, () => {
      const { stderr } = runChild(`process.env.TAMBERLIN_BACKTRACE = ${JSON.stringify(setting)}; fault();`);
      const [only, ...more] = reports(stderr);
      assert.deepStrictEqual(more, []);
      if (traced) assert.ok(hasTrace(only), stderr.join('\n'));
      else assert.deepStrictEqual(only.body, [WRONG_KEY_TEXT, HINT]);
    });
  }
});

test('changing the variable after the first report changes nothing', () => {
  const off = runChild('fault(); process.env.TAMBERLIN_BACKTRACE = "full"; fault();');
  assert.deepStrictEqual(reports(off.stderr).map((r) => r.body), [[WRONG_KEY_TEXT, HINT], [WRONG_KEY_TEXT]]);
  const full = runChild('fault(); delete process.env.TAMBERLIN_BACKTRACE; fault();', 'full');
  const both = reports(full.stderr);
  assert.strictEqual(both.length, 2);
  assert.ok(both.every(hasTrace));
});

test('reports from threads faulting at once never interleave', () => {
  const body = `
    const { Worker } = require('worker_threads');
    const source = 'const t = require(' + JSON.stringify(${JSON.stringify(ADDON)}) + ');' +
      'for (let i = 0; i < 40; i++) { try { t.decrypt(new Uint8Array(32), new Uint8Array(32), new Uint8Array(i % 12)); } catch (e) {} }';
    for (let w = 0; w < 6; w++) new Worker(source, { eval: true });
  `;
  const { stderr } = runChild(body, 'full');
  const all = reports(stderr);
  assert.strictEqual(all.length, 6 * 40);
  for (const r of all) {
    assert.match(r.body[0], /^range end index 12 out of range for slice of length \d+$/);
    assert.strictEqual(r.body[1], 'stack backtrace:');
    // Frame numbers run 0, 1, 2, ... within one report: lines of another report would break the run.
    const frames = r.body.slice(2);
    frames.forEach((l, i) => assert.ok(l.startsWith(`  ${i}: 0x`), `report broken at: ${l}`));
  }
});

// Node makes a piped standard error non-blocking; a reader that falls behind for less than a
// report may wait (250 ms) must not cost lines. One that stops for longer does: see
// test/faults/stderr.test.js.
test('reports survive a standard error pipe that fills up', async () => {
  const { spawn } = require('child_process');
  const script = `process.stderr; const t = require(${JSON.stringify(ADDON)});
    for (let i = 0; i < 200; i++) { try { t.to_x25519_pub(new Uint8Array(31)); } catch (e) {} }`;
  const env = { ...process.env, TAMBERLIN_BACKTRACE: 'full' };
  const child = spawn(process.execPath, ['-e', script], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  child.stderr.pause();
  await new Promise((resolve) => setTimeout(resolve, 100));
  let text = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => { text += chunk; });
  child.stderr.resume();
  const code = await new Promise((resolve) => child.on('close', resolve));
  assert.strictEqual(code, 0);
  const all = reports(text.split('\n').filter(Boolean));
  assert.strictEqual(all.length, 200);
  for (const r of all) {
    assert.strictEqual(r.body[0], WRONG_KEY_TEXT);
    assert.strictEqual(r.body[1], 'stack backtrace:');
  }
});
