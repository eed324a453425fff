#!/usr/bin/env bash
# Builds the addon (Release): `linux` (default) into build/tamberlin.node, `windows` (mingw-w64
# cross build) into build-win/tamberlin.node, `arm64` (Linux on AArch64, cross build) into
# build-arm64/tamberlin.node. Extra arguments go to the CMake configure step.
set -euo pipefail
cd "$(dirname "$0")/.."

leg=linux
case ${1:-} in linux | windows | arm64) leg=$1; shift ;; esac

bash scripts/install-deps.sh "$leg"
[ -f node_modules/node-api-headers/include/node_api.h ] || npm ci --no-audit --no-fund
if [ "$leg" = windows ]; then
  cmake --no-warn-unused-cli -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build build-win -j "$(nproc)" --target tamberlin
elif [ "$leg" = arm64 ]; then
  cmake --no-warn-unused-cli -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
    -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build build-arm64 -j "$(nproc)" --target tamberlin
else
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build build -j "$(nproc)" --target tamberlin
fi
