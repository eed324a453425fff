#!/usr/bin/env bash
# The other hosts that load Node-API addons (Bun and Deno, the manifest's other_hosts), on Linux
# x86-64: the suites that run on every host (exports and names, argument rules and texts,
# conversions, sealing and interop, diagnostics, worker threads) under each host's own runner of
# node:test files. The hosts are fetched like Node releases into the cache. The suites load
# build/tamberlin.node, or TAMBERLIN_TEST_BINARY.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

leg_start=$(date +%s)
suites files every_host || exit 1
manifest_array hosts other_hosts || exit 1
if [ -z "${TAMBERLIN_TEST_BINARY:-}" ] && [ ! -f build/tamberlin.node ]; then
  bash scripts/build.sh linux >/dev/null || { echo "test-hosts: the addon does not build" >&2; exit 1; }
fi
unset NODE_OPTIONS

for host in "${hosts[@]}"; do
  release=$(manifest hosts "$host" release) || exit 1
  if binary=$(bash scripts/fetch-host.sh "$host" "$release"); then
    stage "JavaScript suites on $host $release" host_test "$host" "$binary" "${files[@]}"
  else
    stage_failed "$host $release (not fetched)"
  fi
done

stages_summary "hosts leg" "$leg_start"
