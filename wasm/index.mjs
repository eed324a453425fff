// The ES module entry of tamberlin/wasm. It loads the CommonJS entry, so that import and require
// share one instance and one set of functions.
import { createRequire } from 'node:module';

const wasm = createRequire(import.meta.url)('./index.js');

export const { to_x25519_priv, to_x25519_pub, encrypt, decrypt } = wasm;
export default wasm;
