#!/usr/bin/env bash
# The addon inside real programs' lives: workers terminated mid-call, processes exiting with busy
# workers, results larger than the host can hold, secrets left in a live process's memory, a
# standard error nobody reads, the addon loaded only by workers. Every suite in test/faults/ runs
# with this machine's node and starts the real hosts it needs as child processes.
#
# The hosts: the newest release of each line in TAMBERLIN_FAULT_LINES (default 18 20 22 24 26),
# the oldest releases named in test/faults/hosts.json, and node.exe under wine; all fetched into
# the cache by scripts/fetch-node.sh and handed to the suites in TAMBERLIN_FAULT_NODES.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)

bash scripts/install-deps.sh linux windows wasm
[ -f node_modules/node-api-headers/include/node_api.h ] || npm ci --no-audit --no-fund >/dev/null
bash scripts/build.sh linux
# The WebAssembly backend's largest messages are tried here too.
bash scripts/build.sh wasm
if [ -z "${TAMBERLIN_FAULT_SKIP_WINDOWS:-}" ]; then
  bash scripts/build.sh windows
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
latest_of() {
  (cd "$scratch" && npm view "node-$2@$1" version --json --loglevel=error) |
    tr -d '[]", ' | grep -E "^$1\.[0-9]+\.[0-9]+$" | sort -V | tail -n 1
}

# name=path pairs, comma-separated: linux-<version>=..., win-<version>=...
nodes=()
for line in ${TAMBERLIN_FAULT_LINES:-18 20 22 24 26}; do
  version=$(latest_of "$line" linux-x64)
  [ -n "$version" ] || { echo "test-faults: cannot resolve node $line.x" >&2; exit 1; }
  nodes+=("linux-$version=$(bash scripts/fetch-node.sh "$version" linux-x64)")
done
for version in $(node -p 'require("./test/faults/hosts.json")["linux-x64"].join(" ")'); do
  nodes+=("linux-$version=$(bash scripts/fetch-node.sh "$version" linux-x64)")
done
if [ -z "${TAMBERLIN_FAULT_SKIP_WINDOWS:-}" ]; then
  for version in $(node -p 'require("./test/faults/hosts.json")["win-x64"].join(" ")'); do
    nodes+=("win-$version=$(bash scripts/fetch-node.sh "$version" win-x64)")
  done
fi
export TAMBERLIN_FAULT_NODES
TAMBERLIN_FAULT_NODES=$(IFS=,; echo "${nodes[*]}")
echo "== hosts: ${TAMBERLIN_FAULT_NODES//,/ }"

# One file at a time: several suites load the machine on purpose (many workers, 4 GiB results).
node --test --test-concurrency=1 test/faults/*.test.js
echo "== faults: passed in $(( $(date +%s) - start ))s"
