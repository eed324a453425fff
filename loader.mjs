// The host of loader.js for the ES module entries, from imports alone: a bundle of ES modules
// has no require for Node's own modules. In a CommonJS bundle made from these modules
// import.meta is empty, and the bundle's own file names the place instead.
import crypto from 'node:crypto';
import fs from 'node:fs';
import nodeModule from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import loader from './loader.js';

/* global __filename */
const here = typeof __filename === 'string' ? __filename : fileURLToPath(import.meta.url);

export const { functions, info } = loader.backend({
  fs,
  path,
  sha256: (bytes) => crypto.createHash('sha256').update(bytes).digest('hex'),
  // Called through the module object: webpack takes a createRequire it can see for its own.
  load: nodeModule.createRequire(here),
  dir: path.dirname(here),
});
