#!/usr/bin/env bash
# The addon inside real programs' lives: workers terminated mid-call, processes exiting with busy
# workers, results larger than the host can hold, secrets left in a live process's memory, a
# standard error nobody reads, the addon loaded only by workers. Every suite in test/faults/ runs
# with this machine's node and starts the real hosts it needs as child processes.
#
# The hosts: the newest release of each line in TAMBERLIN_FAULT_LINES (default: the manifest's
# Node lines), the old releases the manifest names for these suites, and its node.exe under wine;
# all fetched into the cache by scripts/fetch-node.sh and handed to the suites in
# TAMBERLIN_FAULT_NODES.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
start=$(date +%s)

bash scripts/install-deps.sh linux windows wasm
ensure_node_modules
bash scripts/build.sh linux
# The WebAssembly backend's largest messages are tried here too.
bash scripts/build.sh wasm
if [ -z "${TAMBERLIN_FAULT_SKIP_WINDOWS:-}" ]; then
  bash scripts/build.sh windows
fi

manifest_array lines hosts node lines
[ -z "${TAMBERLIN_FAULT_LINES:-}" ] || read -r -a lines <<<"$TAMBERLIN_FAULT_LINES"
manifest_array oldest hosts node faults_oldest

# name=path pairs, comma-separated: linux-<version>=..., win-<version>=...
nodes=()
for line in "${lines[@]}"; do
  version=$(latest_of "$line" linux-x64)
  [ -n "$version" ] || { echo "test-faults: cannot resolve node $line.x" >&2; exit 1; }
  nodes+=("linux-$version=$(bash scripts/fetch-node.sh "$version" linux-x64)")
done
for version in "${oldest[@]}"; do
  nodes+=("linux-$version=$(bash scripts/fetch-node.sh "$version" linux-x64)")
done
if [ -z "${TAMBERLIN_FAULT_SKIP_WINDOWS:-}" ]; then
  version=$(manifest hosts node windows)
  nodes+=("win-$version=$(bash scripts/fetch-node.sh "$version" win-x64)")
fi
export TAMBERLIN_FAULT_NODES
TAMBERLIN_FAULT_NODES=$(IFS=,; echo "${nodes[*]}")
echo "== hosts: ${TAMBERLIN_FAULT_NODES//,/ }"

# One file at a time: several suites load the machine on purpose (many workers, 4 GiB results).
node --test --test-concurrency=1 test/faults/*.test.js
echo "== faults: passed in $(( $(date +%s) - start ))s"
