#!/usr/bin/env bash
# The WebAssembly leg of `npm test`: builds both WebAssembly modules, then runs the
# host-independent JavaScript suites on them (TAMBERLIN_TEST_BACKEND=wasm, and TAMBERLIN_BACKEND=wasm
# so that the package entry takes them too) on the manifest's Node releases and other hosts, and
# on the scalar build; then the package on a platform without a prebuild, the browser bundle in
# headless Chromium, and random inputs through both builds against the native addon.
#
#   scripts/test-wasm.sh                 TAMBERLIN_WASM_FUZZ_SECONDS (default 20) bounds the fuzzing
#
# Releases are pinned in scripts/manifest.json and fetched once into $TAMBERLIN_CACHE
# (scripts/fetch-host.sh). Needs build/tamberlin.node, which the Linux leg builds first.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

start=$(date +%s)
manifest_array node_releases hosts node releases || exit 1
manifest_array other_hosts other_hosts || exit 1
# What every runtime runs; Node also runs the suites that start node processes or workers.
suites every_host_suites wasm_every_host || exit 1
suites node_suites wasm_node || exit 1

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
for v in "${node_releases[@]}"; do
  node_bin=$(bash scripts/fetch-node.sh "$v") || { stage_failed "fetch node $v"; continue; }
  stage "wasm: node $v" quiet "node-$v.log" "$node_bin" --test "${node_suites[@]}"
done
stage "wasm: node $(node --version), scalar build" quiet node-scalar.log env TAMBERLIN_WASM_BUILD=scalar node --test "${node_suites[@]}"

for host in "${other_hosts[@]}"; do
  release=$(manifest hosts "$host" release) || exit 1
  if binary=$(bash scripts/fetch-host.sh "$host" "$release"); then
    stage "wasm: $host $release" quiet "$host.log" host_test "$host" "$binary" "${every_host_suites[@]}"
  else
    stage_failed "fetch $host"
  fi
done
unset TAMBERLIN_TEST_BACKEND TAMBERLIN_BACKEND

stage "wasm: package without a prebuild" quiet package.log node --test test/wasm/package.test.js
stage "wasm: headless chromium" quiet browser.log node --test test/wasm/browser.test.js
stage "wasm: fuzzing against the native addon" quiet fuzz.log node test/wasm/fuzz.js "${TAMBERLIN_WASM_FUZZ_SECONDS:-20}"

stages_summary "WebAssembly leg" "$start"
