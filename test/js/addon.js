'use strict';
// The backend under test. TAMBERLIN_TEST_BACKEND=wasm: the WebAssembly build (tamberlin/wasm).
// Otherwise the native addon: the binary named by TAMBERLIN_TEST_BINARY (the Windows build
// under wine, a sanitizer build), else the local build, else the package as a user loads it. The
// local build comes before the package so that a stale prebuild can never stand in for a fresh
// build.
const fs = require('fs');
const path = require('path');

function native() {
  const override = process.env.TAMBERLIN_TEST_BINARY;
  const local = path.join(__dirname, '../../build/tamberlin.node');
  return override ? require(path.resolve(override)) : fs.existsSync(local) ? require(local) : require('../..');
}

module.exports = process.env.TAMBERLIN_TEST_BACKEND === 'wasm' ? require('../../wasm') : native();
