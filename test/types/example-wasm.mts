// tamberlin/wasm and tamberlin/backend as an .mjs user imports them. Only type-checked; the lines
// under @ts-expect-error must stay errors.
import wasm, { decrypt, encrypt, to_x25519_priv, to_x25519_pub } from 'tamberlin/wasm';
import type { ByteArray } from 'tamberlin/wasm';
import backend, { name, simd } from 'tamberlin/backend';
import { randomBytes } from 'node:crypto';

const seed: ByteArray = randomBytes(32);
const peer: Uint8ClampedArray = new Uint8ClampedArray(randomBytes(32));
const sealed: Uint8Array = encrypt(seed, peer, new Uint8Array(3));
const opened: Uint8Array = wasm.decrypt(seed, peer, sealed);
const kind: 'native' | 'wasm' = name;
const file: string | null = backend.file;
const vector: boolean | null = simd;
console.log(opened.length, decrypt === wasm.decrypt, to_x25519_priv(seed), to_x25519_pub(peer), kind, file, vector, backend.reason);

// @ts-expect-error a string is no byte array
encrypt(seed, peer, 'text');
// @ts-expect-error the backend is one of two
const other: 'native' = backend.name;
console.log(other);
