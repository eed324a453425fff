'use strict';
// The two ways the command gives up: a failure (status 1) and a usage error (status 2).
// Either carries one line for standard error, without the "tamberlin: " prefix.

// Every message the command gives passes through here, whatever built it: text from outside
// (file names, arguments, strings read from key files) cannot reach the terminal raw, even from a
// call site that forgot. Escaping is idempotent, so a message built from another one is unchanged.
class CommandError extends Error {
  constructor(text) {
    super(printable(text));
  }
}

class Failure extends CommandError {}

class UsageError extends CommandError {}

// A malformed key file or structure; the key loader adds the file's name.
class FormatError extends CommandError {}

// A key file that is fine but encrypted; the loader asks for its passphrase.
class EncryptedKey extends FormatError {}

// Ctrl-C typed where the command reads keys itself: the command has raised SIGINT on itself, and
// ends by it with no line, as at any other moment.
class Interrupted extends Error {}

// Controls (C0, DEL, C1), format characters (direction overrides, zero widths), line and paragraph
// separators, surrogates, private-use and unassigned code points: what a terminal may act on or
// show as something else.
const UNPRINTABLE = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}\p{Cs}\p{Co}\p{Cn}]/gu;
const SHORT = { '\t': '\\t', '\n': '\\n', '\r': '\\r' };

function escape(char) {
  if (SHORT[char]) return SHORT[char];
  const code = char.codePointAt(0);
  if (code < 0x100) return `\\x${code.toString(16).padStart(2, '0')}`;
  if (code < 0x10000) return `\\u${code.toString(16).padStart(4, '0')}`;
  return `\\u{${code.toString(16)}}`;
}

// Text from outside (file names, strings read from key files) made safe to put in a message:
// every character that is not plainly printable is written as an escape.
function printable(text) {
  return String(text).replace(UNPRINTABLE, escape);
}

module.exports = { Failure, UsageError, FormatError, EncryptedKey, Interrupted, printable };
