'use strict';
// The machine a benchmark ran on, as its results file records it.
const fs = require('fs');
const os = require('os');

function cpuModel() {
  try {
    const line = fs.readFileSync('/proc/cpuinfo', 'utf8').split('\n').find((l) => l.startsWith('model name'));
    if (line) return line.slice(line.indexOf(':') + 1).trim();
  } catch {
    // not Linux: fall back to what Node reports
  }
  return os.cpus()[0] ? os.cpus()[0].model.trim() : 'unknown';
}

// On a shared machine the load says how far the figures hold.
const loadAverage = () => os.loadavg().map((x) => Number(x.toFixed(2)));

module.exports = { cpuModel, loadAverage };
