/**
 * tamberlin/wasm: the four functions of `tamberlin` on its WebAssembly build, with the same
 * arguments, results, errors and sealed-message format as the native addon (see the main
 * module's types). Nothing is written to standard error.
 *
 * @packageDocumentation
 */
export { ByteArray, to_x25519_priv, to_x25519_pub, encrypt, decrypt } from '../index';
