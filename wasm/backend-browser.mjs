// tamberlin/backend in a browser bundle: there is only the WebAssembly build.
export const name = 'wasm';
export const file = null;
export const simd = typeof WebAssembly === 'object' &&
  WebAssembly.validate(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 22, 1, 20, 0, 253, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 11]));
export const reason = 'browser bundle';
export default { name, file, simd, reason };
