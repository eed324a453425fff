'use strict';
// The addon inside the fake host (test/fakehost): what a real Node cannot be made to do, such as a
// Node-API call that refuses at a chosen moment, an old Node-API version or an exception already
// pending when a function is entered.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { MESSAGE_PREFIX, WRONG_KEY_LENGTH, RFC8032_VECTORS, clampedScalar, montgomeryU } = require('./helpers');
const { WINDOWS, MISSING_FUNCTION_LINES, assertFastEnded } = require('./platform');

const FAKEHOST = path.resolve(process.env.FAKEHOST || path.join(__dirname, `../../build/fakehost${WINDOWS ? '.exe' : ''}`));
// The host without napi_create_type_error, beside the other: fakehost_lean, fakehost_lean.exe.
const LEAN_HOST = FAKEHOST.replace(/(\.exe)?$/i, '_lean$1');
const ADDON = path.resolve(process.env.TAMBERLIN_TEST_BINARY || path.join(__dirname, '../../build/tamberlin.node'));
const missing = [FAKEHOST, ADDON].filter((f) => !fs.existsSync(f));
const skip = missing.length > 0 ? `not built: ${missing.join(', ')}` : false;

const EXPORTS = [
  ['to_x25519_priv', 'tamberlin::to_x25519_priv_js'],
  ['to_x25519_pub', 'tamberlin::to_x25519_pub_js'],
  ['encrypt', 'tamberlin::encrypt_js'],
  ['decrypt', 'tamberlin::decrypt_js'],
];
const STATUS_NAMES = [
  'Ok', 'InvalidArg', 'ObjectExpected', 'StringExpected', 'NameExpected', 'FunctionExpected', 'NumberExpected',
  'BooleanExpected', 'ArrayExpected', 'GenericFailure', 'PendingException', 'Cancelled', 'EscapeCalledTwice',
  'HandleScopeMismatch', 'CallbackScopeMismatch', 'QueueFull', 'Closing', 'BigintExpected', 'DateExpected',
  'ArraybufferExpected', 'DetachableArraybufferExpected', 'WouldDeadlock',
];
const statusName = (s) => (s < STATUS_NAMES.length ? STATUS_NAMES[s] : `Unknown(${s})`);
const statusFault = (s) => `Node-API status check failed\n  received: ${statusName(s)}\n  expected: Ok`;
const faultError = (text) => ({ kind: 'Error', message: MESSAGE_PREFIX + text, code: 'none' });
const typeError = (message) => ({ kind: 'TypeError', message, code: 'none' });
const hostException = (fn, nth) => ({ kind: 'RangeError', message: `host exception from ${fn} call ${nth}`, code: 'none' });

const SECOND_FAULT = 'fault in a function that cannot let it through';
const ABORTING = 'thread raised a fault that may not propagate; aborting';
const HINT = 'note: run with TAMBERLIN_BACKTRACE=1 for a stack trace, or TAMBERLIN_BACKTRACE=full for a full one';
const HEADER = /^thread '<unnamed>' faulted at src\/[\w/.]+:\d+:\d+:$/;
const versionWarning = (n) =>
  `Minimum required Node-API version 8, found ${n}.\n\n` +
  'See the Node-API support matrix for more details: https://nodejs.org/api/n-api.html#node-api-version-matrix\n';

const { secret: SEED, public: PUBLIC } = RFC8032_VECTORS[0];
const PRIV_RESULT = clampedScalar(Buffer.from(SEED, 'hex')).toString('hex');
const PUB_RESULT = montgomeryU(Buffer.from(PUBLIC, 'hex')).toString('hex');
const SHORT_KEY = `u8:${'ab'.repeat(31)}`;

// Runs the fake host and splits what it printed into registrations and calls. Options: another
// host binary, a stack-trace setting, or no standard error at all (on Linux descriptor 2 closed
// by a shell, on Windows no handle, which the host arranges itself).
function run(args, { host = FAKEHOST, backtrace, closedStderr = false } = {}) {
  const env = { ...process.env };
  delete env.TAMBERLIN_BACKTRACE;
  if (backtrace !== undefined) env.TAMBERLIN_BACKTRACE = backtrace;
  let [file, argv] = [host, [ADDON, ...args]];
  if (closedStderr) {
    [file, argv] = WINDOWS ? [host, [ADDON, '--no-stderr', ...args]]
      : ['/bin/sh', ['-c', 'exec "$0" "$@" 2>&-', host, ADDON, ...args]];
  }
  const r = spawnSync(file, argv, { encoding: 'utf8', env, timeout: 60000 });
  assert.equal(r.error, undefined, `fakehost did not run: ${r.error}`);
  const lines = r.stdout.split('\n').filter((l) => l !== '');
  const out = { status: r.status, signal: r.signal, stderr: r.stderr, lines, registrations: [], calls: [] };
  let block = null;
  for (const line of lines) {
    let m;
    if ((m = /^register env (\d+)$/.exec(line))) {
      block = { sets: [], trace: [], injected: [], random: [] };
      out.registrations.push(block);
    } else if ((m = /^call (\S+)$/.exec(line))) {
      block = { name: m[1], trace: [], injected: [], random: [] };
      out.calls.push(block);
    } else if ((m = /^set (".*") function (".*") data=(\w+) finalizer=(\S+)$/.exec(line))) {
      block.sets.push({ key: JSON.parse(m[1]), name: JSON.parse(m[2]), data: m[3], finalizer: m[4] });
    } else if ((m = /^entry returned: (.*)$/.exec(line))) {
      block.returned = m[1];
    } else if ((m = /^pending: (.*)$/.exec(line))) {
      block.pending = m[1] === 'none' ? null : parseValue(m[1]);
    } else if ((m = /^exports: (.*)$/.exec(line))) {
      block.exports = JSON.parse(m[1]);
    } else if ((m = /^thrown: (.*)$/.exec(line))) {
      block.thrown = parseValue(m[1]);
    } else if ((m = /^result: (.*)$/.exec(line))) {
      block.result = m[1];
    } else if ((m = /^napi: (\w+)\((.*)\) -> (\d+)/.exec(line))) {
      block.trace.push({ fn: m[1], detail: m[2], status: Number(m[3]) });
    } else if ((m = /^injected: (.*)$/.exec(line))) {
      block.injected.push(m[1]);
    } else if ((m = /^random: (.*)$/.exec(line))) {
      block.random.push(m[1]);
    }
  }
  const odd = lines.filter((l) => /^(anomaly|unfired): /.test(l));
  assert.deepEqual(odd, [], 'the addon used the host wrongly or a scripted failure never fired');
  out.done = lines[lines.length - 1] === 'done';
  return out;
}

function parseValue(text) {
  const m = /^(\w+) (".*") code=(\w+)$/.exec(text);
  assert.ok(m, `not an error value: ${text}`);
  return { kind: m[1], message: JSON.parse(m[2]), code: m[3] };
}

const result = (hex) => `Uint8Array hex=${hex} offset=0 buffer=${hex.length / 2} fresh=yes`;

// Every report in order: its header line, then its text; nothing but what is listed.
function assertReports(stderr, texts) {
  const lines = stderr.split('\n');
  const headers = lines.map((l, i) => (HEADER.test(l) ? i : -1)).filter((i) => i >= 0);
  assert.equal(headers.length, texts.length, `reports on stderr:\n${stderr}`);
  texts.forEach((text, k) => {
    const body = lines.slice(headers[k] + 1, headers[k] + 1 + text.split('\n').length).join('\n');
    assert.equal(body, text, `report ${k + 1} on stderr:\n${stderr}`);
  });
}

// A single caught fault writes exactly its report and the one-time hint.
function assertCaughtReport(stderr, text) {
  const [header, ...rest] = stderr.split('\n');
  assert.match(header, HEADER, stderr);
  assert.equal(rest.join('\n'), `${text}\n${HINT}\n`);
}

// A fault at an edge: the reports (the last one the second fault), the aborting line, and the
// process ended at once (SIGILL, or __fastfail on Windows).
function assertEnded(r, texts) {
  assertFastEnded(r);
  assert.equal(r.done, false);
  assertReports(r.stderr, [...texts, SECOND_FAULT]);
  assert.equal(r.stderr.trimEnd().split('\n').pop(), ABORTING);
  assert.ok(r.stderr.endsWith(`${ABORTING}\n`));
}

function assertFinished(r) {
  assert.equal(r.signal, null, `ended by ${r.signal}; stderr:\n${r.stderr}`);
  assert.equal(r.status, 0);
  assert.equal(r.done, true);
}

const setsOf = (rows) => rows.map(([key, name]) => ({ key, name, data: 'nonnull', finalizer: 'ok' }));
const keysOf = (rows) => rows.map(([key]) => key);
const traced = (block, fn) => block.trace.filter((t) => t.fn === fn);

describe('registration', { skip }, () => {
  test('sets the four functions in order, with their names, data and release routine', () => {
    const r = run(['--gc']);
    assertFinished(r);
    const [reg] = r.registrations;
    assert.deepEqual(reg.sets, setsOf(EXPORTS));
    assert.deepEqual(reg.exports, keysOf(EXPORTS));
    assert.equal(reg.returned, 'exports');
    assert.equal(reg.pending, null);
    // The no-op release routines run without touching anything.
    assert.ok(r.lines.includes('gc: 4 finalizers ran'));
    assert.equal(r.stderr, '');
  });

  for (const version of [7, 0, 1]) {
    test(`Node-API version ${version}: the warning once, every function still exported`, () => {
      const r = run(['--version', String(version), '--register', '--call', 'to_x25519_pub', `u8:${PUBLIC}`]);
      assertFinished(r);
      assert.equal(r.stderr, versionWarning(version));
      assert.equal(r.registrations.length, 2);
      for (const reg of r.registrations) {
        assert.deepEqual(reg.sets, setsOf(EXPORTS));
        assert.equal(reg.returned, 'exports');
      }
      // The version is asked once per process, not per environment.
      assert.equal(traced(r.registrations[1], 'napi_get_version').length, 0);
      assert.equal(r.calls[0].result, result(PUB_RESULT));
    });
  }

  for (const version of [8, 9, 2147483648, 4294967295]) {
    test(`Node-API version ${version}: nothing on stderr`, () => {
      const r = run(['--trace', '--version', String(version), '--register']);
      assertFinished(r);
      assert.equal(r.stderr, '');
      assert.equal(traced(r.registrations[0], 'napi_get_version').length, 1);
      for (const reg of r.registrations) assert.deepEqual(reg.exports, keysOf(EXPORTS));
    });
  }
});

describe('register_exports: statuses', { skip }, () => {
  // Registration stops at the refused step with the earlier rows set and no later row created;
  // the addon raises nothing itself, so whatever the host left pending stays as it was.
  // napi_pending_exception from napi_create_function; any refusal of a property key or property.
  const stops = [
    [1, ['--pending-on', 'napi_create_function:1'], hostException('napi_create_function', 1)],
    [2, ['--pending-on', 'napi_create_function:2'], hostException('napi_create_function', 2)],
    [4, ['--pending-on', 'napi_create_function:4'], hostException('napi_create_function', 4)],
    [3, ['--fail', 'napi_create_function:3:pending_exception'], null],
    [1, ['--fail', 'napi_create_string_utf8:1:9'], null],
    [3, ['--fail', 'napi_create_string_utf8:3:1'], null],
    [2, ['--pending-on', 'napi_create_string_utf8:2'], hostException('napi_create_string_utf8', 2)],
    [1, ['--fail', 'napi_set_property:1:2'], null],
    [4, ['--fail', 'napi_set_property:4:9'], null],
    [2, ['--pending-on', 'napi_set_property:2'], hostException('napi_set_property', 2)],
  ];
  for (const [row, args, pending] of stops) {
    test(`${args.join(' ')}: stopped at row ${row}, the host's exception left as it is`, () => {
      const r = run(['--trace', ...args]);
      assertFinished(r);
      const [reg] = r.registrations;
      const before = EXPORTS.slice(0, row - 1);
      assert.deepEqual(reg.sets, setsOf(before));
      assert.deepEqual(reg.exports, keysOf(before));
      assert.equal(traced(reg, 'napi_create_function').length, row, 'no row after the stop is created');
      assert.deepEqual(reg.pending, pending);
      assert.equal(reg.returned, 'exports');
      assert.equal(r.stderr, '');
    });
  }

  for (const [row, status] of [[1, 9], [2, 1], [3, 22], [4, 5]]) {
    test(`napi_create_function returns ${status} at row ${row}: the process ends`, () => {
      const r = run(['--fail', `napi_create_function:${row}:${status}`]);
      assertEnded(r, [statusFault(status)]);
      assert.deepEqual(r.registrations[0].sets, setsOf(EXPORTS.slice(0, row - 1)));
      assert.equal(r.registrations[0].returned, undefined);
    });
  }

  for (const [row, status] of [[1, 9], [3, 1], [4, 10]]) {
    test(`napi_add_finalizer returns ${status} at row ${row}: the process ends`, () => {
      const r = run(['--fail', `napi_add_finalizer:${row}:${status}`]);
      assertEnded(r, [statusFault(status)]);
      assert.deepEqual(r.registrations[0].sets, setsOf(EXPORTS.slice(0, row - 1)));
    });
  }

  for (const status of [9, 1, 10]) {
    test(`napi_get_version returns ${status}: the process ends before any row`, () => {
      const r = run(['--fail', `napi_get_version:1:${status}`]);
      assertEnded(r, [statusFault(status)]);
      assert.deepEqual(r.registrations[0].sets, []);
    });
  }

  test('an environment that stops running JavaScript while it registers: stopped, nothing pending', () => {
    const r = run(['--stop-js-on', 'napi_create_function:2']);
    assertFinished(r);
    const [reg] = r.registrations;
    assert.deepEqual(reg.exports, keysOf(EXPORTS.slice(0, 1)));
    assert.equal(reg.pending, null);
    assert.equal(reg.returned, 'exports');
    assert.equal(r.stderr, '');
  });

  test('a stopped registration leaves later environments unaffected', () => {
    const r = run(['--pending-on', 'napi_create_function:2', '--register', '--call', 'to_x25519_priv', `u8:${SEED}`]);
    assertFinished(r);
    assert.deepEqual(r.registrations[0].exports, keysOf(EXPORTS.slice(0, 1)));
    assert.deepEqual(r.registrations[1].exports, keysOf(EXPORTS));
    assert.equal(r.calls[0].result, result(PRIV_RESULT));
  });
});

describe('native callback: statuses inside a call', { skip }, () => {
  for (const status of [9, 1, 10]) {
    test(`the callback's own first napi_get_cb_info returns ${status}: the process ends, no JS error`, () => {
      const r = run(['--call', 'to_x25519_pub', `u8:${PUBLIC}`, '--fail', `napi_get_cb_info:1:${status}`]);
      assertEnded(r, [statusFault(status)]);
      assert.equal(r.calls.length, 1);
      assert.equal(r.calls[0].thrown, undefined);
      assert.equal(r.calls[0].result, undefined);
    });
  }

  // A refused step of the handler comes out as the Error of its status fault.
  const statusFaults = [
    ['napi_get_cb_info', 2, 1, [`u8:${PUBLIC}`]],
    ['napi_get_cb_info', 2, 9, [`u8:${PUBLIC}`]],
    ['napi_get_cb_info', 2, 10, [`u8:${PUBLIC}`]],
    ['napi_get_cb_info', 2, 21, [`u8:${PUBLIC}`]],
    ['napi_get_cb_info', 2, 22, [`u8:${PUBLIC}`]],
    ['napi_get_cb_info', 2, 2147483647, [`u8:${PUBLIC}`]],
    ['napi_get_cb_info', 3, 9, [`u8:${PUBLIC}`, 'null', 'null', 'null', 'null']],
    ['napi_is_typedarray', 1, 9, [`u8:${PUBLIC}`]],
    ['napi_is_typedarray', 1, 19, ['undefined']],
    ['napi_get_typedarray_info', 1, 1, [`u8:${PUBLIC}`]],
    ['napi_get_typedarray_info', 1, 20, [`u16:${PUBLIC}`]],
    ['napi_get_typedarray_info', 2, 9, [`u8:${PUBLIC}`]],
    ['napi_create_arraybuffer', 1, 9, [`u8:${PUBLIC}`]],
    ['napi_create_arraybuffer', 1, 1, [`u8:${PUBLIC}`]],
    ['napi_create_typedarray', 1, 9, [`u8:${PUBLIC}`]],
    ['napi_create_typedarray', 1, 19, [`u8:${PUBLIC}`]],
    ['napi_create_type_error', 1, 9, []],
    ['napi_create_type_error', 1, 3, ['number:1']],
    ['napi_throw', 1, 9, []],
  ];
  for (const [fn, nth, status, args] of statusFaults) {
    test(`${fn} call ${nth} returns ${status} (${args.length} arguments): Error "${statusName(status)}"`, () => {
      const r = run(['--call', 'to_x25519_pub', ...args, '--fail', `${fn}:${nth}:${status}`]);
      assertFinished(r);
      assert.deepEqual(r.calls[0].injected, [`${fn}#${nth} -> ${status}`]);
      assert.deepEqual(r.calls[0].thrown, faultError(statusFault(status)));
      assertCaughtReport(r.stderr, statusFault(status));
    });
  }

  const overflows = [
    [[], 9, 20],
    [[], 1, 20],
    [['undefined'], 9, 36],
    [[`u16:${PUBLIC}`], 1, 36],
  ];
  for (const [args, status, length] of overflows) {
    test(`napi_create_string_utf8 returns ${status} for the TypeError message (${args.join(' ') || 'no argument'})`, () => {
      const text = `failed result used as success: StringLengthOverflow(${length})`;
      const r = run(['--call', 'to_x25519_priv', ...args, '--fail', `napi_create_string_utf8:1:${status}`]);
      assertFinished(r);
      assert.deepEqual(r.calls[0].thrown, faultError(text));
      assertCaughtReport(r.stderr, text);
    });
  }

  for (const fn of ['napi_create_arraybuffer', 'napi_create_typedarray']) {
    test(`${fn} leaves the host's exception pending: the caller gets that exception`, () => {
      const r = run(['--call', 'to_x25519_priv', `u8:${SEED}`, '--pending-on', `${fn}:1`,
        '--call', 'to_x25519_priv', `u8:${SEED}`]);
      assertFinished(r);
      assert.deepEqual(r.calls[0].thrown, hostException(fn, 1));
      assert.equal(r.stderr, '');
      // Nothing of the refused call is left behind.
      assert.equal(r.calls[1].result, result(PRIV_RESULT));
    });
  }

  const pendingBefore = [
    // The fault's Error replaces an exception already pending.
    ['wrong key length over an exception pending at entry', ['--pre-pending', SHORT_KEY], faultError(WRONG_KEY_LENGTH)],
    ['status fault over the host exception of its own step', ['--pending-on', 'napi_is_typedarray:1', `u8:${PUBLIC}`],
      faultError(statusFault(10))],
    ['status fault over the host exception of the argument fetch', ['--pending-on', 'napi_get_cb_info:2', `u8:${PUBLIC}`],
      faultError(statusFault(10))],
    // A TypeError cannot be thrown over a pending exception (napi_throw refuses, as Node's does).
    ['TypeError over an exception pending at entry', ['--pre-pending'], faultError(statusFault(10))],
  ];
  for (const [name, args, thrown] of pendingBefore) {
    test(`a fault while an exception is pending: ${name}`, () => {
      const r = run(['--call', 'to_x25519_pub', ...args]);
      assertFinished(r);
      assert.deepEqual(r.calls[0].thrown, thrown);
    });
  }

  // Converting a fault into an Error may not fail: the conversion's own status fault ends the process.
  const conversion = [
    ['napi_is_exception_pending', 1, 9, []],
    ['napi_is_exception_pending', 1, 10, []],
    ['napi_get_and_clear_last_exception', 1, 9, ['--pre-pending']],
    ['napi_create_string_utf8', 1, 1, []],
    ['napi_create_string_utf8', 1, 9, []],
    ['napi_create_error', 1, 9, []],
    ['napi_create_error', 1, 3, []],
    ['napi_throw', 1, 9, []],
    ['napi_throw', 1, 10, []],
  ];
  for (const [fn, nth, status, extra] of conversion) {
    test(`${fn} returns ${status} while a fault becomes an Error${extra.length ? ' (exception pending)' : ''}: the process ends`, () => {
      const r = run(['--call', 'to_x25519_priv', SHORT_KEY, ...extra, '--fail', `${fn}:${nth}:${status}`]);
      assertEnded(r, [WRONG_KEY_LENGTH, statusFault(status)]);
      assert.deepEqual(r.calls[0].injected, [`${fn}#${nth} -> ${status}`]);
      assert.equal(r.calls[0].thrown, undefined);
    });
  }

  // A host that can no longer run JavaScript (a worker being terminated, a process exiting) refuses
  // whatever would run it with napi_pending_exception and nothing pending. That breaks no rule:
  // the call ends with nothing thrown and no report of its own, and the process goes on. A single
  // such refusal from a host that still runs JavaScript stays a status fault (the tables above).
  const stopped = [
    ['a wrong key length, as its Error is made', [SHORT_KEY], 'napi_create_string_utf8:1', [WRONG_KEY_LENGTH]],
    ['a wrong key length, as its Error is thrown', [SHORT_KEY], 'napi_throw:1', [WRONG_KEY_LENGTH]],
    ['a wrong key length over a pending exception', ['--pre-pending', SHORT_KEY], 'napi_throw:1', [WRONG_KEY_LENGTH]],
    ['a missing argument, as its TypeError is made', [], 'napi_create_type_error:1', []],
    ['a missing argument, as its TypeError is thrown', [], 'napi_throw:1', []],
    ['a good call, as its ArrayBuffer is made', [`u8:${SEED}`], 'napi_create_arraybuffer:1', []],
    ['a good call, between its ArrayBuffer and its Uint8Array', [`u8:${SEED}`], 'napi_create_typedarray:1', []],
  ];
  for (const [name, args, at, reports] of stopped) {
    test(`JavaScript stops during ${name}: no value, nothing thrown, the process goes on`, () => {
      const r = run(['--call', 'to_x25519_priv', ...args, '--stop-js-on', at,
        '--register', '--call', 'to_x25519_priv', `u8:${SEED}`]);
      assertFinished(r);
      assert.deepEqual(r.calls[0].injected, [`${at.replace(':', '#')} -> stop-js`]);
      assert.equal(r.calls[0].thrown, undefined);
      assert.equal(r.calls[0].result, 'undefined');
      assertReports(r.stderr, reports);
      // A fresh environment runs JavaScript again.
      assert.equal(r.calls[1].result, result(PRIV_RESULT));
    });
  }
});

describe('native callback: arguments', { skip }, () => {
  const extras = ['string:x', 'number:7', 'null', 'object', `u16:${PUBLIC}`, 'undefined', 'array'];
  for (const count of [1, 2, 4, 5, 6, 8]) {
    test(`${count} arguments: the first is the key, the rest are never looked at`, () => {
      const args = [`u8:${PUBLIC}`, ...extras.slice(0, count - 1)];
      const r = run(['--trace', '--call', 'to_x25519_pub', ...args]);
      assertFinished(r);
      const [call] = r.calls;
      assert.equal(call.result, result(PUB_RESULT));
      assert.equal(traced(call, 'napi_is_typedarray').length, 1);
      // Up to 4 arguments fit the frame; more are fetched again into an array of exactly their count.
      const fetches = traced(call, 'napi_get_cb_info').slice(1).map((t) => t.detail);
      const expected = [`argc=4 argv=set this=null data=null -> argc=${count}`];
      if (count > 4) expected.push(`argc=${count} argv=set this=null data=null -> argc=${count}`);
      assert.deepEqual(fetches, expected);
      assert.equal(r.stderr, '');
    });
  }

  test('the heap argument list works call after call', () => {
    const six = [`u8:${SEED}`, 'null', 'null', 'null', 'null', 'null'];
    const r = run(['--call', 'to_x25519_priv', ...six, '--call', 'to_x25519_priv', SHORT_KEY, 'null', 'null', 'null', 'null',
      '--call', 'to_x25519_priv', ...six]);
    assertFinished(r);
    assert.equal(r.calls[0].result, result(PRIV_RESULT));
    assert.deepEqual(r.calls[1].thrown, faultError(WRONG_KEY_LENGTH));
    assert.equal(r.calls[2].result, result(PRIV_RESULT));
  });

  const forms = [
    [`u8c:${SEED}`, result(PRIV_RESULT)],
    [`u8sub:0102030405:${SEED}:ffee`, result(PRIV_RESULT)],
    [`u8sub::${SEED}:00`, result(PRIV_RESULT)],
    [`i8:${SEED}`, typeError('failed to downcast any to Uint8Array')],
    [`u16:${SEED}`, typeError('failed to downcast any to Uint8Array')],
    [`f64:${SEED}`, typeError('failed to downcast any to Uint8Array')],
    [`u64:${SEED}`, typeError('failed to downcast any to Uint8Array')],
    [`dataview:${SEED}`, typeError('failed to downcast any to Uint8Array')],
    [`arraybuffer:${SEED}`, typeError('failed to downcast any to Uint8Array')],
    ['undefined', typeError('failed to downcast any to Uint8Array')],
    ['string:x', typeError('failed to downcast any to Uint8Array')],
    ['u8:', faultError(WRONG_KEY_LENGTH)],
    [`u8sub:00:${'ab'.repeat(33)}:`, faultError(WRONG_KEY_LENGTH)],
    [`u8sub:${SEED}::${SEED}`, faultError(WRONG_KEY_LENGTH)],
  ];
  for (const [arg, outcome] of forms) {
    test(`argument ${arg.length > 40 ? `${arg.slice(0, 40)}...` : arg}`, () => {
      const r = run(['--call', 'to_x25519_priv', arg]);
      assertFinished(r);
      if (typeof outcome === 'string') assert.equal(r.calls[0].result, outcome);
      else assert.deepEqual(r.calls[0].thrown, outcome);
    });
  }
});

// A host that lacks one function the addon binds: a warning at binding, and only a call that
// needs the function ends the process.
describe('host without napi_create_type_error', { skip }, () => {
  const runLean = (args) => {
    const env = { ...process.env };
    delete env.TAMBERLIN_BACKTRACE;
    return spawnSync(LEAN_HOST, [ADDON, ...args], { encoding: 'utf8', env, timeout: 60000 });
  };

  test('binding warns once and the functions that do not need it work', () => {
    const r = runLean(['--call', 'to_x25519_pub', `u8:${PUBLIC}`, '--call', 'to_x25519_pub', SHORT_KEY]);
    assert.equal(r.status, 0, r.stderr);
    const stderr = r.stderr.split('\n');
    // The lookup reports its error (dlerror, GetLastError): the plain line, not the other one.
    assert.equal(stderr[0], MISSING_FUNCTION_LINES[0]);
    assert.equal(stderr.filter((l) => l.startsWith('WARN: ')).length, 1);
    assert.match(r.stdout, new RegExp(`result: Uint8Array hex=${PUB_RESULT} `));
    assert.match(r.stdout, /thrown: Error "internal error in tamberlin module: failed result used as success: ArrayConversionError\(\(\)\)"/);
  });

  test('a TypeError, which needs it, ends the process', () => {
    const r = runLean(['--call', 'to_x25519_pub']);
    assertFastEnded(r);
    assert.doesNotMatch(r.stdout, /thrown:/);
    const stderr = r.stderr.split('\n');
    const first = stderr.findIndex((l) => HEADER.test(l));
    assert.ok(first > 0, r.stderr);
    assert.equal(stderr[first + 1], 'Node-API symbol has not been loaded');
    const second = stderr.findIndex((l, i) => i > first + 1 && HEADER.test(l));
    assert.equal(stderr[second + 1], SECOND_FAULT);
    assert.equal(stderr.filter((l) => l !== '').at(-1), ABORTING);
  });
});

const FOREIGN = 'fatal: a foreign exception reached tamberlin, which cannot catch it; aborting';
const FRAME = /^  (\d+): 0x[0-9a-f]+(?: (\S+)\+0x[0-9a-f]+)?(?: .+\+0x[0-9a-f]+)?$/;

// Standard error as reports: the lines before the first header, then per report the lines after its header.
function splitReports(stderr) {
  const lines = stderr.split('\n');
  assert.equal(lines.pop(), '', `stderr ends with a line break:\n${stderr}`);
  const starts = lines.map((l, i) => (HEADER.test(l) ? i : -1)).filter((i) => i >= 0);
  const before = lines.slice(0, starts.length > 0 ? starts[0] : lines.length);
  const reports = starts.map((s, k) => lines.slice(s + 1, k + 1 < starts.length ? starts[k + 1] : lines.length));
  return { before, reports };
}

// What follows a report's text: 'none', 'hint', or a stack trace, 'short' (the addon's frames
// only) or 'full' (the host's frames too).
function traceStyle(rest, host) {
  if (rest.length === 0) return 'none';
  if (rest.length === 1 && rest[0] === HINT) return 'hint';
  assert.equal(rest[0], 'stack backtrace:', rest.join('\n'));
  const frames = [];
  while (frames.length + 1 < rest.length && FRAME.test(rest[frames.length + 1])) {
    frames.push(FRAME.exec(rest[frames.length + 1]));
  }
  assert.ok(frames.length > 0, `a trace without frames:\n${rest.join('\n')}`);
  frames.forEach((m, k) => assert.equal(Number(m[1]), k, 'frames are numbered from 0'));
  const modules = frames.map((m) => m[2]);
  const notes = rest.slice(frames.length + 1);
  assert.ok(modules.includes(path.basename(ADDON)), `no frame of the addon:\n${rest.join('\n')}`);
  if (modules.every((m) => m === path.basename(ADDON))) {
    assert.ok(notes.every((l) => l.startsWith('note: ')), `after the trace:\n${notes.join('\n')}`);
    return 'short';
  }
  // A full trace reaches the host's own frames and needs no note.
  assert.ok(modules.includes(path.basename(host)), `no frame of the host:\n${rest.join('\n')}`);
  assert.deepEqual(notes, []);
  return 'full';
}

// The reports of a process that ended at an edge: their texts, what follows each, the aborting line.
function assertEndedWith(r, texts, styles, host = FAKEHOST) {
  assertFastEnded(r);
  assert.equal(r.done, false);
  const { before, reports } = splitReports(r.stderr);
  assert.ok(before.every((l) => l.startsWith('WARN: ')), r.stderr);
  assert.equal(reports.length, texts.length, `reports on stderr:\n${r.stderr}`);
  assert.equal(reports.at(-1).pop(), ABORTING);
  reports.forEach((body, k) => {
    const n = texts[k].split('\n').length;
    assert.equal(body.slice(0, n).join('\n'), texts[k], `report ${k + 1}:\n${r.stderr}`);
    assert.equal(traceStyle(body.slice(n), host), styles[k], `report ${k + 1}:\n${r.stderr}`);
  });
}

const lastLine = (r) => r.lines[r.lines.length - 1];

describe('a C++ exception thrown by a host function', { skip }, () => {
  // Inside a handler it reaches the catching point, which must not take it for a fault: one line,
  // then the process ends; the caller sees nothing.
  const inHandler = [
    ['testing the key', [`u8:${PUBLIC}`], 'napi_is_typedarray:1'],
    ['fetching the argument list', [`u8:${PUBLIC}`], 'napi_get_cb_info:2'],
    ['fetching more than four arguments', [`u8:${PUBLIC}`, 'null', 'null', 'null', 'null'], 'napi_get_cb_info:3'],
    ['reading the key', [`u8:${PUBLIC}`], 'napi_get_typedarray_info:1'],
    ['making the result', [`u8:${PUBLIC}`], 'napi_create_arraybuffer:1'],
    ['making a TypeError', [], 'napi_create_type_error:1'],
    ['throwing a TypeError', ['undefined'], 'napi_throw:1'],
  ];
  for (const [where, args, at] of inHandler) {
    test(`${where} (${at}): the foreign-exception line alone, the process ended at once`, () => {
      const r = run(['--call', 'to_x25519_pub', ...args, '--throw-on', at]);
      assertFastEnded(r);
      assert.equal(r.stderr, `${FOREIGN}\n`);
      assert.equal(lastLine(r), `injected: ${at.replace(':', '#')} -> throw`);
      assert.equal(r.calls[0].thrown, undefined);
      assert.equal(r.calls[0].result, undefined);
    });
  }

  test('the same after a fault of an earlier call was caught', () => {
    const r = run(['--call', 'to_x25519_pub', SHORT_KEY, '--call', 'to_x25519_pub', `u8:${PUBLIC}`,
      '--throw-on', 'napi_is_typedarray:1']);
    assertFastEnded(r);
    assert.deepEqual(r.calls[0].thrown, faultError(WRONG_KEY_LENGTH));
    const { reports } = splitReports(r.stderr);
    assert.deepEqual(reports, [[WRONG_KEY_LENGTH, HINT, FOREIGN]]);
    assert.equal(r.calls[1].thrown, undefined);
  });

  // Outside a handler the exception reaches an edge: the second fault's report, with a full
  // trace as every report of that fault has, then the aborting line.
  for (const row of [1, 3]) {
    test(`registration: napi_create_function of row ${row} throws`, () => {
      const r = run(['--throw-on', `napi_create_function:${row}`]);
      assertEndedWith(r, [SECOND_FAULT], ['full']);
      assert.deepEqual(r.registrations[0].sets, setsOf(EXPORTS.slice(0, row - 1)));
      assert.equal(r.registrations[0].returned, undefined);
    });
  }

  test('registration: napi_get_version throws', () => {
    const r = run(['--throw-on', 'napi_get_version:1']);
    assertEndedWith(r, [SECOND_FAULT], ['full']);
    assert.deepEqual(r.registrations[0].sets, []);
  });

  test("the callback's own first napi_get_cb_info throws", () => {
    const r = run(['--call', 'to_x25519_pub', `u8:${PUBLIC}`, '--throw-on', 'napi_get_cb_info:1']);
    assertEndedWith(r, [SECOND_FAULT], ['full']);
    assert.equal(r.calls[0].thrown, undefined);
    assert.equal(r.calls[0].result, undefined);
  });

  for (const fn of ['napi_is_exception_pending', 'napi_create_string_utf8', 'napi_create_error', 'napi_throw']) {
    test(`${fn} throws while a fault becomes an Error`, () => {
      const r = run(['--call', 'to_x25519_pub', SHORT_KEY, '--throw-on', `${fn}:1`]);
      assertEndedWith(r, [WRONG_KEY_LENGTH, SECOND_FAULT], ['hint', 'full']);
      assert.equal(lastLine(r), `injected: ${fn}#1 -> throw`);
      assert.equal(r.calls[0].thrown, undefined);
    });
  }
});

describe('allocation failure', { skip }, () => {
  // More than four arguments are fetched into an array of their count: 1000 * 8 bytes.
  const thousand = [`u8:${PUBLIC}`, ...Array(999).fill('null')];

  for (const from of [8000, 4096]) {
    test(`every malloc from ${from} bytes refused: the argument array's line alone, the process ended at once`, () => {
      const r = run(['--fail-malloc-from', String(from), '--call', 'to_x25519_pub', ...thousand]);
      assertFastEnded(r);
      assert.equal(r.stderr, 'memory allocation of 8000 bytes failed\n');
      assert.equal(lastLine(r), 'call to_x25519_pub');
    });
  }

  test('every malloc from 8001 bytes refused: the argument array still fits', () => {
    const r = run(['--fail-malloc-from', '8001', '--call', 'to_x25519_pub', ...thousand]);
    assertFinished(r);
    assert.equal(r.calls[0].result, result(PUB_RESULT));
    assert.equal(r.stderr, '');
  });
});

// The addon's random source on Windows: BCryptGenRandom, and RtlGenRandom only when that reports
// an error. The host reroutes both through the addon's import table and prints every call; a
// failed BCryptGenRandom leaves zeros, so bytes taken from it would show in the nonce.
const RANDOM_SKIP = skip || (!WINDOWS && 'Windows only: the host reroutes BCryptGenRandom and RtlGenRandom through the addon\'s import table');
describe('random source failures', { skip: RANDOM_SKIP }, () => {
  const { secret: SEED_B, public: PUBLIC_B } = RFC8032_VECTORS[1];
  const PLAINTEXT = Buffer.from('sealed while the system random source was refused').toString('hex');
  const SEALED_HEX_LENGTH = PLAINTEXT.length + 2 * 28;
  const encrypt = ['--call', 'encrypt', `u8:${SEED}`, `u8:${PUBLIC_B}`, `u8:${PLAINTEXT}`];
  const bcrypt = (result) => `BCryptGenRandom 12 bytes -> ${result}`;
  const rtl = (result) => `SystemFunction036 12 bytes -> ${result}`;

  // Two seals of one plaintext: fresh nonces, neither all zeros, and both open for the recipient.
  function assertSealedTwice(r, random) {
    assertFinished(r);
    assert.equal(r.stderr, '');
    const sealed = r.calls.map((call) => {
      assert.deepEqual(call.random, random);
      const m = /^Uint8Array hex=([0-9a-f]*) offset=0 buffer=\d+ fresh=yes$/.exec(call.result ?? '');
      assert.ok(m, `not sealed: ${call.result ?? JSON.stringify(call.thrown)}`);
      assert.equal(m[1].length, SEALED_HEX_LENGTH);
      assert.notEqual(m[1].slice(0, 24), '0'.repeat(24), 'the nonce is what a failed call left');
      return m[1];
    });
    assert.notEqual(sealed[0].slice(0, 24), sealed[1].slice(0, 24));
    const opened = run(sealed.flatMap((hex) => ['--call', 'decrypt', `u8:${SEED_B}`, `u8:${PUBLIC}`, `u8:${hex}`]));
    assertFinished(opened);
    for (const call of opened.calls) assert.equal(call.result, result(PLAINTEXT));
  }

  test('BCryptGenRandom fails (0xC0000001), RtlGenRandom works: it fills the nonce', () => {
    const r = run(['--fail-bcrypt', '0xC0000001', ...encrypt, ...encrypt]);
    assertSealedTwice(r, [bcrypt('0xc0000001 injected'), rtl('TRUE')]);
  });

  // Only error severity (both top bits) is a failure: for any other status BCryptGenRandom filled
  // the buffer, and RtlGenRandom, refusing here, is never asked.
  const successes = [
    ['success', [], bcrypt('0x00000000')],
    ['informational 0x40000000', ['--fail-bcrypt', '0x40000000'], bcrypt('0x40000000 injected')],
    ['warning 0x80000005', ['--fail-bcrypt', '0x80000005'], bcrypt('0x80000005 injected')],
    ['warning 0xBFFFFFFF', ['--fail-bcrypt', '0xBFFFFFFF'], bcrypt('0xbfffffff injected')],
  ];
  for (const [what, options, line] of successes) {
    test(`BCryptGenRandom returns ${what}, RtlGenRandom would fail: sealed from BCryptGenRandom alone`, () => {
      const r = run([...options, '--fail-rtlgenrandom', ...encrypt, ...encrypt]);
      assertSealedTwice(r, [line]);
    });
  }

  // Both failing: the fault names BCryptGenRandom's status without its top bit; every call tries
  // again, and the other functions go on working.
  const failures = [
    ['0xC0000001', 1073741825],
    ['0xC0000000', 1073741824],
    ['0xC000000D', 1073741837],
    ['0xFFFFFFFF', 2147483647],
  ];
  for (const [status, n] of failures) {
    test(`BCryptGenRandom returns ${status} and RtlGenRandom FALSE: Error "OS Error: ${n}"`, () => {
      const text = `Error: OS Error: ${n}`;
      const r = run(['--fail-bcrypt', status, '--fail-rtlgenrandom', ...encrypt, ...encrypt,
        '--call', 'to_x25519_pub', `u8:${PUBLIC}`]);
      assertFinished(r);
      for (const call of r.calls.slice(0, 2)) {
        assert.deepEqual(call.random, [bcrypt(`0x${status.slice(2).toLowerCase()} injected`), rtl('FALSE injected')]);
        assert.deepEqual(call.thrown, faultError(text));
        assert.equal(call.result, undefined);
      }
      assert.equal(r.calls[2].result, result(PUB_RESULT));
      assert.deepEqual(r.calls[2].random, []);
      assertReports(r.stderr, [text, text]);
      assert.equal(r.stderr.split('\n').filter((l) => l === HINT).length, 1);
    });
  }
});

describe('no standard error', { skip }, () => {
  test('a caught fault: the caller gets its Error, the report is dropped, later calls work', () => {
    const args = ['--call', 'to_x25519_pub', SHORT_KEY, '--call', 'to_x25519_pub', `u8:${PUBLIC}`];
    const r = run(args, { closedStderr: true });
    assertFinished(r);
    assert.equal(r.stderr, '');
    assert.deepEqual(r.calls[0].thrown, faultError(WRONG_KEY_LENGTH));
    assert.equal(r.calls[1].result, result(PUB_RESULT));
    // The same way with standard error left open, the report is there.
    const [file, argv] = WINDOWS ? [FAKEHOST, [ADDON, ...args]] : ['/bin/sh', ['-c', 'exec "$0" "$@"', FAKEHOST, ADDON, ...args]];
    const open = spawnSync(file, argv, { encoding: 'utf8', env: { ...process.env, TAMBERLIN_BACKTRACE: '0' }, timeout: 60000 });
    assert.deepEqual(open.stdout.split('\n').filter((l) => l !== ''), r.lines);
    assertCaughtReport(open.stderr, WRONG_KEY_LENGTH);
  });

  test('the version warning is dropped and registration goes on', () => {
    const r = run(['--version', '7', '--call', 'to_x25519_pub', `u8:${PUBLIC}`], { closedStderr: true });
    assertFinished(r);
    assert.equal(r.stderr, '');
    assert.deepEqual(r.registrations[0].exports, keysOf(EXPORTS));
    assert.equal(r.calls[0].result, result(PUB_RESULT));
  });

  const endings = [
    ['a fault at the edge', ['--call', 'to_x25519_pub', `u8:${PUBLIC}`, '--fail', 'napi_get_cb_info:1:9']],
    ['an allocation failure', ['--fail-malloc-from', '8000', '--call', 'to_x25519_pub', `u8:${PUBLIC}`,
      ...Array(999).fill('null')]],
  ];
  for (const [what, args] of endings) {
    test(`${what}: the process still ends at once`, () => {
      const r = run(args, { closedStderr: true });
      assertFastEnded(r, '(none: closed)');
      assert.equal(r.stderr, '');
      assert.equal(r.calls[0].thrown, undefined);
      assert.equal(r.calls[0].result, undefined);
    });
  }
});

describe('stack traces when the process ends', { skip }, () => {
  const endings = [
    ["the callback's first napi_get_cb_info", FAKEHOST,
      ['--call', 'to_x25519_pub', `u8:${PUBLIC}`, '--fail', 'napi_get_cb_info:1:9'], [statusFault(9)]],
    ['the module entry', FAKEHOST, ['--fail', 'napi_create_function:2:1'], [statusFault(1)]],
    ['converting a fault into an Error', FAKEHOST,
      ['--call', 'to_x25519_pub', SHORT_KEY, '--fail', 'napi_create_error:1:9'], [WRONG_KEY_LENGTH, statusFault(9)]],
    ['an unbound host function', LEAN_HOST, ['--call', 'to_x25519_pub'], ['Node-API symbol has not been loaded']],
  ];
  // The styles of the reports before the second fault; the second fault's own report always has a
  // full trace, another fault of the thread being on its way.
  const settings = [
    [undefined, (k) => (k === 0 ? 'hint' : 'none')],
    ['0', (k) => (k === 0 ? 'hint' : 'none')],
    ['1', () => 'short'],
    ['full', () => 'full'],
  ];
  for (const [where, host, args, texts] of endings) {
    for (const [backtrace, style] of settings) {
      test(`${where}, TAMBERLIN_BACKTRACE ${backtrace === undefined ? 'unset' : `"${backtrace}"`}`, () => {
        const r = run(args, { host, backtrace });
        assertEndedWith(r, [...texts, SECOND_FAULT], [...texts.map((_, k) => style(k)), 'full'], host);
      });
    }
  }
});
