#!/usr/bin/env bash
# Builds the three binaries and puts them where the loader looks first:
# prebuilds/linux-x64/, prebuilds/linux-arm64/ and prebuilds/win32-x64/tamberlin.node; and the
# WebAssembly build the loader falls back to, wasm/module.js and wasm/browser.mjs; then lists the
# binaries' sizes and SHA-256 in prebuilds/manifest.json.
#
#   scripts/prebuild.sh [linux|arm64|windows|wasm]...     (default: all four)
set -euo pipefail
cd "$(dirname "$0")/.."

[ $# -gt 0 ] || set -- linux arm64 windows wasm
for leg in "$@"; do
  case $leg in
    linux) bash scripts/build.sh linux; mkdir -p prebuilds/linux-x64; cp build/tamberlin.node prebuilds/linux-x64/tamberlin.node ;;
    arm64) bash scripts/build.sh arm64; mkdir -p prebuilds/linux-arm64; cp build-arm64/tamberlin.node prebuilds/linux-arm64/tamberlin.node ;;
    windows) bash scripts/build.sh windows; mkdir -p prebuilds/win32-x64; cp build-win/tamberlin.node prebuilds/win32-x64/tamberlin.node ;;
    wasm) bash scripts/build.sh wasm ;;
    *) echo "prebuild: unknown platform: $leg (linux, arm64, windows or wasm)" >&2; exit 2 ;;
  esac
done
# The size and SHA-256 of each binary, which the loader checks before loading one.
if [ -d prebuilds ]; then node scripts/prebuild-manifest.js prebuilds; fi
