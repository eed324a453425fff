'use strict';
// Checks a native binary before it is loaded. The dynamic loader maps a file by what its headers
// say, and a file cut short faults (SIGBUS) on the first page past its end, inside require, where
// nothing can catch it. So a prebuild must match its entry in prebuilds/manifest.json (written by
// build:prebuilds), and any other binary must be at least as long as its headers say. Every
// function here works on the file's bytes: reading and hashing are the caller's.

const MANIFEST = 'manifest.json';

// What the manifest holds of one binary; `sha256` gives the hex digest of bytes.
function describe(bytes, sha256) {
  return { size: bytes.length, sha256: sha256(bytes) };
}

// Why a binary so described differs from its manifest entry, or null when it matches.
function manifestMismatch(seen, entry) {
  if (!entry || typeof entry.size !== 'number' || typeof entry.sha256 !== 'string') return 'it has no entry there';
  if (seen.size !== entry.size) return `it is ${seen.size} bytes, the manifest says ${entry.size}`;
  if (seen.sha256 !== entry.sha256) return `its SHA-256 is ${seen.sha256}, the manifest says ${entry.sha256}`;
  return null;
}
// The byte the headers of an ELF or PE file reach: their section and segment tables and every
// part of the file they point at. Other formats are left to the system's loader: 0.
function headerExtent(bytes) {
  const need = (n) => {
    if (bytes.length < n) throw new RangeError(`its headers reach byte ${n}`);
  };
  if (bytes.length >= 4 && bytes[0] === 0x7f && bytes[1] === 0x45 && bytes[2] === 0x4c && bytes[3] === 0x46) {
    need(0x34);
    const wide = bytes[4] === 2;
    const little = bytes[5] === 1;
    const u16 = (at) => (need(at + 2), little ? bytes.readUInt16LE(at) : bytes.readUInt16BE(at));
    const u32 = (at) => (need(at + 4), little ? bytes.readUInt32LE(at) : bytes.readUInt32BE(at));
    // Offsets beyond 2^53 cannot be in any file this check reads.
    const word = (at) => (wide ? Number(little ? bytes.readBigUInt64LE((need(at + 8), at)) : bytes.readBigUInt64BE((need(at + 8), at))) : u32(at));
    const [phoff, shoff] = wide ? [word(0x20), word(0x28)] : [word(0x1c), word(0x20)];
    const [phentsize, phnum, shentsize, shnum] = wide
      ? [u16(0x36), u16(0x38), u16(0x3a), u16(0x3c)]
      : [u16(0x2a), u16(0x2c), u16(0x2e), u16(0x30)];
    let extent = Math.max(phoff + phentsize * phnum, shoff + shentsize * shnum);
    for (let i = 0; i < phnum; i++) {
      const at = phoff + i * phentsize;
      const [offset, filesz] = wide ? [word(at + 8), word(at + 32)] : [u32(at + 4), u32(at + 16)];
      extent = Math.max(extent, offset + filesz);
    }
    for (let i = 0; i < shnum; i++) {
      const at = shoff + i * shentsize;
      const SHT_NOBITS = 8;
      if (u32(at + 4) === SHT_NOBITS) continue;
      const [offset, size] = wide ? [word(at + 24), word(at + 32)] : [u32(at + 16), u32(at + 20)];
      extent = Math.max(extent, offset + size);
    }
    return extent;
  }
  if (bytes.length >= 0x40 && bytes[0] === 0x4d && bytes[1] === 0x5a) {
    const pe = bytes.readUInt32LE(0x3c);
    need(pe + 24);
    if (bytes.readUInt32LE(pe) !== 0x00004550) return 0;
    const sections = bytes.readUInt16LE(pe + 6);
    const table = pe + 24 + bytes.readUInt16LE(pe + 20);
    let extent = table + sections * 40;
    need(extent);
    for (let i = 0; i < sections; i++) {
      const at = table + i * 40;
      extent = Math.max(extent, bytes.readUInt32LE(at + 20) + bytes.readUInt32LE(at + 16));
    }
    // A COFF symbol table (18 bytes a symbol) ends in a string table that starts with its length.
    const symbols = bytes.readUInt32LE(pe + 12);
    if (symbols !== 0) {
      const strings = symbols + 18 * bytes.readUInt32LE(pe + 16);
      need(strings + 4);
      extent = Math.max(extent, strings + bytes.readUInt32LE(strings));
    }
    return extent;
  }
  return 0;
}

// Why the binary is shorter than its headers say, or null.
function truncation(bytes) {
  let extent;
  try {
    extent = headerExtent(bytes);
  } catch (e) {
    if (!(e instanceof RangeError)) throw e;
    return `it is cut short: ${e.message}, the file has ${bytes.length}`;
  }
  return extent > bytes.length ? `it is cut short: its headers reach byte ${extent}, the file has ${bytes.length}` : null;
}

module.exports = { MANIFEST, describe, manifestMismatch, truncation };
