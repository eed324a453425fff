'use strict';
// Both WebAssembly builds, each on its own instance, for tests that compare them or drive their
// random source; the native addon beside them where it is built.
const fs = require('fs');
const path = require('path');
const { createBackend } = require('../../wasm/core.js');
const modules = require('../../wasm/module.js');

const REPO = path.join(__dirname, '..', '..');
const NATIVE = path.resolve(process.env.TAMBERLIN_TEST_BINARY || path.join(REPO, 'build', 'tamberlin.node'));

// A fresh instance of one build ('simd' or 'scalar') over the given random source.
function instantiate(build, fillRandom) {
  return createBackend(new WebAssembly.Module(Buffer.from(modules[build], 'base64')), fillRandom);
}

const native = () => (fs.existsSync(NATIVE) ? require(NATIVE) : null);

module.exports = { BUILDS: ['simd', 'scalar'], NATIVE, REPO, instantiate, native };
