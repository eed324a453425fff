#!/usr/bin/env bash
# The C++ unit tests, the fake host's suite and the JavaScript suites on a real node, with the
# addon, the fake host and the unit tests built under AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer (build-asan). Every stage runs; the script fails if any did.
#
#   scripts/test-sanitize.sh
#
# TAMBERLIN_SANITIZE_CXX names the compiler (default clang++-14, g++ also works).
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

start=$(date +%s)
build=build-asan
cxx=${TAMBERLIN_SANITIZE_CXX:-clang++-14}

bash scripts/install-deps.sh linux assurance || exit 1
ensure_node_modules || exit 1

# Every check ends the process at its first report, so no failure hides behind a passing status.
# The build runs the unit tests too (to list them), hence set before it.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# A cache made with another compiler cannot be switched over in place.
cxx_path=$(command -v "$cxx") || { echo "test-sanitize: no compiler $cxx" >&2; exit 1; }
if [ -f "$build/CMakeCache.txt" ] && ! grep -qxF "CMAKE_CXX_COMPILER:STRING=$cxx_path" "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
cmake --preset sanitize -B "$build" -DCMAKE_CXX_COMPILER="$cxx_path" >/dev/null || exit 1
cmake --build "$build" -j "$(nproc)" || exit 1

# The one copy of the runtime the addon and the fake host both bind to.
runtime=$(ldd "$build/tamberlin.node" | awk '/lib(asan|clang_rt\.asan)[^ ]*\.so/ { print $3; exit }')
if [ ! -f "$runtime" ]; then
  echo "test-sanitize: $build/tamberlin.node does not link a sanitizer runtime" >&2
  exit 1
fi

failed=()
stage() {
  local name=$1
  shift
  echo "== $name"
  local t0=$SECONDS
  if "$@"; then
    echo "== $name: passed in $((SECONDS - t0))s"
  else
    echo "== $name: FAILED (status $?)"
    failed+=("$name")
  fi
}

stage "C++ unit tests" ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)"

# The leak check at the fake host's exit sees the addon's blocks only while the host's malloc
# hands them to the sanitizer's allocator: a library that leaks one block through that malloc has
# to be reported.
leak_check_sees_host_blocks() {
  local dir="$build/leak-canary"
  mkdir -p "$dir"
  printf '%s\n' '#include <cstdlib>' 'void* volatile kept;' \
    '__attribute__((constructor)) static void leak() { kept = std::malloc(4093); kept = nullptr; }' >"$dir/leak.cc"
  "$cxx" -shared -fPIC -o "$dir/leak.so" "$dir/leak.cc" || return 1
  local report
  report=$(LD_PRELOAD="$runtime:$PWD/$dir/leak.so" "$build/fakehost" "$build/tamberlin.node" 2>&1 >/dev/null)
  if ! grep -q "Direct leak of 4093 byte(s) in 1 object(s)" <<<"$report"; then
    echo "no leak reported for a block from the fake host's malloc:" >&2
    echo "$report" >&2
    return 1
  fi
}
stage "leak check canary" leak_check_sees_host_blocks

stage "fake host suite" env FAKEHOST="$build/fakehost" TAMBERLIN_TEST_BINARY="$build/tamberlin.node" \
  node --test test/js/fakehost.test.js

# Node was not built with the runtime, so it comes first by preloading; Node's own allocations
# are not the addon's to answer for, so no leak check there.
stage "JavaScript suites on node $(node --version)" env LD_PRELOAD="$runtime" \
  ASAN_OPTIONS="${ASAN_OPTIONS/detect_leaks=1/detect_leaks=0}" TAMBERLIN_TEST_BINARY="$build/tamberlin.node" \
  node --test test/js/exports.test.js test/js/arguments.test.js test/js/convert.test.js test/js/seal.test.js \
  test/js/threads.test.js test/js/diagnostics.test.js

echo "== sanitizers ($cxx): $([ ${#failed[@]} -eq 0 ] && echo passed || echo "FAILED: ${failed[*]}") in $(($(date +%s) - start))s"
[ ${#failed[@]} -eq 0 ]
