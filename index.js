'use strict';
// The four functions of the backend loader.js chose: the native addon where a binary for this
// platform loads, else the WebAssembly build. tamberlin/backend tells which.
module.exports = require('./loader.js').fromCommonJs().functions;
