#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 (AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each for SECONDS, starting from its seed corpus in fuzz/corpus/.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET]        (default: 60)
#
# Fails when any target finds a crash, a sanitizer report, a broken property, a timeout or a
# leak; the input that did it is kept under build-fuzz/artifacts/<target>/, emptied at each run.
# Inputs found on the way collect in build-fuzz/corpus/<target>/, so the committed seeds stay as
# they are and a later local run goes on from there. TAMBERLIN_FUZZ_BUILD names another build
# directory.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: scripts/fuzz.sh [SECONDS_PER_TARGET]" >&2
  exit 2
fi

bash scripts/install-deps.sh linux assurance
# The build reads node_api.h from node-api-headers.
[ -d node_modules/node-api-headers ] || npm ci --no-audit --no-fund >/dev/null

build=${TAMBERLIN_FUZZ_BUILD:-$root/build-fuzz}
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_targets

targets=(fuzz_open_message fuzz_seal_round_trip fuzz_gcm_paths fuzz_x25519_openssl fuzz_gcm_openssl)
failed=()
summary=()
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  artifacts=$build/artifacts/$target
  log=$build/logs/$target.log
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  cp fuzz/corpus/"$target"/* "$corpus"/

  echo "== $target: ${seconds}s"
  # The targets link only the crypto library, which writes nothing; a broken property prints to
  # stdout, libFuzzer and the sanitizers to stderr.
  status=0
  "$build/fuzz/$target" "$corpus" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -max_len=4096 -timeout=120 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    >"$log" 2>&1 || status=$?

  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "== $target: FAILED (status $status) after ${runs:-?} executions; input kept in $artifacts," >&2
    echo "   rerun it with: $build/fuzz/$target $artifacts/<file>" >&2
    failed+=("$target")
    summary+=("$(printf '%-22s FAILED (status %s)' "$target" "$status")")
  else
    summary+=("$(printf '%-22s %12s executions' "$target" "${runs:-?}")")
  fi
done

echo "== executions per target in ${seconds}s"
printf '  %s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]} (logs in $build/logs)" >&2
  exit 1
fi
