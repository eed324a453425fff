'use strict';
// tamberlin/backend: which backend require('tamberlin') runs in this thread, and why.
module.exports = require('./loader.js').fromCommonJs().info;
