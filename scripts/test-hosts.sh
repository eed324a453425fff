#!/usr/bin/env bash
# Bun and Deno, the other hosts that load Node-API addons, on Linux x86-64: the host-independent
# suites (exports and names, argument rules and texts, conversions, sealing and interop,
# diagnostics, worker threads) run under each host's own runner of node:test files (bun test;
# deno test with CommonJS detection). The hosts are fetched like Node releases
# (scripts/fetch-host.sh) into the cache. The suites load build/tamberlin.node, or
# TAMBERLIN_TEST_BINARY.
set -uo pipefail
cd "$(dirname "$0")/.."

BUN_VERSION=1.5.0
DENO_VERSION=2.9.6
SUITES=(test/js/exports.test.js test/js/arguments.test.js test/js/convert.test.js test/js/seal.test.js
  test/js/diagnostics.test.js test/js/threads.test.js)

leg_start=$(date +%s)
if [ -z "${TAMBERLIN_TEST_BINARY:-}" ] && [ ! -f build/tamberlin.node ]; then
  bash scripts/build.sh linux >/dev/null || { echo "test-hosts: the addon does not build" >&2; exit 1; }
fi
unset NODE_OPTIONS

failed=()
times=()
run_host() {
  local name=$1 t0=$(date +%s)
  shift
  echo "== JavaScript suites on $name"
  if "$@"; then
    times+=("$name $(( $(date +%s) - t0 ))s")
  else
    failed+=("$name")
    times+=("$name $(( $(date +%s) - t0 ))s (failed)")
  fi
}

if bun=$(bash scripts/fetch-host.sh bun "$BUN_VERSION"); then
  # bun test takes paths, not bare names, as files to run.
  run_host "Bun $("$bun" --version)" "$bun" test "${SUITES[@]/#/./}"
else
  failed+=("Bun $BUN_VERSION (not fetched)")
fi
if deno=$(bash scripts/fetch-host.sh deno "$DENO_VERSION"); then
  # The test files are CommonJS, which Deno takes only when told to look for it.
  run_host "Deno $DENO_VERSION" env NO_COLOR=1 "$deno" test --allow-all --unstable-detect-cjs "${SUITES[@]}"
else
  failed+=("Deno $DENO_VERSION (not fetched)")
fi

echo "== hosts: ${times[*]}; wall time $(( $(date +%s) - leg_start ))s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "hosts leg FAILED: ${failed[*]}" >&2
  exit 1
fi
