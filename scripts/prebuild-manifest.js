'use strict';
// Writes prebuilds/manifest.json: the size and SHA-256 of every prebuilt binary, which the loader
// checks before loading one, and which lets anyone verify a rebuild bit for bit.
//
//   node scripts/prebuild-manifest.js [PREBUILDS_DIR]
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { MANIFEST, describe } = require('../binary-check.js');

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

function writeManifest(dir) {
  const manifest = {};
  for (const platform of fs.readdirSync(dir).sort()) {
    const file = path.join(dir, platform, 'tamberlin.node');
    if (fs.existsSync(file)) manifest[platform] = describe(fs.readFileSync(file), sha256);
  }
  fs.writeFileSync(path.join(dir, MANIFEST), `${JSON.stringify(manifest, null, 2)}\n`);
  return manifest;
}

module.exports = { writeManifest };

if (require.main === module) {
  const manifest = writeManifest(path.resolve(process.argv[2] || path.join(__dirname, '..', 'prebuilds')));
  for (const [platform, { size, sha256 }] of Object.entries(manifest)) console.log(`${platform}  ${size}  ${sha256}`);
}
