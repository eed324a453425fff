// The CommonJS view of the package, as a .cts user requires it. Only type-checked; each line
// marked as an expected error must stay one.
import tamberlin = require('tamberlin');
import backend = require('tamberlin/backend');
import wasm = require('tamberlin/wasm');

const seed = new Uint8Array(32);
const sealed: Uint8Array = tamberlin.encrypt(seed, seed, new Uint8Array(1));
const opened: Uint8Array = wasm.decrypt(seed, seed, sealed);
const kind: 'native' | 'wasm' = backend.name;
const why: string = backend.reason;
console.log(opened.length, kind, why, backend.file, backend.simd);

// @ts-expect-error require('tamberlin/backend') is the object itself; it has no default
console.log(backend.default.name);
// @ts-expect-error nor has require('tamberlin')
console.log(tamberlin.default.encrypt);
