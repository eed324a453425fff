'use strict';
// Loads the native addon: the prebuilt binary for this platform first, then a local build.
const path = require('path');
const fs = require('fs');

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

function load() {
  const tried = candidates();
  for (const file of tried) {
    if (fs.existsSync(file)) return require(file);
  }
  throw missingBinary(tried);
}

module.exports = load();
