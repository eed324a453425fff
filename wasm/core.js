'use strict';
// The four functions over the WebAssembly build of the crypto library, with the native addon's
// argument rules, error classes and error texts. Written once for every module format: the
// CommonJS entry requires it, and the browser bundle (scripts/wasm-bundle.js) inlines it.
//
// createBackend(wasmModule, fillRandom): wasmModule a compiled WebAssembly.Module of this
// build, fillRandom(bytes) filling a Uint8Array with cryptographically secure bytes or
// throwing. Returns { functions, engine }: the four functions, and the instance for tests.

// The texts of the native addon's errors (src/host/messages.cc), in the order of the README's
// Errors table.
const NOT_ENOUGH_ARGUMENTS = 'not enough arguments';
const NOT_A_BYTE_ARRAY = 'failed to downcast any to Uint8Array';
const INTERNAL_ERROR_PREFIX = 'internal error in tamberlin module: ';
const WRONG_KEY_LENGTH = 'failed result used as success: ArrayConversionError(())';
const SHORT_SEALED = 'range end index 12 out of range for slice of length ';
const REFUSED = 'failed result used as success: Error';
const RANDOM_FAILED = 'Error: OS Error: ';

const KEY_LEN = 32;
const SEAL_OVERHEAD = 28;
const GCM_MAX_TEXT = 2 ** 36 - 32;
// The random source's code when the embedder's source throws: EIO, as a native build reports a
// source that gives nothing.
const RANDOM_SOURCE_THREW = 5;
// Outcome codes of src/wasm/exports_wasm.cc.
const CODE_OK = 0;
const CODE_REFUSED = 1;
const CODE_SHORT_MESSAGE = 2;
const CODE_RANDOM_FAILED = 3;

// The typed-array internals, read through %TypedArray%.prototype's own getters: they test the
// real internal slot, so no own property, prototype change or Symbol.toStringTag of the
// argument can pass for a byte array, and arrays from another realm are recognised, as the
// host's napi_is_typedarray does.
const TYPED_ARRAY_PROTOTYPE = Object.getPrototypeOf(Uint8Array.prototype);
const getter = (key) => Object.getOwnPropertyDescriptor(TYPED_ARRAY_PROTOTYPE, key).get;
const TAG_OF = getter(Symbol.toStringTag);
const BUFFER_OF = getter('buffer');
const OFFSET_OF = getter('byteOffset');
const LENGTH_OF = getter('byteLength');
const call = Function.prototype.call.bind(Function.prototype.call);

const EMPTY = new Uint8Array(0);

function fault(text) {
  return new Error(INTERNAL_ERROR_PREFIX + text);
}

// Argument `index` of a call as a view of exactly its bytes, or the native addon's TypeError.
function readByteArgument(args, index) {
  if (index >= args.length) throw new TypeError(NOT_ENOUGH_ARGUMENTS);
  const value = args[index];
  const tag = call(TAG_OF, value);
  if (tag !== 'Uint8Array' && tag !== 'Uint8ClampedArray') throw new TypeError(NOT_A_BYTE_ARRAY);
  const length = call(LENGTH_OF, value);
  // A detached buffer reads as empty, as the host reports it.
  if (length === 0) return EMPTY;
  return new Uint8Array(call(BUFFER_OF, value), call(OFFSET_OF, value), length);
}

// The key rule: exactly KEY_LEN bytes, tested as soon as the argument is read.
function readKey(args, index) {
  const bytes = readByteArgument(args, index);
  if (bytes.length !== KEY_LEN) throw fault(WRONG_KEY_LENGTH);
  return bytes;
}

function createBackend(wasmModule, fillRandom) {
  let memory = null;
  const imports = {
    env: {
      // An exception must not unwind through the module's frames (its shadow stack and the
      // secrets on it would be left as they are), so every failure becomes a code.
      tamberlin_random(pointer, length) {
        try {
          fillRandom(new Uint8Array(memory.buffer, pointer >>> 0, length >>> 0));
          return 0;
        } catch (e) {
          return RANDOM_SOURCE_THREW;
        }
      },
    },
  };
  const instance = new WebAssembly.Instance(wasmModule, imports);
  const exports = instance.exports;
  memory = exports.memory;
  exports._initialize();

  const heap = () => new Uint8Array(memory.buffer);

  // One block per call holds every argument and the result; it is wiped and freed on every way
  // out, so nothing of a call stays in the module's memory.
  function withBlock(size, run) {
    const base = exports.tamberlin_alloc(size) >>> 0;
    if (base === 0) throw new Error(`memory allocation of ${size} bytes failed`);
    try {
      return run(base);
    } finally {
      exports.tamberlin_free(base, size);
    }
  }

  function convert(operation, key) {
    return withBlock(2 * KEY_LEN, (base) => {
      heap().set(key, base);
      operation(base, base + KEY_LEN);
      return heap().slice(base + KEY_LEN, base + 2 * KEY_LEN);
    });
  }

  function outcomeError(code, detail) {
    switch (code) {
      case CODE_SHORT_MESSAGE: return fault(SHORT_SEALED + detail);
      case CODE_RANDOM_FAILED: return fault(RANDOM_FAILED + detail);
      default: return fault(REFUSED);
    }
  }

  // Layout of a sealing or opening block: seed, peer key, the outcome's detail (8 bytes for
  // alignment), the input, then the result.
  const INPUT_AT = 2 * KEY_LEN + 8;

  function crypt(operation, seed, peer, input, resultLength) {
    const n = input.length;
    return withBlock(INPUT_AT + n + resultLength, (base) => {
      let bytes = heap();
      bytes.set(seed, base);
      bytes.set(peer, base + KEY_LEN);
      bytes.set(input, base + INPUT_AT);
      const detailAt = base + 2 * KEY_LEN;
      const resultAt = base + INPUT_AT + n;
      const code = operation(base, base + KEY_LEN, base + INPUT_AT, n, resultAt, detailAt);
      bytes = heap();
      if (code !== CODE_OK) {
        const detail = new DataView(memory.buffer).getUint32(detailAt, true);
        throw outcomeError(code, detail);
      }
      return bytes.slice(resultAt, resultAt + resultLength);
    });
  }

  function to_x25519_priv() {
    const seed = readKey(arguments, 0);
    return convert(exports.tamberlin_convert_secret_key, seed);
  }

  function to_x25519_pub() {
    const ed25519Public = readKey(arguments, 0);
    return convert(exports.tamberlin_convert_public_key, ed25519Public);
  }

  function encrypt() {
    const seed = readKey(arguments, 0);
    const peer = readKey(arguments, 1);
    const plaintext = readByteArgument(arguments, 2);
    if (plaintext.length > GCM_MAX_TEXT) throw fault(REFUSED);
    return crypt(exports.tamberlin_seal, seed, peer, plaintext, plaintext.length + SEAL_OVERHEAD);
  }

  function decrypt() {
    const seed = readKey(arguments, 0);
    const peer = readKey(arguments, 1);
    const sealed = readByteArgument(arguments, 2);
    const length = sealed.length >= SEAL_OVERHEAD ? sealed.length - SEAL_OVERHEAD : 0;
    return crypt(exports.tamberlin_open, seed, peer, sealed, length);
  }

  const functions = { to_x25519_priv, to_x25519_pub, encrypt, decrypt };
  // The names the native addon gives its functions.
  for (const [name, fn] of Object.entries(functions)) {
    Object.defineProperty(fn, 'name', { value: `tamberlin::${name}_js` });
  }

  const cString = (pointer) => {
    const bytes = heap();
    let end = pointer;
    while (bytes[end] !== 0) end++;
    return String.fromCharCode(...bytes.subarray(pointer, end));
  };
  const engine = {
    memory,
    gcm: cString(exports.tamberlin_gcm_name() >>> 0),
    curve: cString(exports.tamberlin_curve_name() >>> 0),
  };
  return { functions, engine };
}

// Fills bytes from crypto.getRandomValues, which takes at most 65536 bytes a call.
function fillFromGetRandomValues(getRandomValues) {
  return (bytes) => {
    for (let at = 0; at < bytes.length; at += 65536) getRandomValues(bytes.subarray(at, Math.min(at + 65536, bytes.length)));
  };
}

// The SIMD128 build where the engine compiles it, else the scalar twin.
function compileModule(simdBytes, scalarBytes) {
  try {
    return { module: new WebAssembly.Module(simdBytes), simd: true };
  } catch (e) {
    if (!(e instanceof WebAssembly.CompileError)) throw e;
    return { module: new WebAssembly.Module(scalarBytes), simd: false };
  }
}

module.exports = { createBackend, compileModule, fillFromGetRandomValues };
