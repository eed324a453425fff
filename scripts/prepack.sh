#!/usr/bin/env bash
# Run by npm before it packs (npm pack, npm publish): a package holds the three
# prebuilt binaries, their manifest and the WebAssembly build, without which it installs and then
# fails in require. What is missing is built (scripts/prebuild.sh); what cannot be built refuses
# the pack in one line, with the build's output kept in a log.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
[ -f wasm/module.js ] && [ -f wasm/browser.mjs ] || missing+=(wasm)
for leg in linux:linux-x64 arm64:linux-arm64 windows:win32-x64; do
  [ -f "prebuilds/${leg#*:}/tamberlin.node" ] || missing+=("${leg%%:*}")
done

if [ ${#missing[@]} -gt 0 ]; then
  mkdir -p .cache
  log=$PWD/.cache/prepack.log
  echo "prepack: building ${missing[*]} (log: $log)" >&2
  if ! bash scripts/prebuild.sh "${missing[@]}" >"$log" 2>&1; then
    echo "tamberlin: not packed: ${missing[*]} missing and not buildable here; see $log" >&2
    exit 1
  fi
fi
# The binaries as they are packed, whichever way they were made.
node scripts/prebuild-manifest.js prebuilds >/dev/null
