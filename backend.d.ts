/**
 * tamberlin/backend: which backend `tamberlin` runs in this thread, and why. The choice is made
 * once, when the package is first loaded: the native addon where a binary for the platform
 * exists, passes its check (a prebuild against `prebuilds/manifest.json`, a local build against
 * its own headers) and loads, else the WebAssembly build; the environment variable
 * `TAMBERLIN_BACKEND` (`native` or `wasm`) forces one. A bundle looks beside itself, then in the
 * `tamberlin` package installed where it runs.
 *
 * @packageDocumentation
 */

declare namespace backend {
  /** `native` for the Node-API addon, `wasm` for the WebAssembly build. */
  const name: 'native' | 'wasm';
  /** The native binary's path, or `null` for the WebAssembly build. */
  const file: string | null;
  /** For the WebAssembly build, whether its SIMD128 build runs (else its scalar twin); `null` for the native addon. */
  const simd: boolean | null;
  /** Why this backend: forced by the variable, a binary found, none found, or why each binary found was refused or did not load. */
  const reason: string;
}

// The CommonJS module is this object itself: require('tamberlin/backend') has no `default`.
export = backend;
