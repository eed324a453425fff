'use strict';
// Seals a zero plaintext of the given length and prints one JSON line: the result's length, or the
// thrown error; after an error, a small call shows the thread goes on. Runs on every host line, so
// it keeps to what Node 12 understands. The plaintext is left untouched (zero pages), so only the
// result costs memory.
const addon = require(process.argv[2]);
const length = Number(process.argv[3]);

const seed = new Uint8Array(32).fill(7);
const peer = new Uint8Array(32).fill(9);
const out = {};
try {
  const sealed = addon.encrypt(seed, peer, new Uint8Array(length));
  out.result = sealed.length;
} catch (e) {
  out.error = { name: e.name, message: e.message };
  out.after = addon.encrypt(seed, peer, new Uint8Array(3)).length;
}
process.stdout.write(JSON.stringify(out) + '\n');
