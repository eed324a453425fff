'use strict';
// The shape of the built binary: one exported entry, and no link-time tie to the host. An ELF build
// is read with nm and readelf (an AArch64 one with the aarch64-linux-gnu binutils), a Windows (PE)
// build with MinGW's objdump; scripts/test-windows.sh and scripts/test-arm64.sh run this file with
// the Linux node on build-win/ and build-arm64/, the programs that read them being x86-64 ones.
const test = require('node:test');
const assert = require('node:assert');
const { execFileSync, spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const BINARY = path.resolve(process.env.TAMBERLIN_TEST_BINARY || path.join(__dirname, '../../build/tamberlin.node'));
const magic = fs.existsSync(BINARY) ? fs.readFileSync(BINARY).subarray(0, 4) : Buffer.alloc(0);
const isElf = magic.equals(Buffer.from([0x7f, 0x45, 0x4c, 0x46]));
const isPe = magic.subarray(0, 2).equals(Buffer.from('MZ'));

// e_machine, read as little-endian (both targets are): 62 x86-64, 183 AArch64.
const ELF_MACHINES = {
  62: { name: 'x86-64', tools: '', loader: 'ld-linux-x86-64.so.2' },
  183: { name: 'AArch64', tools: 'aarch64-linux-gnu-', loader: 'ld-linux-aarch64.so.1' },
};
const machine = isElf ? ELF_MACHINES[fs.readFileSync(BINARY).readUInt16LE(18)] : undefined;
if (isElf && machine === undefined) throw new Error(`${BINARY}: an ELF file for neither x86-64 nor AArch64`);
const NM = isElf ? `${machine.tools}nm` : 'nm';
const READELF = isElf ? `${machine.tools}readelf` : 'readelf';

const dynamicSymbols = (flag) =>
  execFileSync(NM, ['-D', flag, BINARY], { encoding: 'utf8' }).split('\n').filter(Boolean)
    .map((line) => line.trim().split(/\s+/).pop());

test('ELF build: for the processor the file name promises', { skip: !isElf && 'not an ELF build' }, () => {
  // prebuilds/linux-arm64/ must hold an AArch64 file and prebuilds/linux-x64/ an x86-64 one.
  const folder = path.basename(path.dirname(BINARY));
  const expected = { 'linux-x64': 'x86-64', 'linux-arm64': 'AArch64' }[folder];
  if (expected !== undefined) assert.strictEqual(machine.name, expected, `${BINARY}`);
});

test('exports exactly napi_register_module_v1', { skip: !isElf && 'not an ELF build' }, () => {
  assert.deepStrictEqual(dynamicSymbols('--defined-only'), ['napi_register_module_v1']);
});

test('leaves no Node-API or V8 symbol for the loader to resolve', { skip: !isElf && 'not an ELF build' }, () => {
  const undefinedSymbols = dynamicSymbols('--undefined-only');
  assert.deepStrictEqual(undefinedSymbols.filter((s) => /napi_|node_api|v8|uv_/.test(s)), []);
  const needed = execFileSync(READELF, ['-d', BINARY], { encoding: 'utf8' })
    .split('\n').filter((l) => l.includes('(NEEDED)')).map((l) => /\[(.*)\]/.exec(l)[1]);
  assert.deepStrictEqual(needed.filter((lib) => !/^(libc|libm|libdl|libpthread|ld-linux)/.test(lib)), [],
    `unexpected libraries: ${needed.join(', ')}`);
});

// The Linux prebuilds are for every glibc from 2.17 on (the first for AArch64), and bring their own
// C++ runtime: the loader may be asked for nothing newer, nor for libstdc++ or libgcc_s (GLIBCXX_,
// CXXABI_, GCC_).
const GLIBC_FLOOR = [2, 17];
const SYSTEM_LIBRARIES = ['libc.so.6', 'libm.so.6', 'libdl.so.2', 'libpthread.so.0', ...(isElf ? [machine.loader] : [])];

// GLIBC_2.2.5 as [2, 2, 5]; null for any other version name.
function glibcVersion(name) {
  const m = /^GLIBC_(\d+(?:\.\d+)+)$/.exec(name);
  return m && m[1].split('.').map(Number);
}

function isAfterFloor(version) {
  for (let i = 0; i < Math.max(version.length, GLIBC_FLOOR.length); i++) {
    const a = version[i] || 0, b = GLIBC_FLOOR[i] || 0;
    if (a !== b) return a > b;
  }
  return false;
}

const readelf = (...args) => execFileSync(READELF, [...args, BINARY], { encoding: 'utf8', maxBuffer: 64 << 20 });

// What the loader checks before binding anything: for each library, the version names it must define.
function versionNeeds() {
  const needs = [];
  let file = null;
  for (const line of readelf('-V', '-W').split('\n')) {
    let m;
    // The first entry may be numbered without 0x (000000:), as the aarch64 readelf does.
    if ((m = /^\s*(?:0x)?[0-9a-f]+: Version: \d+\s+File: (\S+)/.exec(line))) file = m[1];
    else if (file !== null && (m = /^\s*0x[0-9a-f]+:\s+Name: (\S+)\s+Flags:/.exec(line))) needs.push({ file, version: m[1] });
  }
  return needs;
}

// The symbols the addon takes from libraries, as "name@version" (no version: bare name), with their binding.
function importedSymbols() {
  return readelf('--dyn-syms', '-W').split('\n').map((line) => line.trim().split(/\s+/))
    .filter((f) => /^\d+:$/.test(f[0]) && f[6] === 'UND' && f[7])
    .map((f) => ({ symbol: f[7], bind: f[4] }));
}

test('Linux build: loads on glibc 2.17 and later, with no C++ runtime of the machine', { skip: !isElf && 'not an ELF build' }, () => {
  const needs = versionNeeds();
  const refused = needs.filter(({ file, version }) => !SYSTEM_LIBRARIES.includes(file) || !glibcVersion(version) || isAfterFloor(glibcVersion(version)));
  // The symbols behind each refused version name say where to look.
  const culprits = importedSymbols().map((s) => s.symbol)
    .filter((s) => refused.some(({ version }) => s.endsWith(`@${version}`)));
  assert.deepStrictEqual(refused, [], `versions after GLIBC_${GLIBC_FLOOR.join('.')} or not glibc's, used by: ${culprits.join(', ')}`);
  assert.ok(needs.some((n) => n.file === 'libc.so.6'), `readelf listed no version needed from libc.so.6: ${JSON.stringify(needs)}`);
  // A strong import without a version binds to whatever a library of that name gives; only
  // optional (weak) ones may go without.
  const unversioned = importedSymbols().filter((s) => !s.symbol.includes('@') && s.bind !== 'WEAK').map((s) => s.symbol);
  assert.deepStrictEqual(unversioned, []);
  const needed = readelf('-d')
    .split('\n').filter((l) => l.includes('(NEEDED)')).map((l) => /\[(.*)\]/.exec(l)[1]);
  assert.deepStrictEqual(needed.filter((lib) => !SYSTEM_LIBRARIES.includes(lib)), [], `needed: ${needed.join(', ')}`);
});

const OBJDUMP = 'x86_64-w64-mingw32-objdump';

// The export names and the imported DLLs with their functions, from objdump's reading of the
// export and import directories.
function peTables() {
  const text = execFileSync(OBJDUMP, ['-p', BINARY], { encoding: 'utf8', maxBuffer: 64 << 20 });
  const lines = text.split('\n');
  const imports = new Map();
  let dll = null;
  let exportSlots = null;
  const exportNames = [];
  let inNames = false;
  for (const line of lines) {
    let m;
    if ((m = /^\tDLL Name: (.+)$/.exec(line))) {
      dll = m[1].trim();
      imports.set(dll, []);
    } else if (dll !== null && (m = /^\t[0-9a-f]+\t\s*\d+\s+(\S+)/.exec(line))) {
      imports.get(dll).push(m[1]);
    } else if (line.trim() === '') {
      dll = null;
      inNames = false;
    } else if (exportSlots === null && (m = /^\tExport Address Table\s+([0-9a-f]+)$/.exec(line))) {
      // The first such line is the count, under "Number in:"; a later one is the table's address.
      exportSlots = parseInt(m[1], 16);
    } else if (line.startsWith('[Ordinal/Name Pointer] Table')) {
      inNames = true;
    } else if (inNames && (m = /^\t\[\s*\d+\]\s+(\S+)$/.exec(line))) {
      exportNames.push(m[1]);
    }
  }
  return { exportSlots, exportNames, imports };
}

let objdumpMissing = false;
if (isPe) {
  const probe = spawnSync(OBJDUMP, ['--version'], { encoding: 'utf8' });
  if (probe.error) objdumpMissing = `${OBJDUMP} cannot be run here (${probe.error.code}); scripts/test-windows.sh runs this check with the Linux node`;
}
const peSkip = (!isPe && 'not a Windows build') || objdumpMissing;

test('Windows build: exports exactly napi_register_module_v1, by name', { skip: peSkip }, () => {
  const { exportSlots, exportNames } = peTables();
  assert.deepStrictEqual(exportNames, ['napi_register_module_v1']);
  // An entry exported by ordinal alone has a slot but no name.
  assert.strictEqual(exportSlots, 1);
});

// The host's functions are looked up at load time; an import from node.exe would tie the addon to
// hosts of that file name, and a MinGW runtime DLL is not on a user's machine.
test('Windows build: imports nothing from the host and no MinGW runtime DLL', { skip: peSkip }, () => {
  const { imports } = peTables();
  const dlls = [...imports.keys()];
  assert.ok(dlls.length > 0, 'objdump listed no import at all');
  assert.deepStrictEqual(dlls.filter((d) => /^(node|libnode|iojs)(\.exe|\.dll)$/i.test(d)), [], `imports: ${dlls.join(', ')}`);
  assert.deepStrictEqual(dlls.filter((d) => /^(libstdc\+\+|libgcc|libwinpthread|libssp|libatomic|libgomp)/i.test(d)), [],
    `imports: ${dlls.join(', ')}`);
  const hostFunctions = [...imports].flatMap(([d, fns]) => fns.filter((f) => /^(napi_|node_api_|uv_)/.test(f)).map((f) => `${d}!${f}`));
  assert.deepStrictEqual(hostFunctions, []);
});
