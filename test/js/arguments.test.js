'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');

const addon = require('./addon');
const { MESSAGE_PREFIX, WRONG_KEY_LENGTH, clampedScalar, hex, montgomeryU, seededBytes } = require('./helpers');
const { HOST } = require('./platform');

const random = seededBytes('arguments');

// Both conversions share the call frame; each is checked against its own reference.
const FUNCTIONS = [
  ['to_x25519_priv', clampedScalar],
  ['to_x25519_pub', montgomeryU],
];

function assertTypeError(call, message) {
  let caught;
  assert.throws(call, (e) => { caught = e; return true; });
  assert.equal(Object.getPrototypeOf(caught), TypeError.prototype, `expected a TypeError, got ${caught}`);
  assert.equal(caught.message, message);
  assert.ok(!('code' in caught), 'a TypeError from the addon carries no code');
}

function assertFault(call, text) {
  let caught;
  assert.throws(call, (e) => { caught = e; return true; });
  assert.equal(Object.getPrototypeOf(caught), Error.prototype, `expected a plain Error, got ${caught}`);
  assert.ok(caught instanceof Error && !(caught instanceof TypeError));
  assert.equal(caught.message, MESSAGE_PREFIX + text);
  assert.ok(!('code' in caught), 'an Error from a fault carries no code');
}

// Values that are not Uint8Array, Uint8ClampedArray or Buffer, some of them 32 bytes long.
const REFUSED = [
  ['undefined', () => undefined],
  ['null', () => null],
  ['a string of 32 characters', () => 'a'.repeat(32)],
  ['a number', () => 32],
  ['a bigint', () => 1n],
  ['a plain array of 32 numbers', () => new Array(32).fill(1)],
  ['an object with length 32', () => ({ length: 32, byteLength: 32 })],
  ['an ArrayBuffer of 32 bytes', () => new ArrayBuffer(32)],
  ['a DataView of 32 bytes', () => new DataView(new ArrayBuffer(32))],
  ['an Int8Array(32)', () => new Int8Array(32)],
  ['a Uint16Array(16)', () => new Uint16Array(16)],
  ['a Uint32Array(8)', () => new Uint32Array(8)],
  ['a Float64Array(4)', () => new Float64Array(4)],
  ['a BigUint64Array(4)', () => new BigUint64Array(4)],
];

for (const [fname] of FUNCTIONS) {
  const fn = addon[fname];

  test(`${fname}: no argument is "not enough arguments"`, () => {
    assertTypeError(() => fn(), 'not enough arguments');
  });

  test(`${fname}: a value that is not a byte array is refused`, async (t) => {
    for (const [label, make] of REFUSED) {
      await t.test(label, () => assertTypeError(() => fn(make()), 'failed to downcast any to Uint8Array'));
    }
  });

  test(`${fname}: a refused first argument is reported even with a good one behind it`, () => {
    assertTypeError(() => fn(new Uint16Array(16), new Uint8Array(32)), 'failed to downcast any to Uint8Array');
  });
}

for (const [fname, reference] of FUNCTIONS) {
  const fn = addon[fname];

  test(`${fname}: every byte-array kind is read as exactly its own bytes`, async (t) => {
    const key = random(32);
    const expected = hex(reference(key));
    assert.equal(hex(fn(new Uint8Array(key))), expected, 'plain Uint8Array');

    const views = {
      'Uint8ClampedArray(32)': () => new Uint8ClampedArray(key),
      'Buffer of its own': () => Buffer.from(new Uint8Array(key).buffer),
      'view from the middle of a larger Uint8Array': () => {
        const big = new Uint8Array(96).fill(0xee);
        big.set(key, 40);
        return big.subarray(40, 72);
      },
      'Uint8Array over an offset of an ArrayBuffer': () => {
        const buffer = new ArrayBuffer(100);
        new Uint8Array(buffer).fill(0x11).set(key, 17);
        return new Uint8Array(buffer, 17, 32);
      },
      'Buffer from the shared pool': () => {
        Buffer.from('shift the pool offset');
        const pooled = Buffer.from(key);
        // Bun and Deno give every Buffer its own memory; a Buffer cut from a larger one stands in.
        if ((process.versions.bun || process.versions.deno) && pooled.byteOffset === 0) return Buffer.from(Buffer.concat([random(8), key]).buffer, 8, 32);
        assert.ok(pooled.byteOffset > 0 && pooled.buffer.byteLength > 32, 'the Buffer is a slice of the pool');
        return pooled;
      },
      'Buffer sliced from a larger Buffer': () => Buffer.concat([random(5), key, random(9)]).subarray(5, 37),
    };
    for (const [label, make] of Object.entries(views)) {
      // Bun and Deno give every small Buffer an ArrayBuffer of its own: there is no pool slice to read.
      const skip = label === 'Buffer from the shared pool' && HOST !== 'Node' && `${HOST} keeps no Buffer pool`;
      await t.test(label, { skip }, () => {
        const view = make();
        const before = hex(view);
        assert.equal(hex(fn(view)), expected);
        assert.equal(hex(view), before, 'the argument is only read');
      });
    }
  });

  test(`${fname}: arguments after the first are ignored, whatever their type and number`, async (t) => {
    const key = random(32);
    const expected = hex(reference(key));
    const extras = {
      'a string, a number, null and an object': ['x', 1, null, {}],
      'undefined': [undefined],
      'a wrong-length byte array': [new Uint8Array(31)],
      'a refused typed array': [new Uint16Array(16)],
      'four more (five in all)': [1, 2, 3, 4],
      'nine more': [Symbol('s'), 2n, [], () => 0, new ArrayBuffer(1), 'y', NaN, true, new Uint8Array(32)],
      'a thousand more': new Array(1000).fill(new Uint8Array(3)),
    };
    for (const [label, rest] of Object.entries(extras)) {
      await t.test(label, () => assert.equal(hex(fn(new Uint8Array(key), ...rest)), expected));
    }
  });

  test(`${fname}: results are fresh arrays of their own`, () => {
    const key = random(32);
    const argument = new Uint8Array(key);
    const first = fn(argument);
    const second = fn(argument);
    for (const result of [first, second]) {
      assert.equal(Object.getPrototypeOf(result), Uint8Array.prototype);
      assert.equal(result.length, 32);
      assert.equal(result.byteOffset, 0);
      assert.equal(result.buffer.byteLength, 32);
      assert.ok(result.buffer instanceof ArrayBuffer);
      assert.notEqual(result.buffer, argument.buffer);
    }
    assert.notEqual(first, second);
    assert.notEqual(first.buffer, second.buffer);
    const expected = hex(first);
    assert.equal(hex(second), expected);

    first.fill(0xab);
    assert.equal(hex(second), expected, 'changing one result leaves the other');
    assert.equal(hex(argument), hex(key), 'changing a result leaves the argument');
    assert.equal(hex(fn(argument)), expected, 'a later call is not affected');

    argument.fill(0);
    assert.equal(hex(second), expected, 'changing the argument leaves the result');
  });

  test(`${fname}: a key of the wrong length is a fault, and the next call works`, async (t) => {
    const cases = {
      'empty': () => new Uint8Array(0),
      '1 byte': () => new Uint8Array(1),
      '31 bytes': () => random(31),
      '33 bytes': () => random(33),
      '64 bytes': () => new Uint8Array(64),
      'empty Buffer': () => Buffer.alloc(0),
      'Uint8ClampedArray(31)': () => new Uint8ClampedArray(31),
      '31-byte view from a larger array': () => new Uint8Array(64).subarray(1, 32),
      '31 bytes followed by extra arguments': () => [random(31), 'x', null],
    };
    for (const [label, make] of Object.entries(cases)) {
      await t.test(label, () => {
        const made = make();
        const args = Array.isArray(made) ? made : [made];
        assertFault(() => fn(...args), WRONG_KEY_LENGTH);
        const key = random(32);
        assert.equal(hex(fn(key)), hex(reference(key)));
      });
    }
  });
}

test('arguments: errors leave nothing pending for later calls of the other function', () => {
  assertFault(() => addon.to_x25519_priv(new Uint8Array(33)), WRONG_KEY_LENGTH);
  assertTypeError(() => addon.to_x25519_pub(), 'not enough arguments');
  const key = random(32);
  assert.equal(hex(addon.to_x25519_pub(key)), hex(montgomeryU(key)));
  assert.equal(hex(addon.to_x25519_priv(key)), hex(clampedScalar(key)));
});
