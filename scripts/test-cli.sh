#!/usr/bin/env bash
# The command's own checks, beyond npm test: the heavy tests of test/cli/ (a file over 4 GiB in
# bounded memory, signals mid-way, EPIPE and /dev/full, a pseudo-terminal) on this machine's node,
# then the command's tests (test/js/cli.test.js) with the command run by the oldest release of
# each Node line package.json claims (as the manifest names them), fetched by
# scripts/fetch-node.sh into $TAMBERLIN_CACHE.
#
#   scripts/test-cli.sh
#   TAMBERLIN_CLI_OLDEST="12.22.1" scripts/test-cli.sh
#
# Large files go to $TAMBERLIN_CLI_SCRATCH (default: the temporary folder; it needs about 5 GiB).
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
start=$(date +%s)
manifest_array oldest hosts node oldest_of_claimed_lines || exit 1
[ -z "${TAMBERLIN_CLI_OLDEST:-}" ] || read -r -a oldest <<<"$TAMBERLIN_CLI_OLDEST"

fail() { echo "test-cli: $*" >&2; exit 1; }

bash scripts/install-deps.sh linux || fail "cannot install the build's packages"
ensure_node_modules || fail "npm ci failed"
bash scripts/build.sh linux >/dev/null || fail "the addon does not build"
# /usr/bin/time measures peak memory; python3 gives the pseudo-terminal.
if [ ! -x /usr/bin/time ] || ! command -v python3 >/dev/null; then
  [ "$(id -u)" -eq 0 ] || fail "install the Debian packages time and python3"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time python3 >/dev/null ||
    fail "cannot install time and python3"
fi

failed=()
echo "== heavy command tests on node $(node --version)"
t0=$(date +%s)
# One file at a time: the large test wants the machine's disk and cores to itself.
TAMBERLIN_CLI_HEAVY=1 node --test --test-concurrency=1 test/cli/*.test.js test/js/cli.test.js || failed+=("heavy tests")
echo "== heavy command tests: $(( $(date +%s) - t0 ))s"

for version in "${oldest[@]}"; do
  node=$(bash scripts/fetch-node.sh "$version" linux-x64) || fail "cannot fetch Node $version"
  echo "== command tests with the command on node $version"
  t0=$(date +%s)
  TAMBERLIN_CLI_NODE=$node node --test test/js/cli.test.js test/cli/pipes.test.js test/cli/terminal.test.js ||
    failed+=("node $version")
  echo "== node $version: $(( $(date +%s) - t0 ))s"
done

echo "== test:cli: $([ ${#failed[@]} -eq 0 ] && echo passed || echo "FAILED: ${failed[*]}") in $(( $(date +%s) - start ))s"
[ ${#failed[@]} -eq 0 ]
