#!/usr/bin/env node
'use strict';
// The tamberlin command: Ed25519 key pairs, and files sealed from one holder to another.
// Only what a command needs is loaded: start-up time is most of a small seal.
const { Failure, UsageError, Interrupted } = require('./lib/errors');

// 130: what a shell reports for a command SIGINT ended, for when the signal itself cannot end it.
const STATUS = { ok: 0, failure: 1, usage: 2, interrupted: 130 };

const EXIT_STATUS = `Exit status: 0 success, 1 failure (bad key, failed open, I/O error), 2 usage error.`;

const KEY_FILES = `Key files are read by their content: PEM (PKCS#8 private key, SPKI public key), OpenSSH
(an "ssh-ed25519 AAAA..." public key line, an OpenSSH private key), or the 32 raw bytes as 64
hex digits or 44 base64 characters: a seed for --key, a public key for --to/--from. For an
encrypted private key (OpenSSH or PKCS#8) the passphrase is asked for on the terminal.`;

const HELP = {
  main: `Usage: tamberlin <command> [options]

Encryption between holders of Ed25519 key pairs: X25519 key agreement, AES-256-GCM.

Commands:
  keygen -o NAME                                  make a key pair: NAME and NAME.pub
  seal --to PEER_PUBLIC --key MY_PRIVATE [FILE] [-o OUT]
                                                  seal FILE for the holder of PEER_PUBLIC
                                                  (one peer; seal once per peer)
  open --from PEER_PUBLIC --key MY_PRIVATE [FILE] [-o OUT]
                                                  open FILE sealed by the holder of PEER_PUBLIC

Run "tamberlin <command> --help" for more about a command.

${KEY_FILES}

${EXIT_STATUS}
`,
  keygen: `Usage: tamberlin keygen -o NAME

Makes an Ed25519 key pair: the private key in NAME (PKCS#8 PEM, readable by you alone) and the
public key in NAME.pub (SPKI PEM), and prints the public key's 32 bytes in hex after
"public key: ". Neither file may exist already.

Options:
  -o, --output NAME   where to write the key pair
  -h, --help          show this help

${EXIT_STATUS}
`,
  seal: `Usage: tamberlin seal --to PEER_PUBLIC --key MY_PRIVATE [FILE] [-o OUT]

Seals FILE (standard input when absent or "-") so that only the holder of PEER_PUBLIC's private
key, or you, can open it. The sealed form is 28 bytes longer: a 12-byte nonce, the ciphertext and
a 16-byte tag. A sealed file is for one peer: for several, seal once per peer.

Options:
  --to PEER_PUBLIC    the peer's public key file
  --key MY_PRIVATE    your private key file
  -o, --output OUT    write to OUT instead of standard output; OUT appears only complete
  --force             replace OUT if it is an existing regular file
  --armor             write the sealed bytes as text (for mail and pastes; needed for a terminal)
  -h, --help          show this help

Sealed bytes are not written to a terminal unless --armor is given.

${KEY_FILES}

${EXIT_STATUS}
`,
  open: `Usage: tamberlin open --from PEER_PUBLIC --key MY_PRIVATE [FILE] [-o OUT]

Opens FILE (standard input when absent or "-"), sealed by the holder of PEER_PUBLIC's private key
for you (or by you for them); armored text is recognised by itself. Nothing is released
unless the whole file is authentic: OUT appears only then, and standard output gets nothing
before the check (a regular file, named or on Linux redirected to standard input, is read
twice; other input is first copied, still sealed, to a private scratch file in the temporary
folder, as large as the input).

Options:
  --from PEER_PUBLIC  the peer's public key file
  --key MY_PRIVATE    your private key file
  -o, --output OUT    write to OUT (mode 0600; on Windows, the folder's permissions) instead
                      of standard output
  --force             replace OUT if it is an existing regular file
  -h, --help          show this help

${KEY_FILES}

${EXIT_STATUS}
`,
};

// Options taking a value, by command; aliases map to the name used.
const OPTIONS = {
  keygen: { '-o': 'output', '--output': 'output' },
  seal: { '--to': 'to', '--key': 'key', '-o': 'output', '--output': 'output' },
  open: { '--from': 'from', '--key': 'key', '-o': 'output', '--output': 'output' },
};
// Options without a value.
const SWITCHES = {
  keygen: {},
  seal: { '--force': 'force', '--armor': 'armor' },
  open: { '--force': 'force' },
};

const has = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

const MAX_FILES = { keygen: 0, seal: 1, open: 1 };

function parseArguments(command, args) {
  const see = `see "tamberlin ${command} --help"`;
  const options = {};
  const files = [];
  for (let i = 0; i < args.length; i++) {
    const arg = args[i];
    if (arg === '--') {
      files.push(...args.slice(i + 1));
      break;
    }
    if (arg === '-h' || arg === '--help') return { help: true };
    if (arg.startsWith('-') && arg !== '-') {
      const eq = arg.indexOf('=');
      const flag = arg.startsWith('--') && eq > 0 ? arg.slice(0, eq) : arg;
      if (has(SWITCHES[command], flag)) {
        if (flag !== arg) throw new UsageError(`${flag} takes no value; ${see}`);
        if (options[SWITCHES[command][flag]]) throw new UsageError(`${flag} given twice`);
        options[SWITCHES[command][flag]] = true;
        continue;
      }
      const name = has(OPTIONS[command], flag) ? OPTIONS[command][flag] : undefined;
      if (!name) throw new UsageError(`unknown option ${flag} for ${command}; ${see}`);
      if (options[name] !== undefined) {
        const why = command === 'seal' && name === 'to' ? ': a sealed file is for one peer; seal once per peer' : '';
        throw new UsageError(`${flag} given twice${why}`);
      }
      let value;
      if (flag !== arg) value = arg.slice(eq + 1);
      else if (i + 1 < args.length) value = args[++i];
      if (value === undefined || value === '') throw new UsageError(`${flag} needs a value; ${see}`);
      options[name] = value;
    } else {
      files.push(arg);
    }
  }
  if (files.length > MAX_FILES[command]) {
    throw new UsageError(`${command} takes ${MAX_FILES[command] ? 'one FILE at most' : 'no FILE'}; ${see}`);
  }
  const required = { keygen: ['output'], seal: ['to', 'key'], open: ['from', 'key'] }[command];
  for (const name of required) {
    if (options[name] === undefined) {
      const flag = name === 'output' ? '-o' : `--${name}`;
      throw new UsageError(`${command} needs ${flag}; ${see}`);
    }
  }
  return { options, file: files[0] };
}

async function keygen({ output }) {
  const crypto = require('crypto');
  const { createAll } = require('./lib/files');
  const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
  // The last 32 bytes of the SPKI form; JWK export is missing before Node 15.9.
  const raw = publicKey.export({ type: 'spki', format: 'der' }).subarray(-32);
  createAll([
    { file: output, data: Buffer.from(privateKey.export({ type: 'pkcs8', format: 'pem' })), mode: 0o600 },
    { file: `${output}.pub`, data: Buffer.from(publicKey.export({ type: 'spki', format: 'pem' })), mode: 0o644 },
  ]);
  process.stdout.write(`public key: ${raw.toString('hex')}\n`);
}

// seal and open: the same steps in the two directions. The output is checked first, so that a
// refused -o costs nothing; nothing is read before the keys are good.
async function transform(command, { options, file }) {
  const { loadPrivateKey, loadPublicKey, releaseKeyObjects } = require('./lib/keys');
  const files = require('./lib/files');
  const sealing = require('./lib/sealing');
  const peerOption = command === 'seal' ? '--to' : '--from';
  const peerFile = command === 'seal' ? options.to : options.from;
  const toStdout = options.output === undefined || options.output === '-';
  if (command === 'seal' && toStdout && !options.armor && require('tty').isatty(1)) {
    throw new Failure('standard output is a terminal; not writing sealed bytes to it (give -o FILE, redirect it, or add --armor)');
  }
  if (!toStdout) files.checkTarget(options.output, Boolean(options.force));

  const peer = loadPublicKey(peerFile, peerOption);
  sealing.checkPeer(peer, peerFile);
  const seed = loadPrivateKey(options.key, '--key');
  let key;
  try {
    key = sealing.messageKey(seed, peer);
  } finally {
    seed.fill(0);
    releaseKeyObjects();
  }
  const input = files.openInput(file);
  let sink;
  try {
    sink = files.openOutput(options.output, {
      mode: command === 'seal' ? 0o666 : 0o600, force: Boolean(options.force), sync: true,
    });
    if (command === 'seal') {
      await sealing.sealTo(key, input, sink, { armor: Boolean(options.armor) });
      await sink.commit();
    } else {
      await sealing.openTo(key, input, sink);
    }
  } finally {
    key.fill(0);
    if (sink) sink.abort();
  }
}

async function run(argv) {
  const [command, ...rest] = argv;
  if (command === undefined) throw new UsageError('no command given; see "tamberlin --help"');
  if (command === '-h' || command === '--help' || command === 'help') {
    const topic = command === 'help' ? rest[0] : undefined;
    process.stdout.write(HELP[topic !== undefined && has(OPTIONS, topic) ? topic : 'main']);
    return;
  }
  if (command === '--version') {
    process.stdout.write(`${require('../package.json').version}\n`);
    return;
  }
  if (!has(OPTIONS, command)) throw new UsageError(`unknown command "${command}"; see "tamberlin --help"`);
  const parsed = parseArguments(command, rest);
  if (parsed.help) {
    process.stdout.write(HELP[command]);
    return;
  }
  if (command === 'keygen') await keygen(parsed.options);
  else await transform(command, parsed);
}

// Words for what no part of the command expected, with the code when there is one.
function unexpected(e) {
  const words = String(e && e.message).split('\n')[0].replace(/^tamberlin: /, '');
  return `unexpected error: ${words}${e && e.code && !words.includes(e.code) ? ` (${e.code})` : ''}`;
}

// Ends at once once the line is out: a read of standard input may still be waiting for bytes
// that are no longer wanted. Every line is escaped here too, for what did not come as the
// command's own error (their messages are escaped already, and escaping twice changes nothing).
function fail(status, message) {
  const { printable } = require('./lib/errors');
  process.exitCode = status;
  process.stderr.write(`tamberlin: ${message.split('\n').map(printable).join('\n')}\n`, () => process.exit(status));
  setTimeout(() => process.exit(status), 2000).unref();
}

run(process.argv.slice(2)).then(
  () => {
    process.exitCode = STATUS.ok;
  },
  (e) => {
    // The signal is on its way; should it not end the process, the status still says it came.
    if (e instanceof Interrupted) process.exitCode = STATUS.interrupted;
    else if (e instanceof UsageError) fail(STATUS.usage, e.message);
    else if (e instanceof Failure) fail(STATUS.failure, e.message);
    // The package's own lines: where it looked and how to build a binary, which one line cannot hold.
    else if (e && e.code === 'TAMBERLIN_NO_BINARY') fail(STATUS.failure, e.message.replace(/^tamberlin: /, ''));
    else fail(STATUS.failure, unexpected(e));
  },
);
