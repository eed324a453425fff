'use strict';
// PLACEHOLDER, to be replaced at merge by the armor module of the cli-keys branch, which owns this
// file. It only stands in for that module's interface so that seal --armor and open of armored
// input can be wired and tested here: armor(bytes) -> string, dearmor(text) -> bytes, and
// isArmored(bytes), whether a buffer starts like armor.
const BEGIN = '-----BEGIN TAMBERLIN SEALED MESSAGE-----';
const END = '-----END TAMBERLIN SEALED MESSAGE-----';

function armor(bytes) {
  const text = Buffer.from(bytes).toString('base64');
  const lines = [];
  for (let i = 0; i < text.length; i += 64) lines.push(text.slice(i, i + 64));
  return `${BEGIN}\n${lines.join('\n')}${lines.length ? '\n' : ''}${END}\n`;
}

function dearmor(text) {
  const lines = String(text).trim().split(/\r?\n/);
  if (lines[0] !== BEGIN || lines[lines.length - 1] !== END) throw new Error('not armored text');
  const body = lines.slice(1, -1).join('');
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(body) || body.length % 4) throw new Error('damaged base64');
  return new Uint8Array(Buffer.from(body, 'base64'));
}

function isArmored(bytes) {
  return Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString('latin1').startsWith('-----BEGIN ');
}

module.exports = { armor, dearmor, isArmored };
