// The ES module entry. It shares loader.js's one choice with the CommonJS entry, so that import
// and require give one set of functions; the names are listed because a native module's exports
// cannot be found by static analysis.
import { functions } from './loader.mjs';

export const { to_x25519_priv, to_x25519_pub, encrypt, decrypt } = functions;
export default functions;
