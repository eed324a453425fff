/**
 * tamberlin/backend as an ES module: the object `require('tamberlin/backend')` gives, as the
 * default export and by name. See backend.d.ts.
 *
 * @packageDocumentation
 */
import backend from './backend.js';

export declare const name: typeof backend.name;
export declare const file: typeof backend.file;
export declare const simd: typeof backend.simd;
export declare const reason: typeof backend.reason;
export default backend;
