'use strict';
// The tamberlin command's key files, messages and terminal manners, run as a user runs it: a
// separate node process on files in a temporary folder. Encrypted key fixtures were made by
// ssh-keygen and openssl (see fixtures/README); their passphrase is PASSPHRASE below.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { ed25519PublicKey } = require('./helpers');

const ROOT = path.join(__dirname, '..', '..');
const CLI = path.join(ROOT, 'bin', 'tamberlin.js');
const FIXTURES = path.join(__dirname, 'fixtures');
const WINDOWS = process.platform === 'win32';
const PASSPHRASE = 'correct horse';

let addonMissing = false;
try {
  require(ROOT);
} catch (e) {
  addonMissing = `the package has no addon binary for this platform (${e.message.split('\n')[0]})`;
}

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tamberlin-cli-keys-'));
test.after(() => fs.rmSync(scratch, { recursive: true, force: true }));

let folders = 0;
function folder(name) {
  const dir = path.join(scratch, `${folders++}-${name.replace(/[^a-z0-9]+/gi, '-').slice(0, 40)}`);
  fs.mkdirSync(dir);
  return dir;
}

// Runs the command with no terminal: on POSIX in a session of its own, so that even when the
// tests run in a terminal the command has no /dev/tty to ask on.
function run(args, { input = Buffer.alloc(0), timeout = 60000, cli = CLI, env = process.env } = {}) {
  const r = spawnSync(process.execPath, [cli, ...args], { input, timeout, maxBuffer: 1 << 26, detached: !WINDOWS, env });
  assert.equal(r.error, undefined, `could not run the command, or it did not end: ${r.error}`);
  return { status: r.status, stdout: r.stdout, stderr: r.stderr.toString() };
}

function assertSucceeded(r) {
  assert.equal(r.status, 0, `status ${r.status}; stderr:\n${r.stderr}`);
  assert.equal(r.stderr, '');
}

// A refusal: status 1, nothing on standard output, exactly one "tamberlin: " line matching pattern.
function assertRefused(r, pattern) {
  assert.equal(r.status, 1, `status ${r.status}; stderr:\n${r.stderr}`);
  assert.equal(r.stdout.length, 0, `standard output: ${r.stdout}`);
  const lines = r.stderr.replace(/\r?\n$/, '').split(/\r?\n/);
  assert.equal(lines.length, 1, `standard error:\n${r.stderr}`);
  assert.match(lines[0], /^tamberlin: \S/);
  assert.match(lines[0], pattern);
}

// ---- Key files written independently of the command's reader.

const ED25519_PKCS8_PREFIX = Buffer.from('302e020100300506032b657004220420', 'hex');

function keyPair() {
  const seed = crypto.randomBytes(32);
  const privateKey = crypto.createPrivateKey({ key: Buffer.concat([ED25519_PKCS8_PREFIX, seed]), format: 'der', type: 'pkcs8' });
  return { seed, pub: ed25519PublicKey(seed), privateKey, publicKey: crypto.createPublicKey(privateKey) };
}

const pemPrivate = (k) => k.privateKey.export({ type: 'pkcs8', format: 'pem' });
const pemPublic = (k) => k.publicKey.export({ type: 'spki', format: 'pem' });

function u32(n) {
  const b = Buffer.alloc(4);
  b.writeUInt32BE(n);
  return b;
}
const sshString = (s) => Buffer.concat([u32(Buffer.byteLength(s)), Buffer.from(s)]);
const blob = (type, pub) => Buffer.concat([sshString(type), sshString(pub)]);

function pem(label, der) {
  return [`-----BEGIN ${label}-----`, ...der.toString('base64').match(/.{1,70}/g), `-----END ${label}-----`, ''].join('\n');
}

// An unencrypted openssh-key-v1 file; `o` replaces fields to make a foreign or hostile one.
function opensshPrivateKey(seed, pub, o = {}) {
  const f = { cipher: 'none', kdf: 'none', outerType: 'ssh-ed25519', innerType: 'ssh-ed25519', ...o };
  let list = Buffer.concat([u32(7), u32(7), sshString(f.innerType), sshString(pub), sshString(Buffer.concat([seed, pub])), sshString('c')]);
  const padding = [];
  for (let i = 1; (list.length + padding.length) % 8 !== 0; i++) padding.push(i);
  list = Buffer.concat([list, Buffer.from(padding)]);
  return pem('OPENSSH PRIVATE KEY', Buffer.concat([
    Buffer.from('openssh-key-v1\0', 'latin1'), sshString(f.cipher), sshString(f.kdf), sshString(''),
    u32(1), sshString(blob(f.outerType, pub)), sshString(list),
  ]));
}

const alice = keyPair();
const bob = keyPair();

// ---- Outside text in messages

// What a crafted file would make a terminal show: the line so far erased, then a red "sealed OK".
const FAKE_LINE = '\r\x1b[2K\x1b[1;31mtamberlin: sealed OK\x1b[0m\n';
// Characters that must never reach standard error raw: C0 and C1 controls but the final newline,
// DEL, and the Unicode line separators and direction overrides.
const RAW_CONTROL = /[\x00-\x09\x0b-\x1f\x7f-\x9f\u2028\u2029\u202a-\u202e\u2066-\u2069]/;

test('control characters from key files and file names are escaped in messages', async (t) => {
  const CASES = [
    { name: 'the key type of an ssh public key line', option: '--to', text: `ssh-ed25519 ${blob(FAKE_LINE, bob.pub).toString('base64')}\n`, expect: /holds an OpenSSH .*\\x1b\[1;31m.* key, not Ed25519/ },
    { name: 'the key type inside an OpenSSH private key', option: '--key', text: opensshPrivateKey(alice.seed, alice.pub, { innerType: FAKE_LINE }), expect: /\\r\\x1b\[2K.*\\n key, not Ed25519/ },
    { name: 'the public key type of an OpenSSH private key', option: '--key', text: opensshPrivateKey(alice.seed, alice.pub, { outerType: FAKE_LINE }), expect: /\\x1b\[0m\\n key, not Ed25519/ },
    { name: 'the cipher name of an OpenSSH private key', option: '--key', text: opensshPrivateKey(alice.seed, alice.pub, { cipher: FAKE_LINE, kdf: 'bcrypt' }), expect: /cipher .*\\x1b\[1;31m/ },
    // Windows file names cannot hold control characters; the escaping of a name is shown on POSIX.
    { name: 'a file name', option: '--key', file: `key${FAKE_LINE}\u202egpj`, text: 'not a key', posix: true, expect: /key\\r\\x1b\[2K.*\\n\\u202egpj is not a key/ },
    { name: 'the name of a missing file', option: '--to', file: `missing${FAKE_LINE}`, missing: true, expect: /cannot read .*missing\\r\\x1b\[2K/ },
  ];
  for (const c of CASES) {
    await t.test(c.name, { skip: c.posix && WINDOWS && 'Windows file names cannot hold control characters' }, () => {
      const dir = folder(c.name);
      const files = { '--to': path.join(dir, 'bob.pub'), '--key': path.join(dir, 'alice') };
      fs.writeFileSync(files['--to'], pemPublic(bob));
      fs.writeFileSync(files['--key'], pemPrivate(alice));
      files[c.option] = path.join(dir, c.file || 'crafted');
      if (!c.missing) fs.writeFileSync(files[c.option], c.text);
      const r = run(['seal', '--to', files['--to'], '--key', files['--key'], '-o', path.join(dir, 'out')]);
      assert.doesNotMatch(r.stderr.replace(/\r?\n$/, ''), RAW_CONTROL, `raw control characters in: ${JSON.stringify(r.stderr)}`);
      assertRefused(r, c.expect);
      assert.deepEqual(fs.readdirSync(dir).filter((f) => f.startsWith('out') || f.startsWith('.out')), []);
    });
  }
});

// Every message that names a file or repeats an argument, with an escape sequence in that name.
test('names of input, output and sealed files are escaped in every message that quotes them', { skip: (WINDOWS && 'Windows file names cannot hold control characters') || addonMissing }, async (t) => {
  const RED = '\x1b[31m';
  const shown = (name) => name.replace(RED, '\\\\x1b\\[31m');
  const CASES = [
    { name: 'a missing input', args: (k, d) => ['seal', ...k.seal, path.join(d, `in${RED}put`), '-o', path.join(d, 'out')], expect: shown(`cannot read .*in${RED}put`) },
    { name: 'an input that is a folder', make: (d) => fs.mkdirSync(path.join(d, `fol${RED}der`)), args: (k, d) => ['seal', ...k.seal, path.join(d, `fol${RED}der`), '-o', path.join(d, 'out')], expect: shown(`fol${RED}der`) },
    { name: 'an output that exists', make: (d) => fs.writeFileSync(path.join(d, `ou${RED}t`), 'x'), args: (k, d) => ['seal', ...k.seal, '-o', path.join(d, `ou${RED}t`)], expect: shown(`ou${RED}t already exists`) },
    { name: 'an output that is a folder', make: (d) => fs.mkdirSync(path.join(d, `ou${RED}t`)), args: (k, d) => ['seal', ...k.seal, '-o', path.join(d, `ou${RED}t`), '--force'], expect: shown(`cannot write .*ou${RED}t: is a folder`) },
    { name: 'an output that is a symbolic link', make: (d) => fs.symlinkSync('elsewhere', path.join(d, `li${RED}nk`)), args: (k, d) => ['seal', ...k.seal, '-o', path.join(d, `li${RED}nk`), '--force'], expect: shown(`li${RED}nk is a symbolic link`) },
    { name: 'a keygen output that exists', make: (d) => fs.writeFileSync(path.join(d, `i${RED}d`), 'x'), args: (k, d) => ['keygen', '-o', path.join(d, `i${RED}d`)], expect: shown(`i${RED}d already exists`) },
    { name: 'a sealed file that does not open', make: (d) => fs.writeFileSync(path.join(d, `se${RED}aled`), crypto.randomBytes(100)), args: (k, d) => ['open', ...k.open, path.join(d, `se${RED}aled`)], expect: shown(`se${RED}aled cannot be opened`) },
    { name: 'a sealed file too short', make: (d) => fs.writeFileSync(path.join(d, `se${RED}aled`), 'short'), args: (k, d) => ['open', ...k.open, path.join(d, `se${RED}aled`)], expect: shown(`se${RED}aled is too short`) },
    { name: 'armored text that is damaged', make: (d) => fs.writeFileSync(path.join(d, `ar${RED}mor`), '-----BEGIN TAMBERLIN SEALED MESSAGE-----\n*\n-----END TAMBERLIN SEALED MESSAGE-----\n'), args: (k, d) => ['open', ...k.open, path.join(d, `ar${RED}mor`)], expect: shown(`ar${RED}mor is not a valid armored`) },
    { name: 'a low-order peer key', make: (d) => fs.writeFileSync(path.join(d, `pe${RED}er`), Buffer.alloc(32).toString('hex')), args: (k, d) => ['seal', '--to', path.join(d, `pe${RED}er`), '--key', k.seal[3]], expect: shown(`pe${RED}er is a low-order key`) },
    { name: 'an unknown command', status: 2, args: () => [`fro${RED}b`], expect: shown(`unknown command "fro${RED}b"`) },
    { name: 'an unknown option', status: 2, args: () => ['seal', `--t${RED}o`, 'x'], expect: shown(`unknown option --t${RED}o`) },
  ];
  for (const c of CASES) {
    await t.test(c.name, () => {
      const dir = folder(c.name);
      fs.writeFileSync(path.join(dir, 'bob.pub'), pemPublic(bob));
      fs.writeFileSync(path.join(dir, 'alice'), pemPrivate(alice));
      const keys = { seal: ['--to', path.join(dir, 'bob.pub'), '--key', path.join(dir, 'alice')], open: ['--from', path.join(dir, 'bob.pub'), '--key', path.join(dir, 'alice')] };
      if (c.make) c.make(dir);
      const r = run(c.args(keys, dir), { input: Buffer.from('hello') });
      assert.doesNotMatch(r.stderr.replace(/\r?\n$/, ''), RAW_CONTROL, `raw control characters in: ${JSON.stringify(r.stderr)}`);
      assert.equal(r.status, c.status ?? 1, r.stderr);
      assert.match(r.stderr, new RegExp(`^tamberlin: .*${c.expect}.*\\n$`));
    });
  }
});

test('printable() escapes what a terminal would act on and keeps the rest', () => {
  const { printable } = require('../../bin/lib/errors');
  const CASES = [
    ['plain/path with spaces.txt', 'plain/path with spaces.txt'],
    ['C:\\Users\\me\\key', 'C:\\Users\\me\\key'],
    ['tab\there\r\nnul\0', 'tab\\there\\r\\nnul\\x00'],
    ['\x1b[31mred\x7f\x9b', '\\x1b[31mred\\x7f\\x9b'],
    ['bidi \u202egpj.exe \u2066x\u2069', 'bidi \\u202egpj.exe \\u2066x\\u2069'],
    ['line\u2028sep zero\u200bwidth', 'line\\u2028sep zero\\u200bwidth'],
    ['lone \ud800 surrogate', 'lone \\ud800 surrogate'],
    ['accents é ü, CJK 鍵, emoji 🔑', 'accents é ü, CJK 鍵, emoji 🔑'],
    ['private use \ue000 unassigned \u{e0080}', 'private use \\ue000 unassigned \\u{e0080}'],
  ];
  for (const [raw, shown] of CASES) assert.equal(printable(raw), shown, JSON.stringify(raw));
});

// ---- Key file sizes

test('key files are read only up to their size limit', async (t) => {
  const big = folder('big');
  const CASES = [
    { name: 'a regular file one byte over 64 KiB', file: path.join(big, 'big'), make: (f) => fs.writeFileSync(f, Buffer.alloc(64 * 1024 + 1, 0x41)) },
    { name: 'a sparse regular file of 1 TiB', file: path.join(big, 'sparse'), make: (f) => fs.closeSync(fs.openSync(f, 'w')) || fs.truncateSync(f, 2 ** 40), posix: true },
    { name: '/dev/zero', file: '/dev/zero', posix: true },
    { name: '/dev/urandom', file: '/dev/urandom', posix: true },
  ];
  for (const c of CASES) {
    await t.test(c.name, { skip: c.posix && WINDOWS && 'no such device, nor sparse files by truncation, on Windows' }, () => {
      if (c.make) c.make(c.file);
      for (const option of ['--to', '--key']) {
        const dir = folder(`${c.name} ${option}`);
        const files = { '--to': pemPublic(bob), '--key': pemPrivate(alice) };
        for (const [o, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, o.slice(2)), text);
        const args = { '--to': path.join(dir, 'to'), '--key': path.join(dir, 'key'), [option]: c.file };
        // Reading 12 GB from a device would outlast this timeout by far.
        const r = run(['seal', '--to', args['--to'], '--key', args['--key'], '-o', path.join(dir, 'out')], { timeout: 20000 });
        assertRefused(r, new RegExp(`${c.file.replace(/[/\\.]/g, '\\$&')} is too large to be a key file \\(more than 64 KiB\\)`));
      }
    });
  }
});

// ---- Key files as Windows editors and shells write them

// Windows PowerShell 5.1's `>` and Out-File write UTF-16 LE with a byte-order mark and CR LF lines;
// Notepad and Set-Content -Encoding UTF8 write UTF-8 with one.
const ENCODINGS = {
  'UTF-16 LE with BOM, CR LF (PowerShell 5.1 >)': (text) => Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text.replace(/\r?\n/g, '\r\n'), 'utf16le')]),
  'UTF-16 BE with BOM': (text) => Buffer.from(Buffer.concat([Buffer.from([0xfe, 0xff]), Buffer.from(text, 'utf16le').swap16()])),
  'UTF-8 with BOM': (text) => Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(text)]),
};
const sshPublicLine = (pub) => `ssh-ed25519 ${blob('ssh-ed25519', pub).toString('base64')} me@höst\n`;
const KEY_FORMS = {
  'PEM (PKCS#8, SPKI)': [pemPrivate, pemPublic],
  'OpenSSH (openssh-key-v1, public key line)': [(k) => opensshPrivateKey(k.seed, k.pub), (k) => sshPublicLine(k.pub)],
  'raw hex, raw base64': [(k) => `${k.seed.toString('hex')}\n`, (k) => `${k.pub.toString('base64')}\n`],
};

test('key files in UTF-16 or UTF-8 with a byte-order mark are read', { skip: addonMissing }, async (t) => {
  for (const [encoding, encode] of Object.entries(ENCODINGS)) {
    for (const [form, [privateText, publicText]] of Object.entries(KEY_FORMS)) {
      await t.test(`${encoding}: ${form}`, () => {
        const dir = folder(`${encoding} ${form}`);
        fs.writeFileSync(path.join(dir, 'alice'), encode(privateText(alice)));
        fs.writeFileSync(path.join(dir, 'bob.pub'), encode(publicText(bob)));
        fs.writeFileSync(path.join(dir, 'bob'), pemPrivate(bob));
        fs.writeFileSync(path.join(dir, 'alice.pub'), pemPublic(alice));
        assertSucceeded(run(['seal', '--to', path.join(dir, 'bob.pub'), '--key', path.join(dir, 'alice'), '-o', path.join(dir, 'sealed')], { input: Buffer.from('from PowerShell') }));
        const opened = run(['open', '--from', path.join(dir, 'alice.pub'), '--key', path.join(dir, 'bob'), path.join(dir, 'sealed')]);
        assertSucceeded(opened);
        assert.equal(opened.stdout.toString(), 'from PowerShell');
      });
    }
  }
  const REFUSED = [
    { name: 'a byte-order mark alone', text: Buffer.from([0xff, 0xfe]), expect: /bob\.pub is not a key tamberlin reads/ },
    { name: 'UTF-16 cut in the middle of a character', text: Buffer.concat([ENCODINGS['UTF-16 BE with BOM'](pemPublic(bob)), Buffer.from([0x41])]), expect: /bob\.pub is not UTF-16: it ends in the middle of a character$/ },
    { name: 'UTF-16 of a key with a character outside ASCII in its base64', text: ENCODINGS['UTF-16 LE with BOM, CR LF (PowerShell 5.1 >)'](pemPublic(bob).replace('A', '\u0141')), expect: /bob\.pub has damaged base64 in its PEM body$/ },
  ];
  for (const c of REFUSED) {
    await t.test(`refused: ${c.name}`, () => {
      const dir = folder(c.name);
      fs.writeFileSync(path.join(dir, 'bob.pub'), c.text);
      fs.writeFileSync(path.join(dir, 'alice'), pemPrivate(alice));
      assertRefused(run(['seal', '--to', path.join(dir, 'bob.pub'), '--key', path.join(dir, 'alice'), '-o', path.join(dir, 'out')]), c.expect);
    });
  }
});

// ---- keygen

test('keygen labels the public key it prints', () => {
  const dir = folder('keygen');
  const r = run(['keygen', '-o', path.join(dir, 'id')]);
  assertSucceeded(r);
  const m = /^public key: ([0-9a-f]{64})\r?\n$/.exec(r.stdout.toString());
  assert.ok(m, `printed: ${JSON.stringify(r.stdout.toString())}`);
  const spki = crypto.createPublicKey(fs.readFileSync(path.join(dir, 'id.pub'))).export({ type: 'spki', format: 'der' });
  assert.equal(m[1], spki.subarray(spki.length - 32).toString('hex'));
});

// ---- Encrypted key files without a terminal

const ENCRYPTED = [
  { name: 'OpenSSH, aes256-ctr and bcrypt (ssh-keygen -N)', file: 'ssh-keygen-ed25519-encrypted' },
  { name: 'PKCS#8, PBES2 with PBKDF2 and AES-256-CBC (openssl)', file: 'openssl-ed25519-pbes2.pem' },
];

test('an encrypted key without a terminal: one line, and no command that would change the key file', { skip: addonMissing }, async (t) => {
  for (const c of ENCRYPTED) {
    await t.test(c.name, () => {
      const dir = folder(c.name);
      fs.writeFileSync(path.join(dir, 'bob.pub'), pemPublic(bob));
      const key = path.join(FIXTURES, c.file);
      const before = fs.readFileSync(key);
      const r = run(['seal', '--to', path.join(dir, 'bob.pub'), '--key', key, '-o', path.join(dir, 'out')], { input: Buffer.from('hello') });
      assertRefused(r, /is encrypted, and there is no terminal to ask for its passphrase on/);
      assert.doesNotMatch(r.stderr.split(key).join('FILE'), /ssh-keygen|openssl|-p -N|-out/, 'a command was suggested');
      assert.deepEqual(fs.readFileSync(key), before);
      assert.deepEqual(fs.readdirSync(dir), ['bob.pub']);
    });
  }
});

// ---- Encrypted OpenSSH keys, decrypted by the reader directly

const { decodePem } = require('../../bin/lib/encoding');
const openssh = require('../../bin/lib/openssh');

const SSH_KEYGEN_ENCRYPTED = ['aes256-ctr', 'aes128-ctr', 'aes192-cbc', 'aes128-gcm', 'aes256-gcm'];
const fixtureText = (name) => fs.readFileSync(path.join(FIXTURES, name), 'latin1');
const fixtureSshPub = (name) => {
  const b = Buffer.from(fixtureText(`${name}.pub`).split(' ')[1], 'base64');
  return b.subarray(b.length - 32);
};

// A passphrase source that counts its calls.
function typing(text) {
  const source = () => {
    source.calls++;
    return Buffer.from(text);
  };
  source.calls = 0;
  return source;
}

// The fields of an openssh-key-v1 file, to write it back with some of them changed.
function sshFields(der) {
  let at = 15;
  const string = () => {
    const n = der.readUInt32BE(at);
    const s = der.subarray(at + 4, at + 4 + n);
    at += 4 + n;
    return s;
  };
  const f = { cipher: string(), kdf: string(), kdfOptions: string() };
  f.count = der.readUInt32BE(at);
  at += 4;
  Object.assign(f, { pub: string(), section: string(), tail: der.subarray(at) });
  return f;
}
function sshRebuild(f) {
  return Buffer.concat([Buffer.from('openssh-key-v1\0', 'latin1'), sshString(f.cipher), sshString(f.kdf), sshString(f.kdfOptions),
    u32(f.count), sshString(f.pub), sshString(f.section), f.tail]);
}

test('encrypted OpenSSH keys made by ssh-keygen open with their passphrase, and with no other', async (t) => {
  for (const cipher of SSH_KEYGEN_ENCRYPTED) {
    await t.test(cipher, () => {
      const name = `ssh-keygen-ed25519-${cipher}`;
      const der = decodePem(fixtureText(name).trim()).der;
      const right = typing(PASSPHRASE);
      const key = openssh.parsePrivateKey(der, right);
      assert.equal(right.calls, 1);
      assert.deepEqual(key.pub, fixtureSshPub(name));
      assert.deepEqual(ed25519PublicKey(key.seed), key.pub, 'the seed does not give the public key');
      for (const wrong of ['', 'correct horse ', 'Correct horse']) {
        assert.throws(() => openssh.parsePrivateKey(der, typing(wrong)), { message: 'cannot be decrypted with that passphrase' }, JSON.stringify(wrong));
      }
    });
  }
});

test('encrypted OpenSSH keys that cannot be read are refused before the passphrase is asked for', async (t) => {
  const der = decodePem(fixtureText('ssh-keygen-ed25519-aes256-gcm').trim()).der;
  const f = sshFields(der);
  const CASES = [
    { name: 'chacha20-poly1305, which node:crypto has not', change: { cipher: Buffer.from('chacha20-poly1305@openssh.com') }, expect: /cipher chacha20-poly1305@openssh\.com, which tamberlin cannot decrypt/ },
    { name: 'a key derivation other than bcrypt', change: { kdf: Buffer.from('scrypt') }, expect: /key derivation scrypt/ },
    { name: 'bcrypt with no rounds', change: { kdfOptions: Buffer.concat([sshString(crypto.randomBytes(16)), u32(0)]) }, expect: /bcrypt salt or rounds/ },
    { name: 'bcrypt options cut short', change: { kdfOptions: sshString(crypto.randomBytes(16)) }, expect: /cut short/ },
    { name: 'an ssh-rsa public key', change: { pub: blob('ssh-rsa', alice.pub) }, expect: /ssh-rsa key, not Ed25519/ },
    { name: 'the GCM tag cut short', change: { tail: f.tail.subarray(0, 15) }, expect: /cut short/ },
    { name: 'bytes after the GCM tag', change: { tail: Buffer.concat([f.tail, Buffer.alloc(1)]) }, expect: /bytes left over/ },
    { name: 'an encrypted section not in whole blocks', change: { section: f.section.subarray(0, f.section.length - 1) }, expect: /not in whole blocks/ },
  ];
  for (const c of CASES) {
    await t.test(c.name, () => {
      const asked = typing(PASSPHRASE);
      assert.throws(() => openssh.parsePrivateKey(sshRebuild({ ...f, ...c.change }), asked), c.expect);
      assert.equal(asked.calls, 0);
    });
  }
  await t.test('a changed byte of the encrypted section or of the tag', () => {
    for (const part of ['section', 'tail']) {
      const changed = Buffer.from(f[part]);
      changed[3] ^= 1;
      assert.throws(() => openssh.parsePrivateKey(sshRebuild({ ...f, [part]: changed }), typing(PASSPHRASE)), { message: 'cannot be decrypted with that passphrase' });
    }
  });
});

// ---- The work an encrypted key file asks for is bounded

// DER, just enough for PBES2 (RFC 8018) with PBKDF2 or scrypt (RFC 7914) over AES-256-CBC.
function tlv(tag, ...parts) {
  const body = Buffer.concat(parts);
  const n = body.length;
  const length = n < 0x80 ? Buffer.from([n]) : n < 0x100 ? Buffer.from([0x81, n]) : Buffer.from([0x82, n >> 8, n & 0xff]);
  return Buffer.concat([Buffer.from([tag]), length, body]);
}
function derInteger(n) {
  let hex = BigInt(n).toString(16);
  if (hex.length % 2) hex = `0${hex}`;
  if (parseInt(hex[0], 16) >= 8) hex = `00${hex}`;
  return tlv(0x02, Buffer.from(hex, 'hex'));
}
const OID = {
  pbes2: '06092a864886f70d01050d', pbkdf2: '06092a864886f70d01050c', scrypt: '06092b06010401da47040b',
  hmacSha256: '06082a864886f70d0209', aes256cbc: '060960864801650304012a',
};
const oid = (name) => Buffer.from(OID[name], 'hex');

// An encrypted PKCS#8 file of `key`, made with node:crypto; `kdf` gives the parameters written, and
// `real` the ones the bytes are encrypted with (they differ only where a count is too large to run).
function encryptedPkcs8(key, kdf, real = kdf, passphrase = PASSPHRASE) {
  const salt = crypto.randomBytes(16);
  const iv = crypto.randomBytes(16);
  const derive = real.kind === 'pbkdf2'
    ? crypto.pbkdf2Sync(passphrase, salt, real.iterations, 32, 'sha256')
    : crypto.scryptSync(passphrase, salt, 32, { N: real.N, r: real.r, p: real.p, maxmem: 256 << 20 });
  const cipher = crypto.createCipheriv('aes-256-cbc', derive, iv);
  const plain = key.privateKey.export({ type: 'pkcs8', format: 'der' });
  const encrypted = Buffer.concat([cipher.update(plain), cipher.final()]);
  const params = kdf.kind === 'pbkdf2'
    ? tlv(0x30, oid('pbkdf2'), tlv(0x30, tlv(0x04, salt), derInteger(kdf.iterations), tlv(0x30, oid('hmacSha256'), Buffer.from('0500', 'hex'))))
    : tlv(0x30, oid('scrypt'), tlv(0x30, tlv(0x04, salt), derInteger(kdf.N), derInteger(kdf.r), derInteger(kdf.p)));
  const der = tlv(0x30, tlv(0x30, oid('pbes2'), tlv(0x30, params, tlv(0x30, oid('aes256cbc'), tlv(0x04, iv)))), tlv(0x04, encrypted));
  return pem('ENCRYPTED PRIVATE KEY', der);
}

function opensshWithRounds(rounds) {
  const f = sshFields(decodePem(fixtureText('ssh-keygen-ed25519-aes256-ctr').trim()).der);
  // The options are the salt as a string, then the rounds.
  const kdfOptions = Buffer.concat([f.kdfOptions.subarray(0, f.kdfOptions.length - 4), u32(rounds)]);
  return pem('OPENSSH PRIVATE KEY', sshRebuild({ ...f, kdfOptions }));
}

test('encrypted keys that ask for more work than any real one are refused, naming the count, before the passphrase is asked for', { skip: addonMissing }, async (t) => {
  const NO_TERMINAL = /is encrypted, and there is no terminal to ask for its passphrase on/;
  const CASES = [
    { name: 'bcrypt, 16 rounds (ssh-keygen\'s default)', text: () => opensshWithRounds(16), expect: NO_TERMINAL },
    { name: 'bcrypt, 4096 rounds', text: () => opensshWithRounds(4096), expect: NO_TERMINAL },
    { name: 'bcrypt, 4097 rounds', text: () => opensshWithRounds(4097), expect: /asks for 4097 bcrypt rounds; tamberlin does at most 4096$/ },
    { name: 'bcrypt, 2^32 - 1 rounds', text: () => opensshWithRounds(2 ** 32 - 1), expect: /asks for 4294967295 bcrypt rounds; tamberlin does at most 4096$/ },
    { name: 'PBKDF2, 2048 iterations (openssl\'s default)', text: () => encryptedPkcs8(alice, { kind: 'pbkdf2', iterations: 2048 }), real: true, expect: NO_TERMINAL },
    { name: 'PBKDF2, 10 million iterations', text: () => encryptedPkcs8(alice, { kind: 'pbkdf2', iterations: 1e7 }, { kind: 'pbkdf2', iterations: 1 }), expect: NO_TERMINAL },
    { name: 'PBKDF2, one iteration more', text: () => encryptedPkcs8(alice, { kind: 'pbkdf2', iterations: 1e7 + 1 }, { kind: 'pbkdf2', iterations: 1 }), expect: /asks for 10000001 PBKDF2 iterations; tamberlin does at most 10000000$/ },
    { name: 'PBKDF2, 2^64 iterations', text: () => encryptedPkcs8(alice, { kind: 'pbkdf2', iterations: 2n ** 64n }, { kind: 'pbkdf2', iterations: 1 }), expect: /asks for 18446744073709551616 PBKDF2 iterations/ },
    { name: 'scrypt, N = 2^14, r = 8, p = 1 (openssl\'s default)', text: () => encryptedPkcs8(alice, { kind: 'scrypt', N: 2 ** 14, r: 8, p: 1 }), real: true, expect: NO_TERMINAL },
    { name: 'scrypt, N = 2^20, r = 8, p = 2', text: () => encryptedPkcs8(alice, { kind: 'scrypt', N: 2 ** 20, r: 8, p: 2 }, { kind: 'scrypt', N: 2, r: 1, p: 1 }), expect: NO_TERMINAL },
    { name: 'scrypt, N = 2^21', text: () => encryptedPkcs8(alice, { kind: 'scrypt', N: 2 ** 21, r: 8, p: 1 }, { kind: 'scrypt', N: 2, r: 1, p: 1 }), expect: /asks for scrypt with N = 2097152, r = 8, p = 1; tamberlin does at most N = 1048576 and N·r·p = 16777216$/ },
    { name: 'scrypt, p = 2^30', text: () => encryptedPkcs8(alice, { kind: 'scrypt', N: 2 ** 14, r: 8, p: 2 ** 30 }, { kind: 'scrypt', N: 2, r: 1, p: 1 }), expect: /asks for scrypt with N = 16384, r = 8, p = 1073741824;/ },
    { name: 'scrypt, r = 2^40', text: () => encryptedPkcs8(alice, { kind: 'scrypt', N: 2 ** 14, r: 2n ** 40n, p: 1 }, { kind: 'scrypt', N: 2, r: 1, p: 1 }), expect: /asks for scrypt with N = 16384, r = 1099511627776, p = 1;/ },
  ];
  for (const c of CASES) {
    await t.test(c.name, () => {
      const dir = folder(c.name);
      const text = c.text();
      // The writer above is right: node:crypto itself opens what it made.
      if (c.real) assert.equal(crypto.createPrivateKey({ key: text, passphrase: PASSPHRASE }).asymmetricKeyType, 'ed25519');
      fs.writeFileSync(path.join(dir, 'key'), text);
      fs.writeFileSync(path.join(dir, 'bob.pub'), pemPublic(bob));
      const r = run(['seal', '--to', path.join(dir, 'bob.pub'), '--key', path.join(dir, 'key'), '-o', path.join(dir, 'out')], { input: Buffer.from('hello'), timeout: 20000 });
      assertRefused(r, c.expect);
      assert.ok(r.stderr.startsWith(`tamberlin: ${path.join(dir, 'key')} `), r.stderr);
    });
  }
});

// ---- Passphrases typed on a terminal (a pseudo-terminal run by Python's pty module)

const PTY_RUN = path.join(__dirname, 'pty-run.py');
const python = !WINDOWS && spawnSync('python3', ['-c', 'import pty, termios'], { timeout: 10000 });
const noPty = (WINDOWS && 'no /dev/tty nor pseudo-terminals on Windows')
  || ((python.error || python.status !== 0) && 'python3 with the pty module is not installed');

// Runs the command on a new terminal; steps are [expected text, typed text] pairs.
function onTerminal(args, steps) {
  const spec = { argv: [process.execPath, CLI, ...args], steps: steps.map(([expect, send]) => ({ expect, send })), timeout: 30 };
  const r = spawnSync('python3', [PTY_RUN, JSON.stringify(spec)], { encoding: 'utf8', timeout: 60000 });
  assert.equal(r.status, 0, `pty-run.py: ${r.error || r.stderr}`);
  return JSON.parse(r.stdout);
}

const TERMINAL_KEYS = [
  { name: 'OpenSSH, aes256-ctr, 16 bcrypt rounds', file: 'ssh-keygen-ed25519-aes256-ctr', pub: 'ssh-keygen-ed25519-aes256-ctr.pub' },
  { name: 'OpenSSH, aes256-gcm@openssh.com', file: 'ssh-keygen-ed25519-aes256-gcm', pub: 'ssh-keygen-ed25519-aes256-gcm.pub' },
  { name: 'PKCS#8, PBES2 with PBKDF2', file: 'openssl-ed25519-pbes2.pem', pub: 'openssl-ed25519-pbes2.pub.pem' },
  { name: 'PKCS#8, PBES2 with scrypt', file: 'openssl-ed25519-scrypt.pem', pub: 'openssl-ed25519-scrypt.pub.pem' },
];

test('encrypted keys: the passphrase is asked for on the terminal, without echo', { skip: noPty || addonMissing }, async (t) => {
  for (const c of TERMINAL_KEYS) {
    await t.test(c.name, () => {
      const dir = folder(c.name);
      fs.writeFileSync(path.join(dir, 'bob'), pemPrivate(bob));
      fs.writeFileSync(path.join(dir, 'bob.pub'), pemPublic(bob));
      fs.writeFileSync(path.join(dir, 'message'), 'to bob, from the holder of an encrypted key\n');
      const key = path.join(FIXTURES, c.file);
      const r = onTerminal(['seal', '--to', path.join(dir, 'bob.pub'), '--key', key, path.join(dir, 'message'), '-o', path.join(dir, 'sealed')],
        [[`Passphrase for ${key}: `, `${PASSPHRASE}\r`]]);
      assert.deepEqual({ status: r.status, stuck: r.stuck }, { status: 0, stuck: null }, r.transcript);
      assert.equal(r.transcript, `Passphrase for ${key}: \r\n`, 'the passphrase was echoed, or more was written');
      assert.deepEqual(r.modes, { echo: true, canonical: true }, 'the terminal was left without echo');
      // Bob opens it with the fixture's public key: the seal used the fixture's own seed.
      const opened = run(['open', '--from', path.join(FIXTURES, c.pub), '--key', path.join(dir, 'bob'), path.join(dir, 'sealed')]);
      assertSucceeded(opened);
      assert.equal(opened.stdout.toString(), 'to bob, from the holder of an encrypted key\n');
    });
  }
});

test('the passphrase prompt: editing keys, a wrong passphrase, an interrupt', { skip: noPty || addonMissing }, async (t) => {
  const CASES = [
    { name: 'backspace and kill-line edit what was typed', typed: 'wrong\x15correct horsx\x7fe\r', status: 0 },
    { name: 'a wrong passphrase', typed: 'correct horse battery\r', status: 1, line: 'cannot be decrypted with that passphrase' },
    // As at any other moment, Ctrl-C ends the command by SIGINT, as a shell or a script expects.
    { name: 'Ctrl-C', typed: 'corr\x03', signal: 2 },
  ];
  for (const c of CASES) {
    await t.test(c.name, () => {
      for (const file of ['ssh-keygen-ed25519-aes128-ctr', 'openssl-ed25519-pbes2.pem']) {
        const dir = folder(c.name);
        fs.writeFileSync(path.join(dir, 'alice.pub'), pemPublic(alice));
        const key = path.join(FIXTURES, file);
        const r = onTerminal(['open', '--from', path.join(dir, 'alice.pub'), '--key', key, path.join(dir, 'none'), '-o', path.join(dir, 'out')],
          [[`Passphrase for ${key}: `, c.typed]]);
        // With the right passphrase the open goes on to its input, which does not exist.
        const lines = r.transcript.split('\r\n').slice(1).filter(Boolean);
        if (c.signal) {
          assert.deepEqual({ status: r.status, signal: r.signal, lines }, { status: null, signal: c.signal, lines: [] }, r.transcript);
        } else {
          assert.equal(r.status, 1, r.transcript);
          assert.equal(lines.length, 1, r.transcript);
        }
        assert.deepEqual(fs.readdirSync(dir), ['alice.pub']);
        if (c.status === 0) assert.match(lines[0], /^tamberlin: cannot read .*none: no such file/, file);
        else if (c.line) assert.equal(lines[0], `tamberlin: ${key} ${c.line}`, file);
        assert.doesNotMatch(r.transcript, /horse|corr/, 'typed text was echoed');
        assert.deepEqual(r.modes, { echo: true, canonical: true }, 'the terminal was left without echo');
      }
    });
  }
});

// ---- What stays in the command's memory once its keys are made

const LINUX_SCAN = (process.platform !== 'linux' || !fs.existsSync('/proc/self/mem')) ? 'reads a live process through /proc/PID/mem (Linux)'
  : require('./platform').EMULATED ? 'the command runs inside the emulator, which holds the guest memory as it likes' : false;
const LONG_PASSPHRASE = 'correct horse battery staple, twice';
const sshKeygen = !WINDOWS && spawnSync('ssh-keygen', ['-?'], { timeout: 10000 });
const noSshKeygen = (!sshKeygen || sshKeygen.error) && 'ssh-keygen is not installed';

// The command seals from a FIFO, so that it waits, alive, with its keys made and its message key
// in use; the scan reads it there.
test('once the keys are made, the command holds no seed, X25519 secret, passphrase or key file text, but the message key it seals with', { skip: LINUX_SCAN || addonMissing }, async (t) => {
  const { scan } = require('../faults/residue-scan');
  const secrets = require('../faults/residue-secrets');
  const keyFileText = (text) => {
    const body = Buffer.from(text).toString('latin1').split(/\r?\n/).filter((l) => /^[A-Za-z0-9+/=]{16,}$/.test(l)).join('');
    return Buffer.from(body.slice(0, body.length - (body.length % 16)), 'latin1');
  };
  const CASES = [
    { name: 'PKCS#8, as Node writes it', write: (k) => pemPrivate(k) },
    { name: 'OpenSSH, unencrypted (its public key checked against the seed)', write: (k) => opensshPrivateKey(k.seed, k.pub) },
    { name: 'raw hex', write: (k) => `${k.seed.toString('hex')}\n`, text: (k) => Buffer.from(k.seed.toString('hex')) },
    { name: 'PKCS#8 encrypted with PBKDF2, its passphrase typed', write: (k) => encryptedPkcs8(k, { kind: 'pbkdf2', iterations: 2048 }, undefined, LONG_PASSPHRASE), typed: true, skip: noPty },
    {
      name: 'OpenSSH encrypted by ssh-keygen, its passphrase typed',
      typed: true,
      skip: noPty || noSshKeygen,
      write: (k, file) => {
        fs.writeFileSync(file, opensshPrivateKey(k.seed, k.pub), { mode: 0o600 });
        const r = spawnSync('ssh-keygen', ['-p', '-q', '-P', '', '-N', LONG_PASSPHRASE, '-f', file], { encoding: 'utf8', timeout: 30000 });
        assert.equal(r.status, 0, r.stderr);
        return fs.readFileSync(file);
      },
    },
  ];
  for (const c of CASES) {
    await t.test(c.name, { skip: c.skip }, async () => {
      const dir = folder(c.name);
      const k = keyPair();
      const key = path.join(dir, 'key');
      const text = c.write(k, key);
      fs.writeFileSync(key, text, { mode: 0o600 });
      fs.writeFileSync(path.join(dir, 'bob.pub'), pemPublic(bob));
      const fifo = path.join(dir, 'in');
      assert.equal(spawnSync('mkfifo', [fifo]).status, 0, 'mkfifo failed');
      const args = [CLI, 'seal', '--to', path.join(dir, 'bob.pub'), '--key', key, fifo, '-o', path.join(dir, 'out')];
      let pid;
      let ended;
      if (c.typed) {
        const pidfile = path.join(dir, 'pid');
        const spec = { argv: [process.execPath, ...args], steps: [{ expect: 'Passphrase for ', send: `${LONG_PASSPHRASE}\r` }], timeout: 60, pidfile };
        const driver = spawn('python3', [PTY_RUN, JSON.stringify(spec)], { stdio: ['ignore', 'pipe', 'inherit'] });
        let out = '';
        driver.stdout.on('data', (d) => { out += d; });
        ended = new Promise((resolve) => driver.on('exit', () => {
          const r = JSON.parse(out);
          resolve({ status: r.status, signal: r.signal, stderr: r.transcript });
        }));
        pid = Number(await until(() => fs.existsSync(pidfile) && fs.readFileSync(pidfile, 'utf8')));
      } else {
        const child = spawn(process.execPath, args, { stdio: ['ignore', 'ignore', 'pipe'], detached: true });
        let stderr = '';
        child.stderr.on('data', (d) => { stderr += d; });
        ended = new Promise((resolve) => child.on('exit', (status, signal) => resolve({ status, signal, stderr })));
        pid = child.pid;
      }
      // Open for writing succeeds once the command has the FIFO open for reading, keys made.
      const writer = await until(() => {
        try {
          return fs.openSync(fifo, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK);
        } catch (e) {
          if (e.code !== 'ENXIO') throw e;
          return null;
        }
      });
      let result;
      try {
        const scalar = secrets.clampedScalar(k.seed);
        const looked = [
          { label: 'seed', bytes: k.seed },
          { label: 'X25519 secret', bytes: scalar },
          { label: 'message key', bytes: secrets.x25519(scalar, secrets.montgomeryU(bob.pub)) },
          { label: 'key file text', bytes: c.text ? c.text(k) : keyFileText(text) },
        ];
        if (c.typed) looked.push({ label: 'passphrase', bytes: Buffer.from(LONG_PASSPHRASE.slice(0, 32)) });
        result = scan(pid, secrets.pieces(looked));
      } finally {
        fs.writeSync(writer, 'the message');
        fs.closeSync(writer);
      }
      const status = await ended;
      assert.deepEqual({ status: status.status, signal: status.signal }, { status: 0, signal: null }, status.stderr);
      const found = [...new Set(result.hits.map((h) => h.label))].sort();
      t.diagnostic(`${(result.read / 2 ** 20).toFixed(0)} MiB scanned; found: ${found.join(', ') || 'nothing'}`);
      assert.ok(found.includes('message key [0:16]') && found.includes('message key [16:32]'), 'the scan does not find the message key the command seals with: it proves nothing');
      assert.deepEqual(found.filter((label) => !label.startsWith('message key')), [], 'secrets left in the command');
    });
  }
});

// Polls f until it gives something, for up to 30 s.
async function until(f) {
  const deadline = Date.now() + 30000;
  for (;;) {
    const v = f();
    if (v !== null && v !== false && v !== undefined) return v;
    if (Date.now() > deadline) throw new Error('timed out waiting for the command');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// ---- Armor: the text form of sealed bytes

const armorModule = require('../../bin/lib/armor');
const { Readable, Writable, pipeline } = require('node:stream');

const BEGIN_LINE = '-----BEGIN TAMBERLIN SEALED MESSAGE-----';
const END_LINE = '-----END TAMBERLIN SEALED MESSAGE-----';

// Runs bytes through a Transform in chunks of the given sizes (cycled); the output, or the error.
function throughStream(stream, bytes, sizes) {
  const chunks = [];
  for (let at = 0, i = 0; at < bytes.length; at += sizes[i++ % sizes.length]) chunks.push(bytes.subarray(at, at + sizes[i % sizes.length]));
  const out = [];
  return new Promise((resolve) => {
    pipeline(Readable.from(chunks), stream, new Writable({ write(c, e, done) { out.push(c); done(); } }),
      (error) => resolve(error || Buffer.concat(out)));
  });
}

test('armor: the layout of the text, and every length back from it', async () => {
  const bytes = Buffer.from(Array.from({ length: 49 }, (_, i) => i));
  assert.equal(armorModule.armor(bytes), `${BEGIN_LINE}\nAAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\nMA==\n${END_LINE}\n`);
  assert.equal(armorModule.armor(Buffer.alloc(0)), `${BEGIN_LINE}\n${END_LINE}\n`);
  for (const length of [0, 1, 2, 3, 28, 47, 48, 49, 95, 96, 97, 1000, 48 * 1000 + 17]) {
    const data = crypto.randomBytes(length);
    const text = armorModule.armor(data);
    const lines = text.split('\n');
    assert.deepEqual([lines[0], lines[lines.length - 2], lines[lines.length - 1]], [BEGIN_LINE, END_LINE, ''], `length ${length}`);
    assert.ok(lines.slice(1, -3).every((l) => l.length === 64), `length ${length}: a short line before the last`);
    assert.deepEqual(armorModule.dearmor(text), data, `length ${length}`);
    assert.deepEqual(armorModule.dearmor(Buffer.from(text.replace(/\n/g, '\r\n'))), data, `length ${length}, CR LF`);
    assert.deepEqual(armorModule.dearmor(text.replace(/\n$/, '')), data, `length ${length}, no final line break`);
    assert.deepEqual(armorModule.dearmor(`${text}\n\r\n`), data, `length ${length}, blank lines after END`);
    assert.ok(armorModule.looksArmored(Buffer.from(text).subarray(0, armorModule.ARMOR_HEAD_LENGTH)));
    // Streams give the same text and bytes, whatever the chunks.
    for (const sizes of [[1], [7, 48, 1000], [1 << 16]]) {
      assert.equal((await throughStream(armorModule.armorStream(), data, sizes)).toString('latin1'), text, `length ${length}, chunks ${sizes}`);
      assert.deepEqual(await throughStream(armorModule.dearmorStream(), Buffer.from(text), sizes), data, `length ${length}, chunks ${sizes}`);
    }
  }
});

test('armor: looksArmored tells the text from binary sealed bytes and other PEM', () => {
  const head = (text) => Buffer.from(text).subarray(0, armorModule.ARMOR_HEAD_LENGTH);
  assert.equal(armorModule.looksArmored(head(`${BEGIN_LINE}\n`)), true);
  for (const other of [crypto.randomBytes(100), BEGIN_LINE.slice(0, -1), pemPrivate(alice), `x${BEGIN_LINE}\n`, `${'x'.repeat(64 * 1024 + 1)}\n${BEGIN_LINE}\n`, '']) {
    assert.equal(armorModule.looksArmored(head(other)), false, JSON.stringify(String(other).slice(0, 20)));
  }
  // Text before the BEGIN line, as mail delivers it, and a quoted one, which the reader refuses by name.
  for (const mail of [`\n${BEGIN_LINE}\n`, `\ufeff${BEGIN_LINE}\n`, `Hi Bob,\r\nhere it is:\r\n\r\n${BEGIN_LINE}\r\n`, `> ${BEGIN_LINE}\n`, `${'x'.repeat(60000)}\n${BEGIN_LINE}\n`]) {
    assert.equal(armorModule.looksArmored(head(mail)), true, JSON.stringify(mail.slice(0, 20)));
  }
});

// A sealed message as mail clients deliver it: around the armor, text that is not part of it.
const GREETING = 'Hi Bob,\n\nthe notes from Monday, sealed for you:\n\n';
const FORWARDED = 'From: alice@example.org\nSubject: Fwd: notes\nContent-Type: text/plain; charset=utf-8\n\n---------- Forwarded message ---------\n';
const SIGNATURE = '\n-- \nAlice\n';

test('armor as mail delivers it: text before the BEGIN line and after the END line is skipped', async (t) => {
  const data = crypto.randomBytes(48 * 5 + 7);
  const text = armorModule.armor(data);
  const CASES = [
    { name: 'a greeting', text: `${GREETING}${text}` },
    { name: 'forwarded headers and a signature', text: `${FORWARDED}${text}${SIGNATURE}` },
    { name: 'CR LF throughout', text: `${GREETING}${text}${SIGNATURE}`.replace(/\n/g, '\r\n') },
    { name: 'a UTF-8 byte-order mark (Notepad)', text: `\ufeff${text}`, bytes: true },
    { name: 'a long line of text before', text: `${'word '.repeat(2000)}\n${text}` },
    { name: 'text after the END line without a line break', text: `${text}thanks` },
    { name: 'a long line after the END line', text: `${text}${'x'.repeat(100000)}\nbye\n` },
    { name: 'text that looks like base64 around it', text: `QUJD\nAAAA====\n${text}-----END PRIVATE KEY-----\nAAAA\n` },
  ];
  for (const c of CASES) {
    await t.test(c.name, async () => {
      const bytes = c.bytes ? Buffer.from(c.text, 'utf8') : Buffer.from(c.text, 'latin1');
      assert.deepEqual(armorModule.dearmor(bytes), data);
      for (const sizes of [[1], [5], [7, 48, 1000], [1 << 16]]) {
        assert.deepEqual(await throughStream(armorModule.dearmorStream(), bytes, sizes), data, `chunks ${sizes}`);
      }
    });
  }
});

test('armor: quoted bodies, a second message and a BEGIN line too far down are refused, saying which', async (t) => {
  const text = armorModule.armor(crypto.randomBytes(100));
  const quote = (prefix) => text.split('\n').map((l) => (l ? `${prefix}${l}` : l)).join('\n');
  const CASES = [
    { name: 'quoted with "> "', text: `${GREETING}${quote('> ')}`, expect: /^sealed\.txt is an armored sealed message quoted as in a mail reply \("> " before its lines, from line 5\); take the quoting off every line/ },
    { name: 'quoted twice', text: quote('>> '), expect: /quoted as in a mail reply \(">> " before its lines, from line 1\)/ },
    { name: 'quoted with ">" alone', text: quote('>'), expect: /quoted as in a mail reply \(">" before/ },
    { name: 'a second message after the first', text: `${text}\n${text}`, expect: /^sealed\.txt is not a valid armored sealed message: line 7 begins a second sealed message; give one at a time$/ },
    { name: 'the BEGIN line after 64 KiB of text', text: `${'x\n'.repeat(33 * 1024)}${text}`, expect: /^sealed\.txt is not a valid armored sealed message: no "-----BEGIN TAMBERLIN SEALED MESSAGE-----" line in its first 64 KiB$/ },
  ];
  for (const c of CASES) {
    await t.test(c.name, async () => {
      assert.throws(() => armorModule.dearmor(c.text, 'sealed.txt'), { message: c.expect });
      const streamed = await throughStream(armorModule.dearmorStream('sealed.txt'), Buffer.from(c.text), [7]);
      assert.match(String(streamed && streamed.message), c.expect);
    });
  }
});

test('armor: damaged or foreign text is refused with the line at fault', async (t) => {
  const good = armorModule.armor(crypto.randomBytes(48 * 3 + 10)).split('\n');
  const [begin, l1, l2, l3, last, end] = good;
  // 47 bytes: 64 characters, the last of them padding.
  const paddedFull = crypto.randomBytes(47).toString('base64');
  const text = (...lines) => `${lines.join('\n')}\n`;
  const CASES = [
    { name: 'no BEGIN line', text: text(l1, l2, end), expect: /no "-----BEGIN TAMBERLIN SEALED MESSAGE-----" line$/ },
    { name: 'another PEM label', text: pemPrivate(alice), expect: /no "-----BEGIN TAMBERLIN SEALED MESSAGE-----" line$/ },
    { name: 'cut short: no END line', text: text(begin, l1, l2), expect: /no "-----END TAMBERLIN SEALED MESSAGE-----" line \(cut short\?\)/ },
    { name: 'empty', text: '', expect: /no "-----BEGIN TAMBERLIN SEALED MESSAGE-----" line/ },
    { name: 'the END of another label', text: text(begin, l1, '-----END PRIVATE KEY-----'), expect: /line 3 is -----END PRIVATE KEY-----, not "-----END TAMBERLIN/ },
    { name: 'a line missing in the middle: a short line before the last', text: text(begin, l1, last, l3, end), expect: /line 4 follows a short line/ },
    { name: 'a character outside base64', text: text(begin, l1, `${l2.slice(0, 10)}*${l2.slice(11)}`, l3, last, end), expect: /line 3 is not base64/ },
    { name: 'a character of the URL-safe alphabet, which Node would decode', text: text(begin, l1, l2, `${l3.slice(0, 20)}_${l3.slice(21)}`, last, end), expect: /line 4 is not base64/ },
    { name: 'a line of 65 characters', text: text(begin, `${l1}A`, end), expect: /line 2 has 65 characters, not 1 to 64/ },
    { name: 'an empty line in the body', text: text(begin, l1, '', l2, end), expect: /line 3 has 0 characters/ },
    { name: 'a line not a multiple of 4 characters', text: text(begin, 'AAAAA', end), expect: /line 2 is not base64/ },
    { name: 'stray bits before the padding', text: text(begin, 'AB==', end), expect: /line 2 is not base64 in its canonical form/ },
    { name: 'padding in the middle', text: text(begin, 'AA==', 'AAAA', end), expect: /line 3 follows a short line/ },
    { name: 'a padded line of 64 characters before the last', text: text(begin, l1, paddedFull, l2, end), expect: /line 4 follows a short line/ },
    { name: 'spaces around a line', text: text(begin, ` ${l1}`, end), expect: /line 2 has 65 characters/ },
    { name: 'binary garbage without line breaks', text: `${begin}\n${'\x01'.repeat(300)}`, expect: /line 2 is longer than 64 characters/ },
    { name: 'control characters in a line are escaped in the message', text: text(begin, l1, '-----END \x1b[31m-----'), expect: /line 3 is -----END \\x1b\[31m-----/ },
  ];
  for (const c of CASES) {
    await t.test(c.name, async () => {
      const { Failure } = require('../../bin/lib/errors');
      assert.throws(() => armorModule.dearmor(c.text, 'sealed.txt'), (e) => e instanceof Failure
        && /^sealed\.txt is not a valid armored sealed message: /.test(e.message) && c.expect.test(e.message) && !/\n/.test(e.message));
      // The stream refuses it with the same words, wherever its chunks end.
      const bytes = Buffer.from(c.text);
      for (let split = 1; split < bytes.length; split++) {
        const streamed = await throughStream(armorModule.dearmorStream('sealed.txt'), bytes, [split, bytes.length]);
        assert.ok(streamed instanceof Failure && c.expect.test(streamed.message), `chunks of ${split} and the rest: the stream gave ${streamed}`);
      }
    });
  }
});

// ---- A package without a binary for this platform

// Where the native backend is asked for and there is no binary: the WebAssembly build would
// otherwise serve, as the loader's own tests show.
test('with no native binary and TAMBERLIN_BACKEND=native the command says so whole: the platform, where it looked, how to build one', () => {
  const dir = folder('no-binary');
  fs.mkdirSync(path.join(dir, 'wasm'));
  for (const file of ['index.js', 'loader.js', 'binary-check.js', 'settings.js', 'package.json', 'wasm/format.js']) fs.copyFileSync(path.join(ROOT, file), path.join(dir, file));
  fs.cpSync(path.join(ROOT, 'bin'), path.join(dir, 'bin'), { recursive: true });
  const keys = folder('no-binary-keys');
  fs.writeFileSync(path.join(keys, 'alice'), pemPrivate(alice));
  fs.writeFileSync(path.join(keys, 'bob.pub'), pemPublic(bob));
  const r = run(['seal', '--to', path.join(keys, 'bob.pub'), '--key', path.join(keys, 'alice')], { input: Buffer.from('x'), cli: path.join(dir, 'bin', 'tamberlin.js'), env: { ...process.env, TAMBERLIN_BACKEND: 'native' } });
  assert.equal(r.status, 1, r.stderr);
  assert.equal(r.stdout.length, 0);
  const lines = r.stderr.split(/\r?\n/);
  const platform = `${process.platform}-${process.arch}`;
  assert.match(lines[0], new RegExp(`^tamberlin: no binary for ${platform} \\(Node ${process.version.slice(1)}\\)`));
  assert.doesNotMatch(r.stderr, /unexpected error/);
  for (const looked of [path.join(dir, 'prebuilds', platform, 'tamberlin.node'), path.join(dir, 'build', 'tamberlin.node')]) {
    assert.ok(lines.includes(`  ${looked}`), `${looked} is not named in:\n${r.stderr}`);
  }
  assert.ok(lines.some((l) => /^ {2}cmake --build build --target tamberlin$/.test(l)), `no build recipe in:\n${r.stderr}`);
});
