// The host of loader.js for the ES module entries, from imports alone: a bundle of ES modules
// has no require for Node's own modules.
import crypto from 'node:crypto';
import fs from 'node:fs';
import nodeModule from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import loader from './loader.js';

// In a bundle, import.meta may be empty (a CommonJS bundle) or name the source file on the machine
// that bundled it (webpack): loader.js's own file name, which every bundler maps to the bundle's,
// goes first.
const here = loader.ownFile() || fileURLToPath(import.meta.url);

export const { functions, info } = loader.backend({
  fs,
  path,
  sha256: (bytes) => crypto.createHash('sha256').update(bytes).digest('hex'),
  randomFillSync: crypto.randomFillSync,
  // Called through the module object: webpack takes a createRequire it can see for its own.
  load: nodeModule.createRequire(here),
  dir: path.dirname(here),
});
