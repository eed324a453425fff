/**
 * tamberlin as an ES module: the four functions of index.d.ts by name, and the object that
 * `require('tamberlin')` gives as the default export.
 *
 * @packageDocumentation
 */
import * as tamberlin from './index.js';

export * from './index.js';
export default tamberlin;
