#!/usr/bin/env bash
# The WebAssembly leg of `npm test`: builds both WebAssembly modules, then runs the
# host-independent JavaScript suites on them (TAMBERLIN_TEST_BACKEND=wasm, and TAMBERLIN_BACKEND=wasm
# so that the package entry takes them too) on Node 20, 22, 24 and 26, on Bun and on Deno, and
# on the scalar build; then the package on a platform without a prebuild, the browser bundle in
# headless Chromium, and random inputs through both builds against the native addon.
#
#   scripts/test-wasm.sh                 TAMBERLIN_WASM_FUZZ_SECONDS (default 20) bounds the fuzzing
#
# Releases are pinned and fetched once into $TAMBERLIN_CACHE (scripts/fetch-node.sh,
# scripts/fetch-host.sh). Needs build/tamberlin.node, which the Linux leg builds first.
set -uo pipefail
cd "$(dirname "$0")/.."

start=$(date +%s)
NODE_RELEASES=(20.20.2 22.24.0 24.24.0 26.15.1)
BUN_RELEASE=1.5.0
DENO_RELEASE=2.9.6
# What every runtime runs; Node also runs the suites that start node processes or workers.
SUITES=(test/js/arguments.test.js test/js/convert.test.js test/js/seal.test.js test/wasm/parity.test.js)
NODE_SUITES=("${SUITES[@]}" test/js/exports.test.js test/js/threads.test.js test/wasm/instance.test.js)

failed=()
leg() {
  local label=$1
  shift
  local t0
  t0=$(date +%s)
  echo "== wasm: $label"
  if "$@"; then
    echo "   passed in $(( $(date +%s) - t0 ))s"
  else
    echo "   FAILED (status $?)"
    failed+=("$label")
  fi
}

fail() { echo "test-wasm: $*" >&2; exit 1; }
bash scripts/install-deps.sh wasm || fail "cannot install the WebAssembly toolchain"
bash scripts/build.sh wasm || fail "the WebAssembly modules do not build"
[ -f build/tamberlin.node ] || bash scripts/build.sh linux || fail "the native addon, which the tests compare against, does not build"
ls -l build-wasm/*.wasm

# Output of each run goes to a log shown only when it fails: the native addon's fault reports
# for the refused calls of the side-by-side tests fill standard error otherwise.
logs=build-wasm/logs
mkdir -p "$logs"
quiet() {
  local log=$logs/$1
  shift
  if "$@" >"$log" 2>&1; then
    grep -E '^(# |ℹ )(pass|fail) [0-9]+$|^ *[0-9]+ (pass|fail)$|passed \(|^fuzz:' "$log" | sed 's/^/   /' || true
  else
    local status=$?
    tail -n 60 "$log"
    return $status
  fi
}

export TAMBERLIN_TEST_BACKEND=wasm TAMBERLIN_BACKEND=wasm
for v in "${NODE_RELEASES[@]}"; do
  node_bin=$(bash scripts/fetch-node.sh "$v") || { failed+=("fetch node $v"); continue; }
  leg "node $v" quiet "node-$v.log" "$node_bin" --test "${NODE_SUITES[@]}"
done
leg "node $(node --version), scalar build" quiet node-scalar.log env TAMBERLIN_WASM_BUILD=scalar node --test "${NODE_SUITES[@]}"

if bun=$(bash scripts/fetch-host.sh bun "$BUN_RELEASE"); then
  leg "bun $BUN_RELEASE" quiet bun.log "$bun" test "${SUITES[@]/#/./}"
else
  failed+=("fetch bun")
fi
if deno=$(bash scripts/fetch-host.sh deno "$DENO_RELEASE"); then
  # The suites are CommonJS files in a package without "type".
  leg "deno $DENO_RELEASE" quiet deno.log env NO_COLOR=1 DENO_NO_UPDATE_CHECK=1 "$deno" test -A --unstable-detect-cjs "${SUITES[@]}"
else
  failed+=("fetch deno")
fi
unset TAMBERLIN_TEST_BACKEND TAMBERLIN_BACKEND

leg "package without a prebuild" quiet package.log node --test test/wasm/package.test.js
leg "headless chromium" quiet browser.log node --test test/wasm/browser.test.js
leg "fuzzing against the native addon" quiet fuzz.log node test/wasm/fuzz.js "${TAMBERLIN_WASM_FUZZ_SECONDS:-20}"

echo "== WebAssembly leg: $([ ${#failed[@]} -eq 0 ] && echo passed || echo "FAILED: ${failed[*]}") in $(( $(date +%s) - start ))s"
[ ${#failed[@]} -eq 0 ]
