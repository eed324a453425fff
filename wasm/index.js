'use strict';
// tamberlin/wasm: the four functions on the WebAssembly build of the crypto library, on any
// platform; the same arguments, results, errors and sealed format as the native addon.
module.exports = require('./engine.js').functions;
