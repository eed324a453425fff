#!/usr/bin/env bash
# Builds the addon (Release): `linux` (default) into build/tamberlin.node, `windows` (mingw-w64
# cross build) into build-win/tamberlin.node, `arm64` (Linux on AArch64, cross build) into
# build-arm64/tamberlin.node; `wasm` the WebAssembly builds into build-wasm/ and their shipped
# forms wasm/module.js and wasm/browser.mjs. Extra arguments go to the CMake configure step.
set -euo pipefail
cd "$(dirname "$0")/.."

leg=linux
# TAMBERLIN_JOBS caps the parallel compile jobs on a shared machine.
jobs=${TAMBERLIN_JOBS:-$(nproc)}
case ${1:-} in linux | windows | arm64 | wasm) leg=$1; shift ;; esac

bash scripts/install-deps.sh "$leg"
[ -f node_modules/node-api-headers/include/node_api.h ] || npm ci --no-audit --no-fund
if [ "$leg" = wasm ]; then
  cmake --no-warn-unused-cli --preset wasm "$@" >/dev/null
  cmake --build build-wasm -j "$jobs"
  node scripts/wasm-bundle.js build-wasm
elif [ "$leg" = windows ]; then
  cmake --no-warn-unused-cli --preset windows "$@" >/dev/null
  cmake --build build-win -j "$jobs" --target tamberlin
elif [ "$leg" = arm64 ]; then
  cmake --no-warn-unused-cli --preset arm64 "$@" >/dev/null
  cmake --build build-arm64 -j "$jobs" --target tamberlin
else
  cmake --preset release "$@" >/dev/null
  cmake --build build -j "$jobs" --target tamberlin
fi
