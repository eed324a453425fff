'use strict';
// SIGINT, SIGTERM and SIGHUP in the middle of a seal or an open: the half-written temporary file
// beside -o OUT, or the scratch file of an open to standard output, is gone afterwards, OUT never
// appears, and the command dies of the signal.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { CLI, NODE, scratch, keyFiles, sparse, MiB, GiB } = require('./common');

const skip = process.platform === 'win32' && 'POSIX signals';
const SIZE = 1.5 * GiB;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Files in dir (or in the scratch folder) named like a temporary file, with their sizes.
function temporaries(dir) {
  return fs.readdirSync(dir).filter((f) => f.endsWith('.tmp')).map((f) => {
    try {
      return { name: f, size: fs.statSync(path.join(dir, f)).size };
    } catch (e) {
      return { name: f, size: 0 };
    }
  });
}

test('a signal mid-way leaves no temporary file', { skip, timeout: 10 * 60 * 1000 }, async (t) => {
  const dir = scratch('signals');
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const args = keyFiles(dir);
  const plain = path.join(dir, 'plain');
  const sealed = path.join(dir, 'sealed');
  sparse(plain, SIZE);
  const made = spawnSync(NODE, [CLI, ...args.seal, plain, '-o', sealed]);
  assert.equal(made.status, 0, made.stderr.toString());

  const CASES = [
    { name: 'seal FILE -o OUT', args: [...args.seal, plain, '-o', path.join(dir, 'out')], watch: dir },
    { name: 'open FILE -o OUT', args: [...args.open, sealed, '-o', path.join(dir, 'out')], watch: dir },
    // Through a pipe: standard input redirected from a file is read as a file, with no scratch file.
    { name: 'cat FILE | open (scratch file)', args: args.open, pipeFrom: sealed, watch: path.join(dir, 'tmp'), spool: true },
  ];
  fs.mkdirSync(path.join(dir, 'tmp'));
  for (const c of CASES) {
    for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
      await t.test(`${signal} during ${c.name}`, async () => {
        const cat = c.pipeFrom ? spawn('cat', [c.pipeFrom], { stdio: ['ignore', 'pipe', 'ignore'] }) : null;
        const child = spawn(NODE, [CLI, ...c.args], {
          stdio: [cat ? cat.stdout : 'ignore', 'ignore', 'pipe'], env: { ...process.env, TMPDIR: path.join(dir, 'tmp') },
        });
        if (cat) {
          cat.stdout.destroy();
          t.after(() => cat.kill());
        }
        let stderr = '';
        child.stderr.on('data', (d) => { stderr += d; });
        const ended = new Promise((resolve) => child.on('close', (status, sig) => resolve({ status, sig })));
        // Wait until the command is well into the work: a temporary file of some MiB, or (for
        // the scratch file, whose name goes at once) some seconds of running.
        const start = Date.now();
        let seen = false;
        while (Date.now() - start < 60000 && child.exitCode === null) {
          if (!c.spool && temporaries(c.watch).some((f) => f.size > 8 * MiB)) {
            seen = true;
            break;
          }
          if (c.spool && Date.now() - start > 700) {
            seen = true;
            break;
          }
          await sleep(20);
        }
        assert.ok(seen, `the command did not get going: ${stderr}`);
        child.kill(signal);
        const { status, sig } = await ended;
        assert.equal(sig, signal, `status ${status}, stderr:\n${stderr}`);
        assert.deepEqual(temporaries(c.watch), []);
        assert.ok(!fs.existsSync(path.join(dir, 'out')), 'OUT appeared');
        assert.deepEqual(fs.readdirSync(path.join(dir, 'tmp')), []);
      });
    }
  }
});
