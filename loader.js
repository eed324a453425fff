'use strict';
// Chooses the backend of tamberlin, once per thread: the native addon (the prebuilt binary for
// this platform, then a local build), else the WebAssembly build, which runs everywhere.
// TAMBERLIN_BACKEND=native or wasm takes that one and no other.
//
// The choice needs the file system, a hash and a require that loads binaries, and the WebAssembly
// build a random source where the runtime has no global crypto: the host. The
// CommonJS entries make theirs here, from require; the ES module entries (loader.mjs) from
// imports, since a bundle of ES modules has no require for Node's own modules. Nothing here
// requires one of those at load time.
const check = require('./binary-check.js');
const { setting } = require('./settings.js');

const PLATFORM = `${process.platform}-${process.arch}`;

// Where binaries may be: beside this file (the package itself, or a bundle that holds this file),
// then, for a bundle, the tamberlin package installed where the bundle runs.
function packageFolders(host) {
  const folders = [host.dir];
  try {
    const installed = host.path.dirname(host.load.resolve('tamberlin/package.json'));
    if (installed !== host.dir) folders.push(installed);
  } catch (e) {
    // No installed package: the bundle runs on its own.
  }
  return folders;
}

function candidates(host, folders) {
  return folders.flatMap((folder) => [
    host.path.join(folder, 'prebuilds', PLATFORM, 'tamberlin.node'),
    host.path.join(folder, 'build', 'tamberlin.node'),
  ]);
}

// The platforms a package folder has prebuilt binaries for.
function prebuiltPlatforms(host, folder) {
  try {
    return host.fs.readdirSync(host.path.join(folder, 'prebuilds'))
      .filter((name) => host.fs.existsSync(host.path.join(folder, 'prebuilds', name, 'tamberlin.node')));
  } catch (e) {
    return [];
  }
}

// The error for a platform with no binary: what was looked for and where, and the commands that
// build one inside the package folder. A clone has the Node-API headers from `npm ci`; an
// installed package fetches the pinned release of them.
function missingBinary(host, folders, tried) {
  const home = folders[folders.length - 1];
  const prebuilt = prebuiltPlatforms(host, home);
  let headers = '';
  try {
    headers = require('./package.json').devDependencies['node-api-headers'] || '';
  } catch (e) {
    // A package.json without it: the newest headers serve as well.
  }
  const spec = headers ? `node-api-headers@${headers}` : 'node-api-headers';
  const haveHeaders = host.fs.existsSync(host.path.join(home, 'node_modules', 'node-api-headers', 'include', 'node_api.h'));
  const lines = [
    `tamberlin: no binary for ${PLATFORM} (Node ${process.versions.node}) in this package (prebuilt: ` +
      `${prebuilt.length ? prebuilt.join(', ') : 'none'}), and no local build. Looked in:`,
    ...tried.map((file) => `  ${file}`),
    'Build one in the package folder (CMake 3.20 or later and a C++20 compiler: g++ 12, clang 14 or newer):',
    `  cd "${home}"`,
    ...(haveHeaders ? [] : [`  npm pack ${spec} && tar -xzf node-api-headers-*.tgz`]),
    `  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTAMBERLIN_TESTS=OFF${haveHeaders ? '' : ' -DNAPI_HEADERS_DIR=package/include'}`,
    '  cmake --build build --target tamberlin',
  ];
  const error = new Error(lines.join('\n'));
  error.code = 'TAMBERLIN_NO_BINARY';
  return error;
}

function wasm(reason, host) {
  const engine = require('./wasm/engine.js');
  if (host) engine.useRandomFill(host.randomFillSync);
  return { name: 'wasm', file: null, simd: engine.simd, reason, functions: engine.functions };
}

// Each binary is checked before the system's loader maps it (binary-check.js): a prebuild against
// the manifest build:prebuilds wrote, a local build against its own headers. A refused one is
// passed over, with the reason kept for tamberlin/backend or for the error of a forced load.
function refusal(host, file) {
  const bytes = host.fs.readFileSync(file);
  const prebuilds = host.path.dirname(host.path.dirname(file));
  if (host.path.basename(prebuilds) !== 'prebuilds') {
    const short = check.truncation(bytes);
    return short && `the local binary ${file} ${short.replace(/^it /, '')}`;
  }
  const manifestFile = host.path.join(prebuilds, check.MANIFEST);
  let manifest;
  try {
    manifest = JSON.parse(host.fs.readFileSync(manifestFile, 'utf8'));
  } catch (e) {
    return `the prebuilt binary ${file} cannot be checked: ${manifestFile} ${e.code === 'ENOENT' ? 'is missing' : `is unreadable (${e.message})`}`;
  }
  const mismatch = check.manifestMismatch(check.describe(bytes, host.sha256), manifest[PLATFORM]);
  return mismatch && `the prebuilt binary ${file} does not match prebuilds/${check.MANIFEST}: ${mismatch}`;
}

function choose(host) {
  const forced = setting('TAMBERLIN_BACKEND');
  // Read now, whichever backend runs, as TAMBERLIN_BACKEND is.
  setting('TAMBERLIN_WASM_BUILD');
  if (forced === 'wasm') return wasm('TAMBERLIN_BACKEND=wasm', host);
  if (host === null) {
    const why = 'this bundle has no require to load a binary with (require(\'tamberlin\') bundled as an ES module; import it instead, or keep tamberlin external)';
    if (forced === 'native') throw new Error(`tamberlin: TAMBERLIN_BACKEND=native, but ${why}`);
    return wasm(why, host);
  }

  const folders = packageFolders(host);
  const tried = candidates(host, folders);
  const refused = [];
  let file;
  for (const candidate of tried.filter((f) => host.fs.existsSync(f))) {
    const reason = refusal(host, candidate);
    if (reason === null) {
      file = candidate;
      break;
    }
    refused.push(reason);
  }
  if (file === undefined) {
    if (refused.length === 0) {
      if (forced === 'native') throw missingBinary(host, folders, tried);
      return wasm(`no native binary for ${PLATFORM} in ${folders.join(' or ')}`, host);
    }
    if (forced === 'native') {
      const error = new Error(`tamberlin: TAMBERLIN_BACKEND=native, but no native binary here can be loaded: ${refused.join('; ')}`);
      error.code = 'TAMBERLIN_BAD_BINARY';
      throw error;
    }
    return wasm(refused.join('; '), host);
  }
  const found = forced === 'native' ? 'TAMBERLIN_BACKEND=native' : 'native binary found';
  try {
    return { name: 'native', file, simd: null, reason: [found, ...refused].join('; '), functions: host.load(file) };
  } catch (e) {
    // A binary for this platform and architecture that this system cannot load: a glibc build
    // on musl, say.
    if (forced === 'native') throw e;
    return wasm([...refused, `the native binary ${file} did not load: ${e.message.split('\n')[0]}`].join('; '), host);
  }
}

// One choice per thread, whichever entry asks first. `functions` is what require('tamberlin')
// gives and `info` what require('tamberlin/backend') gives.
let chosen;
function backend(host) {
  if (chosen === undefined) {
    const { functions, ...info } = choose(host);
    chosen = { functions, info };
  }
  return chosen;
}

// A bundler replaces the require it sees with its own, which cannot load a binary: Node's is made
// afresh for this file (the bundle's, once bundled). A CommonJS require('tamberlin') bundled into
// an ES module has no require at all: null, and the WebAssembly build, which needs none, serves.
function commonJsHost() {
  let fs, path, crypto, nodeModule;
  try {
    [fs, path, crypto, nodeModule] = [require('fs'), require('path'), require('crypto'), require('module')];
  } catch (e) {
    return null;
  }
  return {
    fs,
    path,
    sha256: (bytes) => crypto.createHash('sha256').update(bytes).digest('hex'),
    randomFillSync: crypto.randomFillSync,
    load: nodeModule.createRequire(__filename),
    dir: __dirname,
  };
}

// The file this code runs from (the bundle's, once bundled), or undefined in an ES module bundle,
// which has no __filename.
function ownFile() {
  try {
    return typeof __filename === 'string' ? __filename : undefined;
  } catch (e) {
    // A bundler that decided at build time that there is one.
    return undefined;
  }
}

module.exports = { backend, ownFile, fromCommonJs: () => backend(commonJsHost()) };
