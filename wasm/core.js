'use strict';
// The four functions over the WebAssembly build of the crypto library, with the native addon's
// argument rules, error classes and error texts. Written once for every module format: the
// CommonJS entry requires it, and the browser bundle (scripts/wasm-bundle.js) inlines it.
//
// createBackend(wasmModule, fillRandom): wasmModule a compiled WebAssembly.Module of this
// build, or a function giving one when first needed; fillRandom(bytes) filling a Uint8Array with
// cryptographically secure bytes or throwing. Returns { functions, engine }: the four functions,
// and the current instance's memory, implementations and constants for tests and reports.
//
// Every size, code and text comes from the module (tamberlin_describe), which has them from the
// C++. The module works through a fixed window: a message goes through it piece by piece, straight
// between the caller's arrays and the result, so its memory never grows. The instance is made on
// the first call; a call that fails inside the module wipes and discards it, and the next call
// makes a new one.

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

// Argument `index` of a call as a view of exactly its bytes, or the native addon's TypeError
// with the module's text.
function readByteArgument(args, index, texts) {
  if (index >= args.length) throw new TypeError(texts.NOT_ENOUGH_ARGUMENTS);
  const value = args[index];
  const tag = call(TAG_OF, value);
  if (tag !== 'Uint8Array' && tag !== 'Uint8ClampedArray') throw new TypeError(texts.NOT_A_BYTE_ARRAY);
  const length = call(LENGTH_OF, value);
  // A detached buffer reads as empty, as the host reports it.
  if (length === 0) return EMPTY;
  return new Uint8Array(call(BUFFER_OF, value), call(OFFSET_OF, value), length);
}

// Texts of this glue's own, which the native addon has no cause to say.
const CALL_FAILED = 'tamberlin: the WebAssembly call failed and its instance was discarded';
const REENTERED = 'tamberlin: a WebAssembly call was made while another was in progress on this thread';
const NO_WEBASSEMBLY = 'tamberlin: WebAssembly cannot be compiled here; on a page with a Content-Security-Policy, ' +
  "script-src must allow 'wasm-unsafe-eval'";

// The module's description: "n:NAME=number" and "t:NAME=text" lines.
function readDescription(bytes, pointer) {
  let end = pointer;
  while (bytes[end] !== 0) end++;
  let text = '';
  for (let at = pointer; at < end; at += 4096) text += String.fromCharCode.apply(null, bytes.subarray(at, Math.min(end, at + 4096)));
  const constants = {};
  for (const line of text.split('\n')) {
    if (line === '') continue;
    const eq = line.indexOf('=');
    const name = line.slice(2, eq);
    const value = line.slice(eq + 1);
    constants[name] = line[0] === 'n' ? Number(value) : value;
  }
  return constants;
}

// A refusal the glue decided on: thrown after the instance has been put back in order.
class Refusal {
  constructor(error) {
    this.error = error;
  }
}

function createBackend(wasmModule, fillRandom) {
  // The constants belong to the module, the same for each of its instances.
  let c = null;
  let live = null;
  let busy = false;
  // The random source's own buffer: it never sees the module's memory.
  const scratch = new Uint8Array(64);

  const fault = (text) => new Error(c.INTERNAL_ERROR_PREFIX + text);

  function instantiate() {
    const module = typeof wasmModule === 'function' ? wasmModule() : wasmModule;
    let memory = null;
    const imports = {
      env: {
        // An exception must not unwind through the module's frames (its shadow stack and the
        // secrets on it would be left as they are), so every failure becomes a code.
        tamberlin_random(pointer, length) {
          pointer >>>= 0;
          length >>>= 0;
          try {
            for (let done = 0; done < length;) {
              const part = scratch.subarray(0, Math.min(scratch.length, length - done));
              fillRandom(part);
              new Uint8Array(memory.buffer, pointer + done, part.length).set(part);
              done += part.length;
            }
            return 0;
          } catch (e) {
            return c.RANDOM_SOURCE_THREW;
          } finally {
            scratch.fill(0);
          }
        },
      },
    };
    const instance = new WebAssembly.Instance(module, imports);
    memory = instance.exports.memory;
    instance.exports._initialize();
    if (c === null) c = readDescription(new Uint8Array(memory.buffer), instance.exports.tamberlin_describe() >>> 0);
    return { exports: instance.exports, memory };
  }

  const current = () => live || (live = instantiate());
  const constants = () => c || (current(), c);
  const heapOf = (inst) => new Uint8Array(inst.memory.buffer);

  function discard(inst) {
    if (live === inst) live = null;
    try {
      heapOf(inst).fill(0);
    } catch (e) {
      // Nothing more can be done for a memory that cannot be written.
    }
  }

  // Runs one operation on the instance, then ends the module's call, which wipes what it touched.
  // Anything thrown on the way is a failure of the module or of this glue: the instance is wiped
  // and dropped, the result array too.
  function run(result, operation) {
    if (busy) throw new Error(REENTERED);
    busy = true;
    try {
      const inst = current();
      let outcome;
      try {
        outcome = operation(inst);
        inst.exports.tamberlin_end();
      } catch (e) {
        discard(inst);
        if (result) result.fill(0);
        const error = new Error(`${CALL_FAILED}: ${e && e.name}: ${e && e.message}`);
        Object.defineProperty(error, 'cause', { value: e, configurable: true, writable: true });
        throw error;
      }
      if (outcome instanceof Refusal) {
        if (result) result.fill(0);
        throw outcome.error;
      }
      return outcome;
    } finally {
      busy = false;
    }
  }

  function outcomeError(inst, code) {
    if (code === c.CODE_RANDOM_FAILED) {
      const detail = new DataView(inst.memory.buffer).getUint32(c.IO_DETAIL, true);
      return new Refusal(fault(c.RANDOM_FAILED + detail));
    }
    return new Refusal(fault(c.REFUSED));
  }

  // The key rule: exactly KEY_LEN bytes, tested as soon as the argument is read.
  function readKey(args, index) {
    const bytes = readByteArgument(args, index, c);
    if (bytes.length !== c.KEY_LEN) throw fault(c.WRONG_KEY_LENGTH);
    return bytes;
  }

  function convert(operation, key) {
    return run(null, (inst) => {
      const heap = heapOf(inst);
      heap.set(key, c.IO_KEYS);
      inst.exports[operation]();
      return heap.slice(c.IO_KEYS + c.KEY_LEN, c.IO_KEYS + 2 * c.KEY_LEN);
    });
  }

  function to_x25519_priv() {
    constants();
    return convert('tamberlin_convert_secret_key', readKey(arguments, 0));
  }

  function to_x25519_pub() {
    constants();
    return convert('tamberlin_convert_public_key', readKey(arguments, 0));
  }

  function encrypt() {
    constants();
    const seed = readKey(arguments, 0);
    const peer = readKey(arguments, 1);
    const plaintext = readByteArgument(arguments, 2, c);
    const n = plaintext.length;
    // Every check that can refuse comes before anything secret enters the module.
    if (n > c.GCM_MAX_TEXT) throw fault(c.REFUSED);
    const result = new Uint8Array(n + c.SEAL_OVERHEAD);
    return run(result, (inst) => {
      const x = inst.exports;
      let heap = heapOf(inst);
      heap.set(seed, c.IO_KEYS);
      heap.set(peer, c.IO_KEYS + c.KEY_LEN);
      const code = x.tamberlin_seal_begin(n);
      if (code !== c.CODE_OK) return outcomeError(inst, code);
      heap = heapOf(inst);
      result.set(heap.subarray(c.IO_NONCE, c.IO_NONCE + c.NONCE_LEN), 0);
      const window = c.IO_WINDOW;
      for (let at = 0; at < n; at += c.WINDOW_LEN) {
        const length = Math.min(c.WINDOW_LEN, n - at);
        heap.set(plaintext.subarray(at, at + length), window);
        x.tamberlin_seal_piece(length);
        result.set(heap.subarray(window, window + length), c.NONCE_LEN + at);
      }
      x.tamberlin_seal_finish();
      result.set(heap.subarray(c.IO_TAG, c.IO_TAG + c.TAG_LEN), c.NONCE_LEN + n);
      return result;
    });
  }

  function decrypt() {
    constants();
    const seed = readKey(arguments, 0);
    const peer = readKey(arguments, 1);
    const sealed = readByteArgument(arguments, 2, c);
    const total = sealed.length;
    if (total < c.NONCE_LEN) throw fault(c.SHORT_SEALED + total);
    if (total < c.SEAL_OVERHEAD) throw fault(c.REFUSED);
    const n = total - c.SEAL_OVERHEAD;
    if (n > c.GCM_MAX_TEXT) throw fault(c.REFUSED);
    // The result is the private copy that is verified and then decrypted: the caller's bytes are
    // read once, so bytes changing under the call can never come out unauthenticated.
    const result = new Uint8Array(n);
    return run(result, (inst) => {
      const x = inst.exports;
      let heap = heapOf(inst);
      heap.set(seed, c.IO_KEYS);
      heap.set(peer, c.IO_KEYS + c.KEY_LEN);
      heap.set(sealed.subarray(0, c.NONCE_LEN), c.IO_NONCE);
      const code = x.tamberlin_open_begin(n);
      if (code !== c.CODE_OK) return outcomeError(inst, code);
      heap = heapOf(inst);
      const window = c.IO_WINDOW;
      for (let at = 0; at < n; at += c.WINDOW_LEN) {
        const length = Math.min(c.WINDOW_LEN, n - at);
        result.set(sealed.subarray(c.NONCE_LEN + at, c.NONCE_LEN + at + length), at);
        heap.set(result.subarray(at, at + length), window);
        x.tamberlin_open_hash(length);
      }
      heap.set(sealed.subarray(c.NONCE_LEN + n, total), c.IO_TAG);
      if (x.tamberlin_open_verify() !== c.CODE_OK) return new Refusal(fault(c.REFUSED));
      for (let at = 0; at < n; at += c.WINDOW_LEN) {
        const length = Math.min(c.WINDOW_LEN, n - at);
        heap.set(result.subarray(at, at + length), window);
        x.tamberlin_open_decrypt(length);
        result.set(heap.subarray(window, window + length), at);
      }
      return result;
    });
  }

  const functions = { to_x25519_priv, to_x25519_pub, encrypt, decrypt };
  // The names the native addon gives its functions.
  for (const [name, fn] of Object.entries(functions)) {
    Object.defineProperty(fn, 'name', { value: `tamberlin::${name}_js` });
  }

  const engine = {
    get memory() { return current().memory; },
    get constants() { return Object.assign({}, constants()); },
    get gcm() { return constants().GCM; },
    get curve() { return constants().CURVE; },
  };
  return { functions, engine };
}

// Fills bytes from crypto.getRandomValues, which takes at most 65536 bytes a call.
function fillFromGetRandomValues(getRandomValues) {
  return (bytes) => {
    for (let at = 0; at < bytes.length; at += 65536) getRandomValues(bytes.subarray(at, Math.min(at + 65536, bytes.length)));
  };
}

// The SIMD128 build where the engine compiles it, else the scalar twin. Where neither compiles
// (no WebAssembly, or a page whose Content-Security-Policy forbids compiling it), an Error that
// says what the page must allow.
function compileModule(simdBytes, scalarBytes) {
  try {
    return { module: new WebAssembly.Module(simdBytes), simd: true };
  } catch (e) {
    // Only a missing SIMD128 is worth the twin; a refusal to compile anything fails both.
  }
  try {
    return { module: new WebAssembly.Module(scalarBytes), simd: false };
  } catch (e) {
    const error = new Error(`${NO_WEBASSEMBLY} (${e && e.name}: ${e && e.message})`);
    Object.defineProperty(error, 'cause', { value: e, configurable: true, writable: true });
    throw error;
  }
}

module.exports = { createBackend, compileModule, fillFromGetRandomValues };
