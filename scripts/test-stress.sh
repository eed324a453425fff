#!/usr/bin/env bash
# The stress programs of test/stress/ on this machine's node (or $TAMBERLIN_STRESS_NODE): many worker
# threads sealing at once, 200,000 right and wrong calls under a bound on resident memory, and
# function objects collected and environments torn down. Each program runs its work in a child
# process and checks that child's exit and standard error. They load the addon the way the package
# does (build/tamberlin.node), or TAMBERLIN_TEST_BINARY. A few minutes at most on two cores.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
start=$(date +%s)

fail() { echo "test-stress: $*" >&2; exit 1; }

bash scripts/install-deps.sh linux assurance || fail "cannot install the build's packages"
ensure_node_modules || fail "npm ci failed"
if [ -z "${TAMBERLIN_TEST_BINARY:-}" ]; then
  bash scripts/build.sh linux || fail "the addon does not build"
fi

node=${TAMBERLIN_STRESS_NODE:-$(command -v node)}
loaded=$(env -u NODE_OPTIONS "$node" -p 'require("./test/js/addon"); Object.keys(require.cache).find((f) => f.endsWith(".node"))') ||
  fail "the addon does not load"
echo "== stress on node $("$node" --version) ($node), addon ${loaded#"$PWD"/}"
if [ -z "${TAMBERLIN_TEST_BINARY:-}" ] && [ "$loaded" != "$PWD/build/tamberlin.node" ] && ! cmp -s "$loaded" build/tamberlin.node; then
  echo "   (a prebuild shadows build/tamberlin.node and differs from it)"
fi

failed=()
times=()
for program in workers memory finalizers; do
  echo "== $program"
  t0=$(date +%s)
  if ! env -u NODE_OPTIONS "$node" "test/stress/$program.js"; then
    failed+=("$program")
  fi
  times+=("$program $(( $(date +%s) - t0 ))s")
done

echo "== times: ${times[*]}"
echo "== stress: $([ ${#failed[@]} -eq 0 ] && echo passed || echo "FAILED: ${failed[*]}") in $(( $(date +%s) - start ))s"
[ ${#failed[@]} -eq 0 ]
