/**
 * tamberlin/wasm as an ES module: the four functions by name, and the object that
 * `require('tamberlin/wasm')` gives as the default export.
 *
 * @packageDocumentation
 */
import * as wasm from './index.js';

export * from './index.js';
export default wasm;
