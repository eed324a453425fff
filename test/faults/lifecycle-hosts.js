'use strict';
// Runs lifecycle-child.js on a real host of hosts.js and checks what the addon wrote. node.exe runs
// under wine, whose console output cannot go to a pipe: both legs write to files.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');
const { REPO, LINUX_BINARY, WINDOWS_BINARY } = require('./hosts');

const CHILD = path.join(__dirname, 'lifecycle-child.js');

// A fresh seed per run unless one is given, so that a failure can be replayed.
const SEED = process.env.TAMBERLIN_FAULT_SEED ? Number(process.env.TAMBERLIN_FAULT_SEED)
  : Math.floor(Math.random() * 0x100000000);

// wine maps the Linux root to drive Z:.
const windowsPath = (p) => `Z:${p.replace(/\//g, '\\')}`;

function wineEnv() {
  const env = { ...process.env };
  const cache = process.env.TAMBERLIN_CACHE || path.join(REPO, '.cache');
  env.WINEPREFIX = path.join(cache, 'wine', 'prefix');
  env.WINEDEBUG = '-all';
  env.WINEDLLOVERRIDES = 'mscoree,mshtml=';
  // A prefix not yet set to Windows 10 claims an older Windows, which node.exe refuses.
  env.NODE_SKIP_PLATFORM_CHECK = '1';
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  return env;
}

// Runs the child with `args` after the addon path: gives status, signal, stdout and stderr.
function runChild(host, args, { timeout = 120000 } = {}) {
  const windows = host.platform === 'win';
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlin-lifecycle-'));
  const outFile = path.join(dir, 'stdout');
  const errFile = path.join(dir, 'stderr');
  const out = fs.openSync(outFile, 'w');
  const err = fs.openSync(errFile, 'w');
  const childArgs = windows ? [windowsPath(CHILD), windowsPath(WINDOWS_BINARY), ...args] : [CHILD, LINUX_BINARY, ...args];
  const env = windows ? wineEnv() : { ...process.env };
  delete env.TAMBERLIN_BACKTRACE;
  delete env.NODE_OPTIONS;
  const [file, argv] = windows ? ['wine', [host.path, ...childArgs]] : [host.path, childArgs];
  return new Promise((resolve) => {
    const child = spawn(file, argv, { stdio: ['ignore', out, err], env });
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      child.kill('SIGKILL');
    }, timeout);
    child.on('exit', (status, signal) => {
      clearTimeout(timer);
      fs.closeSync(out);
      fs.closeSync(err);
      const read = (f) => fs.readFileSync(f, 'latin1').replace(/\r\n/g, '\n');
      const r = { status, signal, timedOut, stdout: read(outFile), stderr: read(errFile),
        command: `${file} ${argv.join(' ')}` };
      fs.rmSync(dir, { recursive: true, force: true });
      resolve(r);
    });
  });
}

const HEADER = /^thread '<unnamed>' faulted at src\/[\w/.]+:\d+:\d+:$/;
const HINT = 'note: run with TAMBERLIN_BACKTRACE=1 for a stack trace, or TAMBERLIN_BACKTRACE=full for a full one';
const versionWarning = (n) => [
  `Minimum required Node-API version 8, found ${n}.`, '',
  'See the Node-API support matrix for more details: https://nodejs.org/api/n-api.html#node-api-version-matrix',
];

// Standard error as the addon's reports, each a header and one of `texts`, the hint line and the
// lines of `warning`, counted. Anything else (a host-status fault, the aborting line, the host's
// own fatal error) stops the count and is given as `unexpected`.
function readReports(stderr, texts, warning = null) {
  const lines = stderr.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  const counts = { reports: 0, hints: 0, warnings: 0 };
  for (let i = 0; i < lines.length; i++) {
    if (HEADER.test(lines[i]) && texts.includes(lines[i + 1])) {
      counts.reports++;
      i++;
    } else if (lines[i] === HINT) {
      counts.hints++;
    } else if (warning && warning.every((l, k) => lines[i + k] === l)) {
      counts.warnings++;
      i += warning.length - 1;
    } else {
      counts.unexpected = lines.slice(Math.max(0, i - 1), i + 8).join('\n');
      break;
    }
  }
  return counts;
}

module.exports = { SEED, runChild, readReports, versionWarning, HINT };
