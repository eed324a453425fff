'use strict';
// tamberlin/backend: which backend require('tamberlin') runs in this thread, and why.
const { name, file, simd, reason } = require('./loader.js');

module.exports = { name, file, simd, reason };
