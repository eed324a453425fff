#!/usr/bin/env bash
# Every test, in the legs scripts/manifest.json lists, each run by its own script: Linux
# (scripts/test-linux.sh: the C++ unit tests under CTest and the JavaScript suites on real and fake
# hosts), Windows (scripts/test-windows.sh: the mingw-w64 build under wine), arm64
# (scripts/test-arm64.sh: the AArch64 cross build under QEMU), hosts (scripts/test-hosts.sh: the
# native addon under Bun and Deno) and WebAssembly (scripts/test-wasm.sh: the JavaScript suites on
# the WebAssembly build in Node, Bun, Deno and Chromium). Every leg runs whatever the others gave;
# the run fails if any fails. The Linux leg comes first: the others use its build.
#
#   scripts/test.sh [LEG...]       only the legs named (as the manifest names them)
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

mapfile -t legs < <(env -u NODE_OPTIONS node -p \
  'require(process.argv[1]).legs.map((l) => `${l.name}\t${l.runner}`).join("\n")' "$MANIFEST")
[ ${#legs[@]} -gt 0 ] && [ -n "${legs[0]}" ] || { echo "test: no legs in $MANIFEST" >&2; exit 1; }

failed=()
ran=0
for entry in "${legs[@]}"; do
  name=${entry%%$'\t'*} runner=${entry#*$'\t'}
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
  ran=$((ran + 1))
  t0=$(date +%s)
  status=0
  bash "$runner" || status=$?
  echo "== $name leg: $([ "$status" -eq 0 ] && echo passed || echo "FAILED (status $status)") in $(elapsed "$t0")"
  [ "$status" -eq 0 ] || failed+=("$name leg")
done

[ "$ran" -gt 0 ] || { echo "test: no leg named $*" >&2; exit 2; }
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}" >&2
  exit 1
fi
