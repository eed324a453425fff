/**
 * tamberlin: encryption between holders of Ed25519 key pairs.
 *
 * Each side turns its own Ed25519 seed and the other side's Ed25519 public key into X25519 keys
 * ({@link to_x25519_priv}, {@link to_x25519_pub}); X25519 of the two gives a 32-byte message key,
 * the same in both directions, and {@link encrypt} and {@link decrypt} seal and open messages
 * with AES-256-GCM under that key.
 *
 * Every argument is a byte array ({@link ByteArray}: a `Uint8Array`, a `Buffer` or a
 * `Uint8ClampedArray`; a subarray gives exactly its own bytes). Every result is a new
 * `Uint8Array` over a fresh `ArrayBuffer` of its own length, byte offset 0, sharing no memory
 * with an argument. Arguments are only read, during the call; arguments past those a function
 * takes are ignored, whatever their type. Every call is synchronous.
 *
 * Errors. Arguments are checked in position order, each one fully (present, a byte array,
 * 32 bytes for a key) before the next, so the first failing check decides which error is thrown.
 * No error carries a `code` property. The argument errors, thrown by every function:
 * - `TypeError` with message `not enough arguments`: an argument is missing;
 * - `TypeError` with message `failed to downcast any to Uint8Array`: an argument is not a
 *   `Uint8Array`, `Buffer` or `Uint8ClampedArray` (another typed array, a `DataView`, an
 *   `ArrayBuffer`, `undefined`, `null`, a string, a number, a plain array);
 * - `Error` with message
 *   `internal error in tamberlin module: failed result used as success: ArrayConversionError(())`:
 *   a key argument is not exactly 32 bytes long (the same text for every key and every length).
 *
 * Every other failure is a plain `Error` (never a subclass) whose message is
 * `internal error in tamberlin module: ` followed by a fixed text, given with each function.
 * Two more only come from a host that refuses one of its own Node-API operations, and can be
 * thrown by every function:
 * - `internal error in tamberlin module: Node-API status check failed\n  received: NAME\n  expected: Ok`,
 *   NAME being the status (`InvalidArg`, `GenericFailure`, ... or `Unknown(N)`);
 * - `internal error in tamberlin module: failed result used as success: StringLengthOverflow(N)`,
 *   N being 20 or 36, when the host cannot make the message of one of the `TypeError`s above.
 *
 * An exception that the host itself raises while making a result (such as a failed
 * `ArrayBuffer` allocation) passes through unchanged. When the addon's own memory allocation
 * fails, nothing is thrown: the process ends after writing `memory allocation of N bytes failed`
 * to standard error. Each caught failure also writes a short report to standard error.
 *
 * @packageDocumentation
 */

/**
 * What every argument may be: a `Uint8Array` (so also a Node.js `Buffer`) or a
 * `Uint8ClampedArray`, read as bytes. Other typed arrays are refused even when their byte length
 * fits.
 */
export type ByteArray = Uint8Array | Uint8ClampedArray;

/**
 * The X25519 secret that belongs to an Ed25519 seed: the first 32 bytes of SHA-512(seed),
 * clamped (bits 0 to 2 and 255 cleared, bit 254 set), not reduced. It is the secret scalar of
 * RFC 8032 key generation. Every seed is accepted.
 *
 * @param ed25519Seed - The 32-byte Ed25519 private key (the RFC 8032 seed).
 * @returns The 32-byte X25519 secret, little-endian.
 * @throws `TypeError` `not enough arguments` when called without an argument.
 * @throws `TypeError` `failed to downcast any to Uint8Array` when `ed25519Seed` is not a
 *   {@link ByteArray}.
 * @throws `Error`
 *   `internal error in tamberlin module: failed result used as success: ArrayConversionError(())`
 *   when `ed25519Seed` is not 32 bytes long.
 */
export function to_x25519_priv(ed25519Seed: ByteArray): Uint8Array;

/**
 * The X25519 public key that belongs to an Ed25519 public key: the Montgomery u-coordinate
 * (1 + y) / (1 - y) mod 2^255 - 19 of its Edwards y (bits 0 to 254; the sign bit 255 is ignored),
 * or 0 where 1 - y is 0. For the public key of a seed it equals X25519 of
 * `to_x25519_priv(seed)` with the base point 9, the X25519 public key of that secret.
 *
 * No key is rejected and nothing is validated: encodings that are no curve point, non-canonical
 * y values and points of small order convert too (several of the latter give 0 or 1).
 *
 * @param ed25519PublicKey - The 32-byte Ed25519 public key (RFC 8032 encoding).
 * @returns The 32-byte X25519 public key, little-endian, fully reduced (bit 255 clear).
 * @throws `TypeError` `not enough arguments` when called without an argument.
 * @throws `TypeError` `failed to downcast any to Uint8Array` when `ed25519PublicKey` is not a
 *   {@link ByteArray}.
 * @throws `Error`
 *   `internal error in tamberlin module: failed result used as success: ArrayConversionError(())`
 *   when `ed25519PublicKey` is not 32 bytes long.
 */
export function to_x25519_pub(ed25519PublicKey: ByteArray): Uint8Array;

/**
 * Seals `plaintext` so that only the two key holders can open it.
 *
 * The sealed message is nonce (12 bytes) || ciphertext (as long as the plaintext) || tag
 * (16 bytes): the plaintext's length + 28 bytes, with no header or length field. It is
 * AES-256-GCM with no associated data, the nonce as the 96-bit IV and the full 128-bit tag. The
 * AES-256 key is the raw 32-byte X25519 output of `to_x25519_priv(ownSeed)` and
 * `to_x25519_pub(peerPublicKey)`, used as it is: no hash or key derivation. So any AES-256-GCM
 * implementation opens it given that key.
 *
 * The key is the same for every message between the same two key pairs, in both directions;
 * only the nonce, drawn fresh from the operating system's random source for every call, tells
 * messages apart. As with any random 96-bit nonce, keep the number of messages sealed between
 * one pair of keys well below 2^32. Peer keys are not validated: one of small order gives the
 * all-zero message key, which is used like any other.
 *
 * @param ownSeed - The sender's 32-byte Ed25519 seed.
 * @param peerPublicKey - The recipient's 32-byte Ed25519 public key.
 * @param plaintext - The bytes to seal, of any length from 0 to 2^36 - 32.
 * @returns The sealed message, `plaintext.length + 28` bytes.
 * @throws `TypeError` `not enough arguments` when an argument is missing.
 * @throws `TypeError` `failed to downcast any to Uint8Array` when an argument is not a
 *   {@link ByteArray}.
 * @throws `Error`
 *   `internal error in tamberlin module: failed result used as success: ArrayConversionError(())`
 *   when `ownSeed` or `peerPublicKey` is not 32 bytes long.
 * @throws `Error` `internal error in tamberlin module: failed result used as success: Error`
 *   when `plaintext` is longer than 2^36 - 32 bytes, the most one GCM message holds.
 * @throws `Error` `internal error in tamberlin module: result of N bytes exceeds this host's
 *   largest Uint8Array of M bytes` when the sealed message is longer than the host's largest
 *   `Uint8Array` (2^31 - 1 bytes on Node 12, 2^32 - 1 on 14, 2^32 on 15 to 21).
 * @throws `Error` `internal error in tamberlin module: Error: OS Error: N` when the operating
 *   system's random source fails, N being its error code in decimal.
 */
export function encrypt(ownSeed: ByteArray, peerPublicKey: ByteArray, plaintext: ByteArray): Uint8Array;

/**
 * Opens a message sealed by {@link encrypt} between the same two key pairs, in either
 * direction: what A sealed with its seed and B's public key opens with B's seed and A's public
 * key, and with A's seed and B's public key as well. The tag is checked, in constant time, before
 * anything is decrypted; nothing but the authenticated plaintext is ever returned.
 *
 * @param ownSeed - This side's 32-byte Ed25519 seed.
 * @param peerPublicKey - The other side's 32-byte Ed25519 public key.
 * @param sealed - A sealed message: nonce (12 bytes) || ciphertext || tag (16 bytes).
 * @returns The plaintext, `sealed.length - 28` bytes.
 * @throws `TypeError` `not enough arguments` when an argument is missing.
 * @throws `TypeError` `failed to downcast any to Uint8Array` when an argument is not a
 *   {@link ByteArray}.
 * @throws `Error`
 *   `internal error in tamberlin module: failed result used as success: ArrayConversionError(())`
 *   when `ownSeed` or `peerPublicKey` is not 32 bytes long.
 * @throws `Error`
 *   `internal error in tamberlin module: range end index 12 out of range for slice of length N`
 *   when `sealed` is shorter than 12 bytes, N being its length (0 to 11).
 * @throws `Error` `internal error in tamberlin module: failed result used as success: Error`
 *   for every other refusal, all alike: `sealed` is 12 to 27 bytes long (no room for a tag), was
 *   altered, truncated or extended, was sealed between other keys, or its ciphertext is longer
 *   than 2^36 - 32 bytes.
 */
export function decrypt(ownSeed: ByteArray, peerPublicKey: ByteArray, sealed: ByteArray): Uint8Array;
