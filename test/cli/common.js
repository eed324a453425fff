'use strict';
// What the heavy command tests share: key files, the command line, and peak memory of a run.
const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
// As in test/js/cli.test.js: another copy of the command, or another node to run it.
const CLI = process.env.TAMBERLIN_CLI || path.join(ROOT, 'bin', 'tamberlin.js');
const NODE = process.env.TAMBERLIN_CLI_NODE || process.execPath;
const TIME = '/usr/bin/time';

// Large files go where there is room: TAMBERLIN_CLI_SCRATCH, else the temporary folder.
function scratch(name) {
  const base = process.env.TAMBERLIN_CLI_SCRATCH || os.tmpdir();
  return fs.mkdtempSync(path.join(base, `tamberlin-${name}-`));
}

// Key files of two holders in dir, and the arguments of a seal by alice for bob and an open by bob.
function keyFiles(dir) {
  const write = (name) => {
    const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
    fs.writeFileSync(path.join(dir, name), privateKey.export({ type: 'pkcs8', format: 'pem' }));
    fs.writeFileSync(path.join(dir, `${name}.pub`), publicKey.export({ type: 'spki', format: 'pem' }));
  };
  write('alice');
  write('bob');
  const f = (n) => path.join(dir, n);
  return { seal: ['seal', '--to', f('bob.pub'), '--key', f('alice')], open: ['open', '--from', f('alice.pub'), '--key', f('bob')] };
}

// Runs the command under /usr/bin/time; resolves { status, signal, stderr, peakKiB, seconds }.
// stdin and stdout are 'ignore', 'inherit', a file descriptor, or 'pipe' with onStdout/feed.
function measured(args, { stdin = 'ignore', stdout = 'ignore', onStdout, feed, onSpawn } = {}) {
  const report = path.join(os.tmpdir(), `tamberlin-time-${process.pid}-${crypto.randomBytes(4).toString('hex')}`);
  const child = spawn(TIME, ['-f', '%M %e', '-o', report, NODE, CLI, ...args], { stdio: [stdin, stdout, 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  if (onStdout) child.stdout.on('data', onStdout);
  if (feed) feed(child.stdin);
  if (onSpawn) onSpawn(child);
  return new Promise((resolve) => child.on('close', (status, signal) => {
    let peakKiB = null;
    let seconds = null;
    try {
      const line = fs.readFileSync(report, 'latin1').trim().split('\n').pop().split(' ');
      peakKiB = Number(line[0]);
      seconds = Number(line[1]);
      fs.unlinkSync(report);
    } catch (e) {
      // No report: time itself was killed.
    }
    resolve({ status, signal, stderr, peakKiB, seconds });
  }));
}

// A sparse file of size bytes: reading it costs no disk.
function sparse(file, size) {
  fs.closeSync(fs.openSync(file, 'w'));
  fs.truncateSync(file, size);
}

const MiB = 1 << 20;
const GiB = 1 << 30;

module.exports = { ROOT, CLI, NODE, TIME, scratch, keyFiles, measured, sparse, MiB, GiB };
