#!/usr/bin/env bash
# The main job: build the addon and the WebAssembly build it falls back to, then show it at work
# on fresh key pairs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
bash scripts/build.sh wasm >/dev/null
exec node scripts/demo.js
