'use strict';
// The real hosts the fault suites run on, as scripts/test-faults.sh fetched them; run alone, a suite
// falls back to this machine's node.
const fs = require('fs');
const path = require('path');

const REPO = path.join(__dirname, '../..');

function parse(list) {
  return list.split(',').filter(Boolean).map((pair) => {
    const at = pair.indexOf('=');
    const name = pair.slice(0, at);
    const [platform, version] = name.split('-');
    return { name, platform, version, major: Number(version.split('.')[0]), path: pair.slice(at + 1) };
  });
}

const ALL = process.env.TAMBERLIN_FAULT_NODES
  ? parse(process.env.TAMBERLIN_FAULT_NODES)
  : [{ name: `linux-${process.versions.node}`, platform: 'linux', version: process.versions.node,
    major: Number(process.versions.node.split('.')[0]), path: process.execPath }];

// Linux hosts, optionally only those of the given major lines.
function linuxHosts(majors) {
  return ALL.filter((h) => h.platform === 'linux' && (!majors || majors.includes(h.major)));
}

function windowsHosts() {
  return ALL.filter((h) => h.platform === 'win');
}

// The addon binaries: the Linux build and the mingw-w64 build.
const LINUX_BINARY = path.join(REPO, 'build', 'tamberlin.node');
const WINDOWS_BINARY = path.join(REPO, 'build-win', 'tamberlin.node');

module.exports = { REPO, ALL, linuxHosts, windowsHosts, LINUX_BINARY, WINDOWS_BINARY, exists: fs.existsSync };
