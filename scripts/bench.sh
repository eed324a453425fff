#!/usr/bin/env bash
# Benchmarks on Release builds.
#
#   scripts/bench.sh js [ARGS]       the addon against JavaScript-reachable peers -> bench/results/bench.json
#   scripts/bench.sh js --gcm NAME   the same on a build pinned to one GCM path (aesni, vaes, soft)
#                                    -> bench/results/bench-NAME.json
#   scripts/bench.sh native [ARGS]   the core library against the system's OpenSSL
#                                    -> bench/results/native.json, then against the newest one
#                                    here, the one node NEWEST_OPENSSL_NODE bundles
#                                    -> bench/results/native-newest-openssl.json
#   scripts/bench.sh                 both
#
# ARGS go to the benchmark program (for native, Google Benchmark flags such as
# --benchmark_filter=gcm; they override the defaults below).
set -euo pipefail
cd "$(dirname "$0")/.."

# The node release whose bundled OpenSSL is the newest this machine can get (3.5 in node 24; the
# system's is 3.0). Fetched into $TAMBERLIN_CACHE like the test hosts.
NEWEST_OPENSSL_NODE=24.24.0

what=${1:-all}
[ $# -gt 0 ] && shift

bash scripts/install-deps.sh
# The peers are devDependencies; an older node_modules may predate them.
for m in node-api-headers sodium-native @noble/curves @noble/ciphers; do
  [ -d "node_modules/$m" ] || { npm ci --no-audit --no-fund >/dev/null; break; }
done

run_js() {
  bash scripts/build.sh >/dev/null
  # The WebAssembly builds run beside the addon; a fresh clone has not made them yet.
  [ -f wasm/module.js ] || bash scripts/build.sh wasm >/dev/null
  # The fake host counts the Node-API calls each function makes.
  cmake --build build -j "$(nproc)" --target fakehost >/dev/null
  if [ "${1:-}" = --gcm ]; then
    local gcm=${2:?--gcm needs a name}
    shift 2
    cmake --preset release -B "build-bench-$gcm" -DTAMBERLIN_TESTS=OFF -DTAMBERLIN_FORCE_GCM="$gcm" >/dev/null
    cmake --build "build-bench-$gcm" -j "$(nproc)" --target tamberlin >/dev/null
    BENCH_ADDON="build-bench-$gcm/tamberlin.node" BENCH_GCM=$gcm node bench/bench.js "$@"
  else
    node bench/bench.js "$@"
  fi
}

run_native() {
  cmake --preset bench >/dev/null
  cmake --build build-bench -j "$(nproc)" --target native_bench openssl_node >/dev/null
  mkdir -p bench/results
  # Repetitions of all cases in random interleaved order, so that a noisy stretch of time hits
  # every peer alike; the file keeps each repetition for the spread.
  build-bench/native_bench --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true \
    --benchmark_min_time=0.1 --benchmark_display_aggregates_only=true \
    --benchmark_out=bench/results/native.json --benchmark_out_format=json "$@"
  echo
  node bench/native-summary.js bench/results/native.json
  # Where the processor has VAES or AVX-512, OpenSSL may take wider code than an AES-NI-only
  # machine runs; the AES-NI path is set against OpenSSL with those features masked, in a second
  # interleaved pass. The mask clears CPUID leaf 7 EBX bits 16, 17, 21, 28, 30, 31 (AVX512F, DQ,
  # IFMA, CD, BW, VL) and ECX bits 1, 6, 9, 10, 11, 12, 14 (AVX512VBMI, VBMI2, VAES, VPCLMULQDQ,
  # AVX512VNNI, BITALG, VPOPCNTDQ); AVX, AVX2, AES-NI and PCLMULQDQ stay, as on such a machine.
  if [ -z "${OPENSSL_ia32cap+set}" ] && grep -qwE 'vaes|avx512f' /proc/cpuinfo 2>/dev/null; then
    echo
    echo "AES-NI path against OpenSSL with VAES, VPCLMULQDQ and AVX-512 masked:"
    OPENSSL_ia32cap=':~0x5e42d0230000' build-bench/native_bench --benchmark_repetitions=15 \
      --benchmark_enable_random_interleaving=true --benchmark_min_time=0.1 \
      --benchmark_display_aggregates_only=true --benchmark_filter='^(gcm_seal/(openssl|tamberlin_aesni|tamberlin_aesni_avx)/|limit/)' \
      --benchmark_out=bench/results/native-aesni-only.json --benchmark_out_format=json >/dev/null
    node bench/native-summary.js bench/results/native-aesni-only.json
  fi
  echo
  echo "Against the newest OpenSSL here, inside node $NEWEST_OPENSSL_NODE:"
  local newest
  newest=$(bash scripts/fetch-node.sh "$NEWEST_OPENSSL_NODE" | tail -n 1)
  "$newest" bench/newest-openssl.js build-bench/openssl_node.node
}

case $what in
  js) run_js "$@" ;;
  native) run_native "$@" ;;
  all) run_js; run_native ;;
  *) echo "usage: $0 [js|native|all] [ARGS]" >&2; exit 2 ;;
esac
