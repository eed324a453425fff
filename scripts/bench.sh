#!/usr/bin/env bash
# Benchmarks on Release builds.
#
#   scripts/bench.sh js [ARGS]       the addon against JavaScript-reachable peers -> bench/results/bench.json
#   scripts/bench.sh native [ARGS]   the core library against OpenSSL -> bench/results/native.json
#   scripts/bench.sh                 both
#
# ARGS go to the benchmark program (for native, Google Benchmark flags such as
# --benchmark_filter=gcm; they override the defaults below).
set -euo pipefail
cd "$(dirname "$0")/.."

what=${1:-all}
[ $# -gt 0 ] && shift

bash scripts/install-deps.sh
# The peers are devDependencies; an older node_modules may predate them.
for m in node-api-headers sodium-native @noble/curves @noble/ciphers; do
  [ -d "node_modules/$m" ] || { npm ci --no-audit --no-fund >/dev/null; break; }
done

run_js() {
  bash scripts/build.sh >/dev/null
  node bench/bench.js "$@"
}

run_native() {
  cmake --preset bench >/dev/null
  cmake --build build-bench -j "$(nproc)" --target native_bench >/dev/null
  mkdir -p bench/results
  # Repetitions of all cases in random interleaved order, so that a noisy stretch of time hits
  # every peer alike; the file keeps each repetition for the spread.
  build-bench/native_bench --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true \
    --benchmark_min_time=0.1 --benchmark_display_aggregates_only=true \
    --benchmark_out=bench/results/native.json --benchmark_out_format=json "$@"
  echo
  node bench/native-summary.js bench/results/native.json
}

case $what in
  js) run_js "$@" ;;
  native) run_native "$@" ;;
  all) run_js; run_native ;;
  *) echo "usage: $0 [js|native|all] [ARGS]" >&2; exit 2 ;;
esac
