'use strict';
// The tamberlin command, run as a user runs it: a separate node process on files in a temporary
// folder. Key files in OpenSSH and PKCS#8 v2 form are written here by a writer of the test's own,
// and sealed files are checked and made with node:crypto, so neither side leans on the code under test.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { P, clampedScalar, ed25519PublicKey, encodeY, fromLittleEndian, montgomeryU, toLittleEndian } = require('./helpers');

const ROOT = path.join(__dirname, '..', '..');
// TAMBERLIN_CLI runs another copy of the command (an older one, to see a test fail on it), and
// TAMBERLIN_CLI_NODE another node (the oldest release of each line the package claims).
const CLI = process.env.TAMBERLIN_CLI || path.join(ROOT, 'bin', 'tamberlin.js');
const NODE = process.env.TAMBERLIN_CLI_NODE || process.execPath;
const FIXTURES = path.join(__dirname, 'fixtures');
const POSIX = process.platform !== 'win32';

// The command loads the package as installed; without a binary there, only keygen can run.
let addonMissing = false;
try {
  require(ROOT);
} catch (e) {
  addonMissing = `the package has no addon binary for this platform (${e.message.split('\n')[0]})`;
}

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlin-cli-'));
test.after(() => fs.rmSync(scratch, { recursive: true, force: true }));

let folders = 0;
function folder(name = 'case') {
  const dir = path.join(scratch, `${folders++}-${name.replace(/[^a-z0-9]+/gi, '-').slice(0, 40)}`);
  fs.mkdirSync(dir);
  return dir;
}

// Under wine, starting a process now and then fails with UNKNOWN on a loaded machine: the
// emulation's failure, not the command's, so the start is tried once more.
function spawnCommand(file, args, options) {
  const r = spawnSync(file, args, options);
  if (process.platform === 'win32' && r.error && r.error.code === 'UNKNOWN') return spawnSync(file, args, options);
  return r;
}

function run(args, input) {
  const r = spawnCommand(NODE, [CLI, ...args], { input: input ?? Buffer.alloc(0), timeout: 120000, maxBuffer: 1 << 26 });
  assert.equal(r.error, undefined, `could not run the command: ${r.error}`);
  return { status: r.status, stdout: r.stdout, stderr: r.stderr.toString() };
}

function assertSucceeded(r) {
  assert.equal(r.status, 0, `status ${r.status}; stderr:\n${r.stderr}`);
  assert.equal(r.stderr, '');
}

// A refusal: the given status, nothing on standard output and exactly one "tamberlin: " line.
function assertRefused(r, status, pattern) {
  assert.equal(r.status, status, `status ${r.status}; stderr:\n${r.stderr}`);
  assert.equal(r.stdout.length, 0, `standard output: ${r.stdout}`);
  const lines = r.stderr.replace(/\r?\n$/, '').split(/\r?\n/);
  assert.equal(lines.length, 1, `standard error:\n${r.stderr}`);
  assert.match(lines[0], /^tamberlin: \S/);
  assert.match(lines[0], pattern);
}

// ---- Keys and their files, written independently of the command's reader.

const ED25519_PKCS8_PREFIX = Buffer.from('302e020100300506032b657004220420', 'hex');
const X25519_PKCS8_PREFIX = Buffer.from('302e020100300506032b656e04220420', 'hex');
const X25519_SPKI_PREFIX = Buffer.from('302a300506032b656e032100', 'hex');

function keyPair() {
  const seed = crypto.randomBytes(32);
  const privateKey = crypto.createPrivateKey({ key: Buffer.concat([ED25519_PKCS8_PREFIX, seed]), format: 'der', type: 'pkcs8' });
  return { seed, pub: ed25519PublicKey(seed), privateKey, publicKey: crypto.createPublicKey(privateKey) };
}

function armor(label, der, eol = '\n', width = 64) {
  const lines = der.toString('base64').match(new RegExp(`.{1,${width}}`, 'g')) || [];
  return [`-----BEGIN ${label}-----`, ...lines, `-----END ${label}-----`, ''].join(eol);
}

// SSH wire types: uint32 big-endian; string = uint32 length || bytes.
function u32(n) {
  const b = Buffer.alloc(4);
  b.writeUInt32BE(n);
  return b;
}
const sshString = (s) => Buffer.concat([u32(Buffer.byteLength(s)), Buffer.from(s)]);
const ed25519Blob = (pub) => Buffer.concat([sshString('ssh-ed25519'), sshString(pub)]);

function sshPublicLine(pub, eol = '\n') {
  return `ssh-ed25519 ${ed25519Blob(pub).toString('base64')} someone@somewhere${eol}`;
}

// openssh-key-v1; each field can be overridden to make a damaged or foreign file.
function opensshPrivateKey(seed, pub, o = {}) {
  const f = {
    cipher: 'none', kdf: 'none', kdfOptions: Buffer.alloc(0), count: 1, checks: [0x5eed1e55, 0x5eed1e55],
    type: 'ssh-ed25519', outerPub: pub, innerPub: pub, halfPub: pub, comment: 'someone@somewhere', ...o,
  };
  let list = Buffer.concat([
    u32(f.checks[0]), u32(f.checks[1]), sshString(f.type), sshString(f.innerPub),
    sshString(Buffer.concat([seed, f.halfPub])), sshString(f.comment),
  ]);
  const padding = [];
  for (let i = 1; (list.length + padding.length) % 8 !== 0; i++) padding.push(i);
  list = Buffer.concat([list, Buffer.from(f.padding ?? padding)]);
  const body = Buffer.concat([
    Buffer.from('openssh-key-v1\0', 'latin1'), sshString(f.cipher), sshString(f.kdf), sshString(f.kdfOptions),
    u32(f.count), sshString(ed25519Blob(f.outerPub)), sshString(f.section ?? list),
  ]);
  return armor('OPENSSH PRIVATE KEY', f.cut ? body.subarray(0, f.cut) : body, f.eol, 70);
}

// RFC 5958 version 2: the seed and, in [1], the public key.
function pkcs8WithPublicKey(seed, pub, eol) {
  const der = Buffer.concat([Buffer.from('3051020101300506032b657004220420', 'hex'), seed, Buffer.from('812100', 'hex'), pub]);
  return armor('PRIVATE KEY', der, eol);
}

const pemPrivate = (k) => k.privateKey.export({ type: 'pkcs8', format: 'pem' });
const pemPublic = (k) => k.publicKey.export({ type: 'spki', format: 'pem' });

// How each format writes [private key file, public key file] of a pair.
const FORMATS = {
  'PEM (PKCS#8 as Node writes it, SPKI)': (k) => [pemPrivate(k), pemPublic(k)],
  'PEM (PKCS#8 v2 with the public key, SPKI), CRLF lines': (k) => [pkcs8WithPublicKey(k.seed, k.pub, '\r\n'), pemPublic(k).replace(/\n/g, '\r\n')],
  'OpenSSH (openssh-key-v1, ssh-ed25519 line)': (k) => [opensshPrivateKey(k.seed, k.pub), sshPublicLine(k.pub)],
  'OpenSSH, CRLF lines': (k) => [opensshPrivateKey(k.seed, k.pub, { eol: '\r\n' }), sshPublicLine(k.pub, '\r\n')],
  'raw hex': (k) => [`${k.seed.toString('hex')}\n`, k.pub.toString('hex').toUpperCase()],
  'raw base64': (k) => [k.seed.toString('base64'), `${k.pub.toString('base64')}\r\n`],
};

function writeKeys(dir, name, [privateText, publicText]) {
  const files = { private: path.join(dir, name), public: path.join(dir, `${name}.pub`) };
  fs.writeFileSync(files.private, privateText);
  fs.writeFileSync(files.public, publicText);
  return files;
}

// ---- The sealed format, by node:crypto on reference conversions.

function messageKey(seed, peerPub) {
  return crypto.diffieHellman({
    privateKey: crypto.createPrivateKey({ key: Buffer.concat([X25519_PKCS8_PREFIX, clampedScalar(seed)]), format: 'der', type: 'pkcs8' }),
    publicKey: crypto.createPublicKey({ key: Buffer.concat([X25519_SPKI_PREFIX, montgomeryU(peerPub)]), format: 'der', type: 'spki' }),
  });
}

function referenceSeal(seed, peerPub, plaintext) {
  const nonce = crypto.randomBytes(12);
  const cipher = crypto.createCipheriv('aes-256-gcm', messageKey(seed, peerPub), nonce);
  const body = Buffer.concat([cipher.update(plaintext), cipher.final()]);
  return Buffer.concat([nonce, body, cipher.getAuthTag()]);
}

function referenceOpen(seed, peerPub, sealed) {
  const decipher = crypto.createDecipheriv('aes-256-gcm', messageKey(seed, peerPub), sealed.subarray(0, 12));
  decipher.setAuthTag(sealed.subarray(sealed.length - 16));
  return Buffer.concat([decipher.update(sealed.subarray(12, sealed.length - 16)), decipher.final()]);
}

const alice = keyPair();
const bob = keyPair();
const carol = keyPair();
const message = Buffer.concat([Buffer.from('all 256 byte values: '), Buffer.from(Array.from({ length: 256 }, (_, i) => i)), crypto.randomBytes(1000)]);

// ---- keygen

test('keygen writes a PKCS#8 private key (mode 0600) and an SPKI public key, and prints the public key', () => {
  const dir = folder('keygen');
  const name = path.join(dir, 'id');
  const r = run(['keygen', '-o', name]);
  assertSucceeded(r);
  const printed = r.stdout.toString();
  assert.match(printed, /^public key: [0-9a-f]{64}\r?\n$/);
  assert.deepEqual(fs.readdirSync(dir).sort(), ['id', 'id.pub']);

  const privateKey = crypto.createPrivateKey(fs.readFileSync(name));
  const publicKey = crypto.createPublicKey(fs.readFileSync(`${name}.pub`));
  assert.equal(privateKey.asymmetricKeyType, 'ed25519');
  assert.equal(publicKey.asymmetricKeyType, 'ed25519');
  assert.match(fs.readFileSync(name, 'latin1'), /^-----BEGIN PRIVATE KEY-----\r?\n/);
  assert.match(fs.readFileSync(`${name}.pub`, 'latin1'), /^-----BEGIN PUBLIC KEY-----\r?\n/);
  const pub = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  assert.deepEqual(Buffer.from(crypto.createPublicKey(privateKey).export({ format: 'jwk' }).x, 'base64url'), pub);
  assert.equal(printed.trim(), `public key: ${pub.toString('hex')}`);
  if (POSIX) assert.equal(fs.statSync(name).mode & 0o777, 0o600);

  const again = run(['keygen', '-o', path.join(dir, 'other')]);
  assertSucceeded(again);
  assert.notEqual(again.stdout.toString(), printed, 'two runs made the same key');
});

test('keygen overwrites neither file, and writes the other only if both names are free', async (t) => {
  for (const existing of ['id', 'id.pub']) {
    await t.test(`${existing} exists`, () => {
      const dir = folder(`keygen-${existing}`);
      fs.writeFileSync(path.join(dir, existing), 'keep me');
      assertRefused(run(['keygen', '-o', path.join(dir, 'id')]), 1, /already exists/);
      assert.deepEqual(fs.readdirSync(dir), [existing]);
      assert.equal(fs.readFileSync(path.join(dir, existing), 'latin1'), 'keep me');
    });
  }
  await t.test('the folder does not exist', () => {
    const dir = folder('keygen-nofolder');
    assertRefused(run(['keygen', '-o', path.join(dir, 'missing', 'id')]), 1, /cannot write/);
    assert.deepEqual(fs.readdirSync(dir), []);
  });
});

// ---- seal and open

test('seal and open round trips for every key format, through files and through standard input and output', { skip: addonMissing }, async (t) => {
  for (const [format, write] of Object.entries(FORMATS)) {
    await t.test(format, () => {
      const dir = folder(format);
      const a = writeKeys(dir, 'alice', write(alice));
      const b = writeKeys(dir, 'bob', write(bob));
      fs.writeFileSync(path.join(dir, 'message'), message);

      // alice to bob: FILE and -o in, standard input and output back.
      const sealed = path.join(dir, 'message.sealed');
      assertSucceeded(run(['seal', '--to', b.public, '--key', a.private, path.join(dir, 'message'), '-o', sealed]));
      const sealedBytes = fs.readFileSync(sealed);
      assert.equal(sealedBytes.length, message.length + 28);
      assert.deepEqual(referenceOpen(bob.seed, alice.pub, sealedBytes), message);
      const opened = run(['open', '--from', a.public, '--key', b.private], sealedBytes);
      assertSucceeded(opened);
      assert.deepEqual(opened.stdout, message);

      // bob to alice: the other way round.
      const piped = run(['seal', '--to', a.public, '--key', b.private], message);
      assertSucceeded(piped);
      assert.deepEqual(referenceOpen(alice.seed, bob.pub, piped.stdout), message);
      fs.writeFileSync(path.join(dir, 'reply.sealed'), piped.stdout);
      const out = path.join(dir, 'reply');
      assertSucceeded(run(['open', '--from', b.public, '--key', a.private, path.join(dir, 'reply.sealed'), '-o', out]));
      assert.deepEqual(fs.readFileSync(out), message);
      if (POSIX) assert.equal(fs.statSync(out).mode & 0o777, 0o600);
      assert.deepEqual(fs.readdirSync(dir).filter((f) => f.endsWith('.tmp')), []);
    });
  }
});

test('keys made by ssh-keygen and by tamberlin keygen work with each other', { skip: addonMissing }, () => {
  const dir = folder('ssh-keygen');
  const fixture = { private: path.join(FIXTURES, 'ssh-keygen-ed25519'), public: path.join(FIXTURES, 'ssh-keygen-ed25519.pub') };
  const blob = Buffer.from(fs.readFileSync(fixture.public, 'latin1').split(' ')[1], 'base64');
  const fixturePub = blob.subarray(blob.length - 32);
  assert.deepEqual(blob, ed25519Blob(fixturePub));

  const made = path.join(dir, 'made');
  assertSucceeded(run(['keygen', '-o', made]));
  const madeSeed = Buffer.from(crypto.createPrivateKey(fs.readFileSync(made)).export({ format: 'jwk' }).d, 'base64url');

  const sealed = run(['seal', '--to', `${made}.pub`, '--key', fixture.private], message);
  assertSucceeded(sealed);
  assert.deepEqual(referenceOpen(madeSeed, fixturePub, sealed.stdout), message);
  const opened = run(['open', '--from', fixture.public, '--key', made], sealed.stdout);
  assertSucceeded(opened);
  assert.deepEqual(opened.stdout, message);

  const reply = run(['seal', '--to', fixture.public, '--key', made], Buffer.alloc(0));
  assertSucceeded(reply);
  assert.equal(reply.stdout.length, 28);
  const back = run(['open', '--from', `${made}.pub`, '--key', fixture.private], reply.stdout);
  assertSucceeded(back);
  assert.equal(back.stdout.length, 0);
});

// ---- refusals

const rsa = crypto.generateKeyPairSync('rsa', { modulusLength: 1024 });
const x25519 = crypto.generateKeyPairSync('x25519');
const ec = crypto.generateKeyPairSync('ec', { namedCurve: 'prime256v1' });

function sshRsaLine(publicKey) {
  const { n, e } = publicKey.export({ format: 'jwk' });
  const mpint = (b64) => {
    const bytes = Buffer.from(b64, 'base64url');
    return sshString(bytes[0] & 0x80 ? Buffer.concat([Buffer.alloc(1), bytes]) : bytes);
  };
  return `ssh-rsa ${Buffer.concat([sshString('ssh-rsa'), mpint(e), mpint(n)]).toString('base64')} rsa@somewhere\n`;
}

// 32 bytes in base64 end in a character whose two low bits are unused and must be 0.
function strayBits(base64) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  return `${base64.slice(0, 42)}${alphabet[alphabet.indexOf(base64[42]) | 1]}=`;
}

function replaceAt(text, index, char) {
  return text.slice(0, index) + char + text.slice(index + 1);
}

const alicePem = pemPrivate(alice);
const aliceLine = sshPublicLine(alice.pub);
const aliceOpenssh = opensshPrivateKey(alice.seed, alice.pub);
const sealedForBob = referenceSeal(alice.seed, bob.pub, message);
const flipped = (bytes, at) => {
  const copy = Buffer.from(bytes);
  copy[(at + copy.length) % copy.length] ^= 0x01;
  return copy;
};

// Each case gives the files of an open by bob of what alice sealed, or of a seal by alice for bob:
// `key` and `peer` replace the good key files, `input` the good input.
const REFUSALS = [
  // A key of the wrong kind.
  { name: 'a public key (SPKI) as --key', command: 'seal', key: pemPublic(alice), expect: /holds a public key; --key needs your private key/ },
  { name: 'a private key (PKCS#8) as --to', command: 'seal', peer: pemPrivate(bob), expect: /holds a private key; --to needs the peer's public key/ },
  { name: 'an ssh-ed25519 line as --key', command: 'open', key: sshPublicLine(bob.pub), expect: /holds a public key/ },
  { name: 'an OpenSSH private key as --from', command: 'open', peer: aliceOpenssh, expect: /holds a private key; --from/ },
  // Encrypted keys ask for a passphrase on the terminal: cli-keys.test.js runs them without one.
  // Keys of other algorithms.
  { name: 'an RSA private key (PKCS#8)', command: 'seal', key: rsa.privateKey.export({ type: 'pkcs8', format: 'pem' }), expect: /holds an RSA key, not Ed25519/ },
  { name: 'an RSA private key (PKCS#1)', command: 'open', key: rsa.privateKey.export({ type: 'pkcs1', format: 'pem' }), expect: /holds an RSA key, not Ed25519/ },
  { name: 'an RSA public key (SPKI)', command: 'seal', peer: rsa.publicKey.export({ type: 'spki', format: 'pem' }), expect: /holds an RSA key, not Ed25519/ },
  { name: 'an ssh-rsa public key line', command: 'seal', peer: sshRsaLine(rsa.publicKey), expect: /holds an OpenSSH ssh-rsa key, not Ed25519/ },
  { name: 'an X25519 private key', command: 'seal', key: x25519.privateKey.export({ type: 'pkcs8', format: 'pem' }), expect: /holds an X25519 key, not Ed25519/ },
  { name: 'an EC public key', command: 'open', peer: ec.publicKey.export({ type: 'spki', format: 'pem' }), expect: /holds an EC \(ECDSA\) key, not Ed25519/ },
  // Damaged text.
  { name: 'an ssh-ed25519 line with a character outside base64', command: 'seal', peer: replaceAt(sshPublicLine(bob.pub), 30, '*'), expect: /damaged base64/ },
  { name: 'a PEM body with a character outside base64', command: 'seal', key: replaceAt(alicePem, 40, '!'), expect: /damaged base64/ },
  { name: 'raw base64 whose last character carries stray bits', command: 'seal', peer: strayBits(bob.pub.toString('base64')), expect: /damaged base64/ },
  { name: 'raw hex one digit short', command: 'seal', key: alice.seed.toString('hex').slice(1), expect: /not a key tamberlin reads/ },
  { name: 'raw hex of 33 bytes', command: 'seal', peer: `${bob.pub.toString('hex')}00`, expect: /not a key tamberlin reads/ },
  // Cut short.
  { name: 'a PKCS#8 file cut in half', command: 'seal', key: alicePem.slice(0, alicePem.length >> 1), expect: /has no "-----END PRIVATE KEY-----" line/ },
  { name: 'an OpenSSH private key file cut in half', command: 'seal', key: aliceOpenssh.slice(0, aliceOpenssh.length >> 1), expect: /has no "-----END OPENSSH PRIVATE KEY-----" line/ },
  { name: 'an OpenSSH private key whose contents end early', command: 'seal', key: opensshPrivateKey(alice.seed, alice.pub, { cut: 150 }), expect: /cut short/ },
  { name: 'an ssh-ed25519 line whose key ends early', command: 'seal', peer: `ssh-ed25519 ${ed25519Blob(bob.pub).subarray(0, 40).toString('base64')}\n`, expect: /cut short/ },
  // Inconsistent OpenSSH and PKCS#8 files.
  { name: 'OpenSSH: check numbers differ', command: 'seal', key: opensshPrivateKey(alice.seed, alice.pub, { checks: [1, 2] }), expect: /check numbers differ/ },
  { name: 'OpenSSH: the private half ends in another public key', command: 'seal', key: opensshPrivateKey(alice.seed, alice.pub, { halfPub: carol.pub }), expect: /public key copies differ/ },
  { name: 'OpenSSH: the public key list names another key', command: 'seal', key: opensshPrivateKey(alice.seed, alice.pub, { outerPub: carol.pub }), expect: /public key copies differ/ },
  { name: 'OpenSSH: the seed of another key', command: 'seal', key: opensshPrivateKey(carol.seed, alice.pub), expect: /seed does not give the public key/ },
  { name: 'OpenSSH: two keys', command: 'seal', key: opensshPrivateKey(alice.seed, alice.pub, { count: 2 }), expect: /holds 2 keys/ },
  // With the comment "x" the private section is 132 bytes and takes 4 bytes of padding.
  { name: 'OpenSSH: wrong padding', command: 'seal', key: opensshPrivateKey(alice.seed, alice.pub, { comment: 'x', padding: [1, 2, 3, 5] }), expect: /bad padding/ },
  { name: 'OpenSSH: too much padding', command: 'seal', key: opensshPrivateKey(alice.seed, alice.pub, { comment: 'x', padding: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12] }), expect: /bad padding/ },
  { name: 'OpenSSH: not padded to 8 bytes', command: 'seal', key: opensshPrivateKey(alice.seed, alice.pub, { comment: 'x', padding: [1, 2, 3, 4, 5] }), expect: /not padded/ },
  { name: 'OpenSSH: a KDF but no cipher', command: 'seal', key: opensshPrivateKey(alice.seed, alice.pub, { kdf: 'bcrypt' }), expect: /damaged/ },
  { name: 'OpenSSH: an ssh-rsa private key', command: 'seal', key: opensshPrivateKey(alice.seed, alice.pub, { type: 'ssh-rsa' }), expect: /ssh-rsa key, not Ed25519/ },
  { name: 'PKCS#8 v2: the seed of another key', command: 'seal', key: pkcs8WithPublicKey(carol.seed, alice.pub), expect: /seed does not give the public key/ },
  // Sealed files that do not open.
  { name: 'a changed ciphertext byte', command: 'open', input: flipped(sealedForBob, 20), expect: /cannot be opened/ },
  { name: 'a changed nonce byte', command: 'open', input: flipped(sealedForBob, 0), expect: /cannot be opened/ },
  { name: 'a changed tag byte', command: 'open', input: flipped(sealedForBob, -1), expect: /cannot be opened/ },
  { name: 'the last byte missing', command: 'open', input: sealedForBob.subarray(0, -1), expect: /cannot be opened/ },
  { name: '27 bytes', command: 'open', input: sealedForBob.subarray(0, 27), expect: /too short to be sealed \(27 bytes/ },
  { name: '5 bytes', command: 'open', input: sealedForBob.subarray(0, 5), expect: /too short to be sealed \(5 bytes/ },
  { name: 'an empty file', command: 'open', input: Buffer.alloc(0), expect: /too short to be sealed \(0 bytes/ },
  { name: 'sealed for someone else', command: 'open', input: referenceSeal(alice.seed, carol.pub, message), expect: /cannot be opened/ },
  { name: 'sealed by someone else', command: 'open', input: referenceSeal(carol.seed, bob.pub, message), expect: /cannot be opened/ },
  // Files that cannot be read.
  { name: 'a missing key file', command: 'seal', keyFile: path.join(scratch, 'no-such-key'), expect: /cannot read .*no-such-key: no such file/ },
  { name: 'a missing input file', command: 'seal', inputFile: path.join(scratch, 'no-such-input'), expect: /cannot read .*no-such-input: no such file/ },
];

// The files of a case in a folder of their own; the arguments write to an empty folder out/.
function prepare(c) {
  const dir = folder(c.name);
  const keys = path.join(dir, 'keys');
  const out = path.join(dir, 'out');
  fs.mkdirSync(keys);
  fs.mkdirSync(out);
  const own = c.command === 'seal' ? alice : bob;
  const peer = c.command === 'seal' ? bob : alice;
  const keyFile = c.keyFile ?? path.join(keys, 'key');
  const peerFile = path.join(keys, 'peer');
  const inputFile = c.inputFile ?? path.join(keys, 'input');
  if (!c.keyFile) fs.writeFileSync(keyFile, c.key ?? pemPrivate(own));
  fs.writeFileSync(peerFile, c.peer ?? pemPublic(peer));
  if (!c.inputFile) fs.writeFileSync(inputFile, c.input ?? (c.command === 'seal' ? message : sealedForBob));
  const peerOption = c.command === 'seal' ? '--to' : '--from';
  return { out, args: [c.command, peerOption, peerFile, '--key', keyFile, inputFile, '-o', path.join(out, 'result')] };
}

function refuse(c) {
  const { out, args } = prepare(c);
  assertRefused(run(args), 1, c.expect);
  assert.deepEqual(fs.readdirSync(out), [], 'something was left in the output folder');
}

test('bad keys and bad sealed files: status 1, one line, no output file', { skip: addonMissing }, async (t) => {
  for (const command of ['seal', 'open']) {
    await t.test(`(the same ${command} with good files succeeds)`, () => {
      const { out, args } = prepare({ name: `good ${command}`, command });
      assertSucceeded(run(args));
      assert.deepEqual(fs.readdirSync(out), ['result']);
    });
  }
  for (const c of REFUSALS) await t.test(c.name, () => refuse(c));
});

test('an existing output file: refused without --force; with it a failed open leaves it as it was, a good one replaces it', { skip: addonMissing }, () => {
  const dir = folder('replace');
  fs.writeFileSync(path.join(dir, 'bob'), pemPrivate(bob));
  fs.writeFileSync(path.join(dir, 'alice.pub'), sshPublicLine(alice.pub));
  fs.writeFileSync(path.join(dir, 'bad'), flipped(sealedForBob, 30));
  fs.writeFileSync(path.join(dir, 'good'), sealedForBob);
  const out = path.join(dir, 'out');
  fs.writeFileSync(out, 'earlier contents');
  const args = (input, ...more) => ['open', '--from', path.join(dir, 'alice.pub'), '--key', path.join(dir, 'bob'), path.join(dir, input), '-o', out, ...more];

  assertRefused(run(args('good')), 1, /out already exists; not overwriting it \(give --force to replace it\)/);
  assert.equal(fs.readFileSync(out, 'latin1'), 'earlier contents');
  assertRefused(run(args('bad', '--force')), 1, /cannot be opened/);
  assert.equal(fs.readFileSync(out, 'latin1'), 'earlier contents');
  assertSucceeded(run(args('good', '--force')));
  assert.deepEqual(fs.readFileSync(out), message);
  assert.deepEqual(fs.readdirSync(dir).sort(), ['alice.pub', 'bad', 'bob', 'good', 'out']);
  assertRefused(run([...args('good').slice(0, -1), path.join(dir, 'missing', 'out')]), 1, /cannot write .*out: /);
});

// ---- low-order peer keys

const A = 486662n;
const mod = (n) => ((n % P) + P) % P;
function power(base, exponent) {
  let result = 1n;
  for (base = mod(base); exponent > 0n; exponent >>= 1n, base = mod(base * base)) if (exponent & 1n) result = mod(result * base);
  return result;
}
const inverse = (n) => power(n, P - 2n);

// x-only doubling on v^2 = u^3 + A u^2 + u (it holds on the curve and its twist alike); Z = 0 is the
// neutral point.
function double([x, z]) {
  const aa = mod((x + z) ** 2n);
  const bb = mod((x - z) ** 2n);
  const e = mod(aa - bb);
  return [mod(aa * bb), mod(e * (bb + ((A + 2n) / 4n) * e))];
}

const ORDER_8 = [
  325606250916557431795983626356110631294008115727848805560023387167927233504n,
  39382357235489614581723060781553021112529911719440698176882885853963445705823n,
];
const LOW_ORDER = [0n, 1n, P - 1n, ...ORDER_8];

test('the refused X25519 keys are exactly the points of order dividing 8', () => {
  const { LOW_ORDER_U, lowOrderU } = require('../../bin/lib/low-order');
  assert.deepEqual([...LOW_ORDER_U].sort(), [...LOW_ORDER].sort());
  for (const u of LOW_ORDER) {
    let point = [u, 1n];
    for (let i = 0; i < 3; i++) point = double(point);
    assert.equal(point[1], 0n, `8 * (u = ${u}) is not the neutral point`);
    assert.equal(lowOrderU(toLittleEndian(u)), u);
  }
  for (const u of ORDER_8) {
    const rhs = mod(u ** 3n + A * u ** 2n + u);
    assert.equal(power(rhs, (P - 1n) / 2n), 1n, `u = ${u} is not on the curve`);
    let point = [u, 1n];
    for (let i = 0; i < 2; i++) point = double(point);
    assert.notEqual(point[1], 0n, `u = ${u} has order 4 or less`);
  }
  for (const u of [2n, 9n, P - 2n, ORDER_8[0] + 1n]) assert.equal(lowOrderU(toLittleEndian(u)), null);
});

// Ed25519 encodings whose X25519 form is low order. u = p - 1 has none: (1 + y) / (1 - y) = -1
// would need 1 = -1.
const LOW_ORDER_PEERS = [
  { name: 'y = 1 (the neutral point), u = 0', key: encodeY(1n), u: 0n },
  { name: 'y = p - 1, u = 0', key: encodeY(P - 1n), u: 0n },
  { name: 'y = p - 1 with the sign bit, u = 0', key: encodeY(P - 1n, 1), u: 0n },
  { name: 'y = 0, u = 1', key: encodeY(0n), u: 1n },
  { name: 'y = p (a non-canonical 0), u = 1', key: encodeY(P), u: 1n },
  { name: 'y = p + 1 (a non-canonical 1), u = 0', key: encodeY(P + 1n, 1), u: 0n },
  ...ORDER_8.flatMap((u) => [0, 1].map((sign) => ({
    name: `order 8, u = ${String(u).slice(0, 12)}..., sign ${sign}`, key: encodeY(mod((u - 1n) * inverse(u + 1n)), sign), u,
  }))),
];

test('low-order peer keys are refused by seal and by open', { skip: addonMissing }, async (t) => {
  for (const { name, key, u } of LOW_ORDER_PEERS) {
    assert.equal(fromLittleEndian(montgomeryU(key)), u, `${name}: the encoding does not map to u = ${u}`);
    await t.test(name, () => {
      refuse({ name, command: 'seal', peer: key.toString('hex'), expect: new RegExp(`low-order key \\(X25519 u = ${u}\\)`) });
      refuse({ name, command: 'open', peer: sshPublicLine(key), expect: new RegExp(`low-order key \\(X25519 u = ${u}\\)`) });
    });
  }
});

// ---- usage and help

test('usage errors: status 2 and one line', async (t) => {
  const CASES = [
    { args: [], expect: /no command given/ },
    { args: ['frobnicate'], expect: /unknown command "frobnicate"/ },
    { args: ['keygen'], expect: /keygen needs -o/ },
    { args: ['keygen', '-o', 'k', 'extra'], expect: /keygen takes no FILE/ },
    { args: ['seal', '--key', 'k'], expect: /seal needs --to/ },
    { args: ['open', '--from', 'p'], expect: /open needs --key/ },
    { args: ['open', '--to', 'p', '--key', 'k'], expect: /unknown option --to for open/ },
    { args: ['seal', '--from=p', '--key', 'k'], expect: /unknown option --from for seal/ },
    { args: ['seal', '--key', 'k', '--to'], expect: /--to needs a value/ },
    // A sealed file has one recipient; the refusal says what to do instead.
    { args: ['seal', '--to', 'a', '--to', 'b', '--key', 'k'], expect: /^tamberlin: --to given twice: a sealed file is for one peer; seal once per peer$/ },
    { args: ['seal', '--to=a', '--key', 'k', '--to=b'], expect: /^tamberlin: --to given twice: a sealed file is for one peer; seal once per peer$/ },
    { args: ['open', '--from', 'a', '--from', 'b', '--key', 'k'], expect: /^tamberlin: --from given twice$/ },
    { args: ['seal', '--to', 'a', '--key', 'k', 'one', 'two'], expect: /seal takes one FILE at most/ },
  ];
  for (const { args, expect } of CASES) {
    await t.test(args.join(' ') || '(nothing)', () => assertRefused(run(args), 2, expect));
  }
});

test('--help for the command and each verb', async (t) => {
  const CASES = [
    { args: ['--help'], usage: 'tamberlin <command>', mentions: ['keygen -o NAME', 'seal --to', 'open --from', 'seal once per peer'] },
    { args: ['help'], usage: 'tamberlin <command>', mentions: ['keygen'] },
    { args: ['keygen', '--help'], usage: 'tamberlin keygen -o NAME', mentions: ['NAME.pub', 'PKCS#8'] },
    { args: ['seal', '-h'], usage: 'tamberlin seal --to PEER_PUBLIC --key MY_PRIVATE [FILE] [-o OUT]', mentions: ['--to', '--key', '-o', 'A sealed file is for one peer', 'seal once per peer'] },
    { args: ['help', 'open'], usage: 'tamberlin open --from PEER_PUBLIC --key MY_PRIVATE [FILE] [-o OUT]', mentions: ['--from', '--key', '-o'] },
    { args: ['open', '--from', 'p', '--help'], usage: 'tamberlin open --from', mentions: [] },
  ];
  for (const { args, usage, mentions } of CASES) {
    await t.test(args.join(' '), () => {
      const r = run(args);
      assertSucceeded(r);
      const text = r.stdout.toString();
      assert.ok(text.startsWith(`Usage: ${usage}`), text);
      assert.match(text, /Exit status: 0 success, 1 failure \(bad key, failed open, I\/O error\), 2 usage error\./);
      for (const m of mentions) assert.ok(text.includes(m), `no "${m}" in:\n${text}`);
    });
  }
});

// ---- output files, sizes and armor

// alice's and bob's key files in dir, and the arguments of a seal by alice for bob and an open by bob.
function sealingFiles(dir) {
  const k = { alice: path.join(dir, 'alice'), alicePub: path.join(dir, 'alice.pub'), bob: path.join(dir, 'bob'), bobPub: path.join(dir, 'bob.pub') };
  fs.writeFileSync(k.alice, pemPrivate(alice));
  fs.writeFileSync(k.alicePub, pemPublic(alice));
  fs.writeFileSync(k.bob, pemPrivate(bob));
  fs.writeFileSync(k.bobPub, pemPublic(bob));
  return { seal: ['seal', '--to', k.bobPub, '--key', k.alice], open: ['open', '--from', k.alicePub, '--key', k.bob] };
}

const leftovers = (dir) => fs.readdirSync(dir).filter((f) => f.endsWith('.tmp'));

// Each target is made in a fresh folder; what it was must be what it is after the refusal.
const TARGETS = [
  { name: 'an existing file', make: (t) => fs.writeFileSync(t, 'keep me'), expect: /already exists; not overwriting it \(give --force to replace it\)/, force: false },
  { name: 'a folder', make: (t) => fs.mkdirSync(t), expect: /cannot write .*target: is a folder/, force: true },
  { name: 'a symbolic link to a file', posix: true, make: (t) => { fs.writeFileSync(`${t}.real`, 'keep me'); fs.symlinkSync(`${t}.real`, t); }, expect: /target is a symbolic link; not replacing it/, force: true },
  { name: 'a dangling symbolic link', posix: true, make: (t) => fs.symlinkSync(`${t}.nowhere`, t), expect: /target is a symbolic link; not replacing it/, force: true },
  { name: 'a FIFO', posix: true, make: (t) => assert.equal(spawnSync('mkfifo', [t]).status, 0), expect: /target is a FIFO; not replacing it/, force: true },
];

test('-o refuses to replace what is there: a file without --force, and never a link, FIFO, device or folder', { skip: addonMissing }, async (t) => {
  const describe = (file) => {
    const st = fs.lstatSync(file);
    return { type: st.isSymbolicLink() ? `link to ${fs.readlinkSync(file)}` : st.isFIFO() ? 'fifo' : st.isDirectory() ? 'folder' : fs.readFileSync(file, 'latin1'), mode: st.mode };
  };
  for (const target of TARGETS) {
    for (const command of ['seal', 'open']) {
      for (const force of target.force ? [false, true] : [false]) {
        await t.test(`${command} -o ${target.name}${force ? ' with --force' : ''}`, { skip: target.posix && !POSIX && 'no such file type on Windows' }, () => {
          const dir = folder(target.name);
          const args = sealingFiles(dir);
          const input = path.join(dir, 'input');
          fs.writeFileSync(input, command === 'seal' ? message : sealedForBob);
          const out = path.join(dir, 'target');
          target.make(out);
          const before = describe(out);
          assertRefused(run([...args[command], input, '-o', out, ...(force ? ['--force'] : [])]), 1, target.expect);
          assert.deepEqual(describe(out), before);
          assert.deepEqual(leftovers(dir), []);
        });
      }
    }
  }
  await t.test('a device (/dev/null) with --force', { skip: !POSIX && 'no /dev on Windows' }, () => {
    const dir = folder('device');
    const args = sealingFiles(dir);
    fs.writeFileSync(path.join(dir, 'input'), message);
    assertRefused(run([...args.seal, path.join(dir, 'input'), '-o', '/dev/null', '--force']), 1, /\/dev\/null is a device or socket; not replacing it/);
    assert.ok(fs.statSync('/dev/null').isCharacterDevice());
  });
  await t.test('seal --force replaces an existing regular file', () => {
    const dir = folder('force');
    const args = sealingFiles(dir);
    fs.writeFileSync(path.join(dir, 'input'), message);
    const out = path.join(dir, 'out');
    fs.writeFileSync(out, 'earlier contents');
    assertSucceeded(run([...args.seal, path.join(dir, 'input'), '-o', out, '--force']));
    assert.deepEqual(referenceOpen(bob.seed, alice.pub, fs.readFileSync(out)), message);
    assert.deepEqual(leftovers(dir), []);
  });
});

// Inputs whose size alone is wrong, made as sparse files: nothing of them is ever read.
const SIZES = [
  { name: 'seal of 2^36 - 31 bytes, one more than a sealed file holds', command: 'seal', size: 2 ** 36 - 31, expect: /input is too large to seal \(68,719,476,705 bytes; the most one sealed file holds is 68,719,476,704 bytes\)/ },
  { name: 'seal of 3 GiB, over what one Node buffer holds', command: 'seal', size: 3 * 2 ** 30, sealsOk: true },
  { name: 'open of 2^36 - 3 bytes, one more than a sealed file has', command: 'open', size: 2 ** 36 - 3, expect: /^tamberlin: .*input is larger than any sealed file \(68,719,476,733 bytes; a sealed file has at most 68,719,476,732\)$/ },
  { name: 'open of 3 GiB of zeros, which is no sealed file', command: 'open', size: 3 * 2 ** 30, expect: /input cannot be opened/, slow: true },
];

test('sizes: the real limit of the format, and no limit of Node below it', { skip: addonMissing }, async (t) => {
  for (const c of SIZES) {
    const why = !POSIX ? 'sparse files of many GiB are not cheap under wine' : c.slow && !process.env.TAMBERLIN_CLI_HEAVY ? 'reads 3 GiB; run by npm run test:cli' : false;
    await t.test(c.name, { skip: why }, () => {
      const dir = folder(c.name);
      const args = sealingFiles(dir);
      const input = path.join(dir, 'input');
      fs.closeSync(fs.openSync(input, 'w'));
      fs.truncateSync(input, c.size);
      if (c.sealsOk) {
        // The refusal of today's command comes at once; a working one would seal all 3 GiB, so
        // only its first bytes are looked at.
        const r = spawnSync('sh', ['-c', `"$0" "$@" | head -c 64 | od -An -tx1 | wc -w`, NODE, CLI, ...args.seal, input], { timeout: 120000 });
        assert.equal(r.stderr.toString().replace(/^tamberlin: cannot write standard output: the reader went away\n$/, ''), '');
        assert.equal(r.stdout.toString().trim(), '64');
        return;
      }
      assertRefused(run([...args[c.command], input, '-o', path.join(dir, 'out')]), 1, c.expect);
      assert.deepEqual(fs.readdirSync(dir).sort(), ['alice', 'alice.pub', 'bob', 'bob.pub', 'input']);
    });
  }
});

// Output names the system takes must be taken: the temporary file beside OUT must fit the same
// limit of 255 (bytes on POSIX, UTF-16 units on Windows) as OUT itself.
test('-o takes every name the system takes, up to the longest', { skip: addonMissing }, async (t) => {
  const CASES = [
    { name: '238 ASCII characters', out: 'o'.repeat(238) },
    { name: '255 ASCII characters', out: 'o'.repeat(254) + 'z' },
    { name: '255 bytes of UTF-8 (127 two-byte characters and one more)', out: '\u00e9'.repeat(127) + 'z' },
    { name: '255 characters with a dot near the end', out: 'o'.repeat(250) + '.sealed'.slice(0, 5) },
  ];
  for (const c of CASES) {
    await t.test(c.name, () => {
      const dir = folder(c.name);
      const args = sealingFiles(dir);
      const before = fs.readdirSync(dir).sort();
      fs.writeFileSync(path.join(dir, 'input'), message);
      const sealed = path.join(dir, c.out);
      assertSucceeded(run([...args.seal, path.join(dir, 'input'), '-o', sealed]));
      assert.deepEqual(referenceOpen(bob.seed, alice.pub, fs.readFileSync(sealed)), message);
      // The same name for the opened file, in a folder of its own.
      fs.mkdirSync(path.join(dir, 'opened'));
      const opened = path.join(dir, 'opened', c.out);
      assertSucceeded(run([...args.open, sealed, '-o', opened]));
      assert.deepEqual(fs.readFileSync(opened), message);
      fs.rmSync(opened);
      assertSucceeded(run([...args.open, '-o', opened], fs.readFileSync(sealed)));
      assert.deepEqual(fs.readFileSync(opened), message);
      assert.deepEqual(fs.readdirSync(dir).sort(), [...before, 'input', 'opened', c.out].sort());
      assert.deepEqual(fs.readdirSync(path.join(dir, 'opened')), [c.out]);
    });
  }
});

// Only "-" or no -o means standard output; every other name is a file, "standard output" too.
test('-o "standard output" writes a file of that name', { skip: addonMissing }, async (t) => {
  const dir = folder('named-like-stdout');
  const args = sealingFiles(dir);
  const out = path.join(dir, 'standard output');
  // The name as given, relative to the folder the command runs in.
  const name = 'standard output';
  // No temporary folder: a file named by -o needs no scratch file, so an open from standard
  // input still works.
  const env = { ...process.env, TMPDIR: path.join(dir, 'missing'), TEMP: path.join(dir, 'missing'), TMP: path.join(dir, 'missing') };
  const CASES = [
    { name: 'open of standard input', args: [...args.open, '-o', name], input: sealedForBob, expect: message },
    { name: 'open of a file', args: [...args.open, path.join(dir, 'sealed'), '-o', name], input: Buffer.alloc(0), expect: message },
    { name: 'seal of standard input', args: [...args.seal, '-o', name], input: message, check: (bytes) => referenceOpen(bob.seed, alice.pub, bytes), expect: message },
  ];
  fs.writeFileSync(path.join(dir, 'sealed'), sealedForBob);
  for (const c of CASES) {
    await t.test(c.name, () => {
      fs.rmSync(out, { force: true });
      const r = spawnCommand(NODE, [CLI, ...c.args], { input: c.input, env, cwd: dir, timeout: 120000 });
      assert.equal(r.status, 0, `stderr: ${r.stderr}`);
      assert.equal(r.stdout.length, 0);
      const written = fs.readFileSync(out);
      assert.deepEqual(c.check ? c.check(written) : written, c.expect);
    });
  }
});

// A message of several chunks, so that what streams out before the end would show.
const long = crypto.randomBytes(3 * (1 << 20) + 123);
const longSealed = referenceSeal(alice.seed, bob.pub, long);

test('open releases nothing of a long file whose tag is wrong, from a file or standard input, to standard output or -o', { skip: addonMissing }, async (t) => {
  const CASES = [
    { name: 'the last tag byte changed', bytes: flipped(longSealed, -1) },
    { name: 'a byte of the second MiB changed', bytes: flipped(longSealed, (1 << 20) + 5) },
    { name: 'cut by 1 byte', bytes: longSealed.subarray(0, -1) },
    { name: 'one byte added', bytes: Buffer.concat([longSealed, Buffer.alloc(1)]) },
    { name: 'sealed for carol', bytes: referenceSeal(alice.seed, carol.pub, long) },
  ];
  const dir = folder('release');
  const args = sealingFiles(dir);
  for (const c of CASES) {
    const file = path.join(dir, 'sealed');
    fs.writeFileSync(file, c.bytes);
    await t.test(`${c.name}: file to standard output`, () => assertRefused(run([...args.open, file]), 1, /sealed cannot be opened/));
    await t.test(`${c.name}: standard input to standard output`, () => assertRefused(run(args.open, c.bytes), 1, /standard input cannot be opened/));
    await t.test(`${c.name}: standard input to -o`, () => {
      assertRefused(run([...args.open, '-o', path.join(dir, 'out')], c.bytes), 1, /standard input cannot be opened/);
      assert.deepEqual(fs.readdirSync(dir).sort(), ['alice', 'alice.pub', 'bob', 'bob.pub', 'sealed']);
    });
  }
  await t.test('(short messages around a block open from a file and from a pipe to standard output)', () => {
    for (const n of [0, 1, 15, 16, 17, 31, 32, 33, 1000]) {
      const plain = long.subarray(0, n);
      const good = referenceSeal(alice.seed, bob.pub, plain);
      fs.writeFileSync(path.join(dir, 'sealed'), good);
      const r = run([...args.open, path.join(dir, 'sealed')]);
      assertSucceeded(r);
      assert.deepEqual(r.stdout, plain, `${n} bytes`);
      const piped = run(args.open, good);
      assertSucceeded(piped);
      assert.deepEqual(piped.stdout, plain, `${n} bytes from a pipe`);
      const bad = flipped(good, n ? 12 + (n >> 1) : -1);
      fs.writeFileSync(path.join(dir, 'sealed'), bad);
      assertRefused(run([...args.open, path.join(dir, 'sealed')]), 1, /cannot be opened/);
      assertRefused(run(args.open, bad), 1, /standard input cannot be opened/);
    }
  });
  await t.test('(the long message itself opens every way)', () => {
    fs.writeFileSync(path.join(dir, 'sealed'), longSealed);
    assert.deepEqual(run([...args.open, path.join(dir, 'sealed')]).stdout, long);
    assert.deepEqual(run(args.open, longSealed).stdout, long);
    assertSucceeded(run([...args.open, '-o', path.join(dir, 'out')], longSealed));
    assert.deepEqual(fs.readFileSync(path.join(dir, 'out')), long);
    const sealed = run([...args.seal, '-'], long);
    assertSucceeded(sealed);
    assert.deepEqual(referenceOpen(bob.seed, alice.pub, sealed.stdout), long);
  });
});

// Standard input redirected from a file is read as a file, from where its reads would begin.
test('open of standard input redirected from a file, past bytes the caller read first', { skip: addonMissing || (!POSIX && 'needs sh and dd') }, async (t) => {
  const dir = folder('stdin-offset');
  const args = sealingFiles(dir);
  const file = path.join(dir, 'with-header');
  fs.writeFileSync(file, Buffer.concat([Buffer.from('head\n'), longSealed]));
  const out = path.join(dir, 'out');
  for (const [name, more] of [['to standard output', []], ['to -o', ['-o', out]]]) {
    await t.test(name, () => {
      fs.rmSync(out, { force: true });
      const r = spawnSync('sh', ['-c', '{ dd bs=5 count=1 of=/dev/null 2>/dev/null; "$0" "$@"; } < "$SEALED"', NODE, CLI, ...args.open, ...more], {
        env: { ...process.env, SEALED: file }, maxBuffer: 1 << 26, timeout: 120000,
      });
      assert.equal(r.status, 0, `stderr: ${r.stderr}`);
      assert.deepEqual(more.length ? fs.readFileSync(out) : r.stdout, long);
    });
  }
});

test('seal --armor writes text that open reads from a file and from standard input', { skip: addonMissing }, async (t) => {
  const dir = folder('armor');
  const args = sealingFiles(dir);
  for (const [name, bytes] of [['empty', Buffer.alloc(0)], ['the message', message], ['several MiB', long]]) {
    await t.test(name, () => {
      const r = run([...args.seal, '--armor'], bytes);
      assertSucceeded(r);
      assert.match(r.stdout.toString('latin1'), /^-----BEGIN [A-Z ]+-----\r?\n[\s\S]*-----END [A-Z ]+-----\r?\n$/);
      const text = path.join(dir, 'sealed.txt');
      fs.writeFileSync(text, r.stdout);
      assert.deepEqual(run([...args.open, text]).stdout, bytes);
      assert.deepEqual(run(args.open, r.stdout).stdout, bytes);
    });
  }
  await t.test('damaged armor is refused with one line', () => {
    const r = run([...args.seal, '--armor'], message);
    const text = r.stdout.toString('latin1');
    const damaged = text.replace(/\n([A-Za-z0-9+/])/, (m, c) => `\n${c === 'A' ? 'B' : 'A'}`);
    assertRefused(run(args.open, Buffer.from(damaged, 'latin1')), 1, /standard input cannot be opened/);
    assertRefused(run(args.open, Buffer.from(text.slice(0, 80), 'latin1')), 1, /standard input is not a valid armored sealed message: line \d+/);
  });
});

test('open reads armor as mail delivers it, and of any size a sealed file may have', { skip: addonMissing }, async (t) => {
  const dir = folder('armor-mail');
  const args = sealingFiles(dir);
  const armored = run([...args.seal, '--armor'], message);
  assertSucceeded(armored);
  const text = armored.stdout.toString('latin1');
  const CASES = [
    { name: 'a greeting before the BEGIN line', text: `Hi Bob,\n\nthe notes, sealed for you:\n\n${text}` },
    { name: 'forwarded headers and a signature, CR LF', text: `From: alice@example.org\r\nSubject: Fwd: notes\r\n\r\n${text.replace(/\n/g, '\r\n')}\r\n-- \r\nAlice\r\n` },
    { name: 'a reply above it', text: `Thanks, see below.\n\nOn Monday Alice wrote:\n${text}` },
  ];
  for (const c of CASES) {
    await t.test(c.name, () => {
      const file = path.join(dir, 'mail.txt');
      fs.writeFileSync(file, c.text, 'latin1');
      for (const r of [run([...args.open, file]), run(args.open, Buffer.from(c.text, 'latin1'))]) {
        assertSucceeded(r);
        assert.deepEqual(r.stdout, message);
      }
    });
  }
  await t.test('a quoted body is refused as quoted', () => {
    const quoted = `On Monday Alice wrote:\n${text.split('\n').map((l) => (l ? `> ${l}` : l)).join('\n')}`;
    assertRefused(run(args.open, Buffer.from(quoted, 'latin1')), 1, /standard input is an armored sealed message quoted as in a mail reply \("> " before its lines, from line 2\)/);
  });
  // Armor streams like binary input: well past what a text held in memory would allow.
  await t.test('24 MiB sealed with --armor, opened from a file, standard input and into -o', () => {
    const big = crypto.randomBytes(24 << 20);
    const sealed = run([...args.seal, '--armor'], big);
    assertSucceeded(sealed);
    const file = path.join(dir, 'big.txt');
    fs.writeFileSync(file, sealed.stdout);
    assert.deepEqual(referenceOpen(bob.seed, alice.pub, require('../../bin/lib/armor').dearmor(sealed.stdout)), big);
    for (const r of [run([...args.open, file]), run(args.open, sealed.stdout)]) {
      assertSucceeded(r);
      assert.ok(r.stdout.equals(big), 'the opened bytes differ');
    }
    const out = path.join(dir, 'big.out');
    assertSucceeded(run([...args.open, file, '-o', out]));
    assert.ok(fs.readFileSync(out).equals(big), 'the opened file differs');
  });
});

test('usage errors of the switches', async (t) => {
  const CASES = [
    { args: ['seal', '--to', 'a', '--key', 'k', '--force=yes'], expect: /--force takes no value/ },
    { args: ['seal', '--to', 'a', '--key', 'k', '--armor', '--armor'], expect: /--armor given twice/ },
    { args: ['open', '--from', 'a', '--key', 'k', '--armor'], expect: /unknown option --armor for open/ },
    { args: ['keygen', '-o', 'k', '--force'], expect: /unknown option --force for keygen/ },
  ];
  for (const { args, expect } of CASES) await t.test(args.join(' '), () => assertRefused(run(args), 2, expect));
});
