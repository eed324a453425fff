'use strict';
// Chooses the backend of require('tamberlin'), once per thread: the native addon (the prebuilt
// binary for this platform, then a local build), else the WebAssembly build, which runs
// everywhere. TAMBERLIN_BACKEND=native or wasm takes that one and no other.
const path = require('path');
const fs = require('fs');
const check = require('./binary-check.js');
const { setting } = require('./settings.js');

const PLATFORM = `${process.platform}-${process.arch}`;

function candidates() {
  return [
    path.join(__dirname, 'prebuilds', PLATFORM, 'tamberlin.node'),
    path.join(__dirname, 'build', 'tamberlin.node'),
  ];
}

// The platforms this copy of the package has prebuilt binaries for.
function prebuiltPlatforms() {
  try {
    return fs.readdirSync(path.join(__dirname, 'prebuilds'))
      .filter((name) => fs.existsSync(path.join(__dirname, 'prebuilds', name, 'tamberlin.node')));
  } catch (e) {
    return [];
  }
}

// The error for a platform with no binary: what was looked for and where, and the commands that
// build one inside this package folder. A clone has the Node-API headers from `npm ci`; an
// installed package fetches the pinned release of them.
function missingBinary(tried) {
  const prebuilt = prebuiltPlatforms();
  let headers = '';
  try {
    headers = require('./package.json').devDependencies['node-api-headers'] || '';
  } catch (e) {
    // A package.json without it: the newest headers serve as well.
  }
  const spec = headers ? `node-api-headers@${headers}` : 'node-api-headers';
  const haveHeaders = fs.existsSync(path.join(__dirname, 'node_modules', 'node-api-headers', 'include', 'node_api.h'));
  const lines = [
    `tamberlin: no binary for ${PLATFORM} (Node ${process.versions.node}) in this package (prebuilt: ` +
      `${prebuilt.length ? prebuilt.join(', ') : 'none'}), and no local build. Looked in:`,
    ...tried.map((file) => `  ${file}`),
    'Build one in the package folder (CMake 3.20 or later and a C++20 compiler: g++ 12, clang 14 or newer):',
    `  cd "${__dirname}"`,
    ...(haveHeaders ? [] : [`  npm pack ${spec} && tar -xzf node-api-headers-*.tgz`]),
    `  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTAMBERLIN_TESTS=OFF${haveHeaders ? '' : ' -DNAPI_HEADERS_DIR=package/include'}`,
    '  cmake --build build --target tamberlin',
  ];
  const error = new Error(lines.join('\n'));
  error.code = 'TAMBERLIN_NO_BINARY';
  return error;
}

function wasm(reason) {
  const engine = require('./wasm/engine.js');
  return { name: 'wasm', file: null, simd: engine.simd, reason, functions: engine.functions };
}

// Each binary is checked before the system's loader maps it (binary-check.js): a prebuild against
// the manifest build:prebuilds wrote, a local build against its own headers. A refused one is
// passed over, with the reason kept for tamberlin/backend or for the error of a forced load.
function refusal(file) {
  const prebuilds = path.dirname(path.dirname(file));
  if (path.basename(prebuilds) !== 'prebuilds') {
    const short = check.truncation(file);
    return short && `the local binary ${file} ${short.replace(/^it /, '')}`;
  }
  const manifestFile = path.join(prebuilds, check.MANIFEST);
  let manifest;
  try {
    manifest = JSON.parse(fs.readFileSync(manifestFile, 'utf8'));
  } catch (e) {
    return `the prebuilt binary ${file} cannot be checked: ${manifestFile} ${e.code === 'ENOENT' ? 'is missing' : `is unreadable (${e.message})`}`;
  }
  const mismatch = check.manifestMismatch(file, manifest[PLATFORM]);
  return mismatch && `the prebuilt binary ${file} does not match prebuilds/${check.MANIFEST}: ${mismatch}`;
}

function choose() {
  const forced = setting('TAMBERLIN_BACKEND');
  // Read now, whichever backend runs, as TAMBERLIN_BACKEND is.
  setting('TAMBERLIN_WASM_BUILD');
  if (forced === 'wasm') return wasm('TAMBERLIN_BACKEND=wasm');

  const tried = candidates();
  const refused = [];
  let file;
  for (const candidate of tried.filter((f) => fs.existsSync(f))) {
    const reason = refusal(candidate);
    if (reason === null) {
      file = candidate;
      break;
    }
    refused.push(reason);
  }
  if (file === undefined) {
    if (refused.length === 0) {
      if (forced === 'native') throw missingBinary(tried);
      return wasm(`no native binary for ${PLATFORM}`);
    }
    if (forced === 'native') {
      const error = new Error(`tamberlin: TAMBERLIN_BACKEND=native, but no native binary here can be loaded: ${refused.join('; ')}`);
      error.code = 'TAMBERLIN_BAD_BINARY';
      throw error;
    }
    return wasm(refused.join('; '));
  }
  const found = forced === 'native' ? 'TAMBERLIN_BACKEND=native' : 'native binary found';
  try {
    return { name: 'native', file, simd: null, reason: [found, ...refused].join('; '), functions: require(file) };
  } catch (e) {
    // A binary for this platform and architecture that this system cannot load: a glibc build
    // on musl, say.
    if (forced === 'native') throw e;
    return wasm([...refused, `the native binary ${file} did not load: ${e.message.split('\n')[0]}`].join('; '));
  }
}

module.exports = choose();
