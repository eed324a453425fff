'use strict';
// Chooses the backend of require('tamberlin'), once per thread: the native addon (the prebuilt
// binary for this platform, then a local build), else the WebAssembly build, which runs
// everywhere. TAMBERLIN_BACKEND=native or wasm takes that one and no other.
const path = require('path');
const fs = require('fs');

const BACKENDS = ['native', 'wasm'];

function candidates() {
  return [
    path.join(__dirname, 'prebuilds', `${process.platform}-${process.arch}`, 'tamberlin.node'),
    path.join(__dirname, 'build', 'tamberlin.node'),
  ];
}

function wasm(reason) {
  const engine = require('./wasm/engine.js');
  return { name: 'wasm', file: null, simd: engine.simd, reason, functions: engine.functions };
}

function choose() {
  const forced = process.env.TAMBERLIN_BACKEND;
  if (forced !== undefined && forced !== '' && !BACKENDS.includes(forced)) {
    throw new Error(`tamberlin: TAMBERLIN_BACKEND is ${JSON.stringify(forced)}; it may be native or wasm`);
  }
  if (forced === 'wasm') return wasm('TAMBERLIN_BACKEND=wasm');

  const tried = candidates();
  const file = tried.find((f) => fs.existsSync(f));
  if (file === undefined) {
    if (forced === 'native') {
      throw new Error(`tamberlin: no binary for ${process.platform}-${process.arch}; looked in:\n  ${tried.join('\n  ')}\n` +
        'Build one with `npm run build`.');
    }
    return wasm(`no native binary for ${process.platform}-${process.arch}`);
  }
  try {
    return { name: 'native', file, simd: null, reason: forced === 'native' ? 'TAMBERLIN_BACKEND=native' : 'native binary found', functions: require(file) };
  } catch (e) {
    // A binary for this platform and architecture that this system cannot load: a glibc build
    // on musl, say.
    if (forced === 'native') throw e;
    return wasm(`the native binary ${file} did not load: ${e.message.split('\n')[0]}`);
  }
}

module.exports = choose();
