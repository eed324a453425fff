#!/usr/bin/env bash
# The Windows leg: cross-builds build-win/ with mingw-w64, checks the PE from the Linux side, then
# runs the Windows unit tests and the whole JavaScript suite with node.exe under wine.
#
# Wine lives in a prefix of its own inside the cache ($TAMBERLIN_CACHE, default <repo>/.cache),
# so nothing outside the repository's cache is touched. node.exe under wine cannot write its
# console to a pipe, so every Windows program writes to files that are printed afterwards.
#
# TAMBERLIN_WINDOWS_BUILD names another build folder (default build-win).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
repo=$(pwd)
build=${TAMBERLIN_WINDOWS_BUILD:-build-win}

# The manifest's node.exe release. 24 and 26 do not start under Debian 12's wine 8.0: V8 reserves
# its code-pointer table in a subspace wine cannot place ("Fatal process out of memory:
# SegmentedTable::InitializeTable (subspace allocation)", 24.0.0 through 26.15.0 alike), so 22 is
# the newest line testable here.
node_windows_release=$(manifest hosts node windows)
suites all_suites all
leg_start=$(date +%s)

bash scripts/install-deps.sh windows
ensure_node_modules

echo "== Windows cross build ($build)"
step=$(date +%s)
cmake --no-warn-unused-cli --preset windows -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)"
# The package test installs the release binary, whichever build the rest of the leg tests.
bash scripts/prebuild.sh windows >/dev/null
build_time=$(elapsed "$step")

node_exe=$(bash scripts/fetch-node.sh "$node_windows_release" win-x64)
# The old releases the old-hosts tests run on; node.exe cannot run the fetch script itself.
old=$(manifest hosts node old win-x64)
old_hosts=$(node -p 'const h = JSON.parse(process.argv[1]); [...h.warn.map((w) => w[0]), h.end[0]].join(" ")' "$old")
for version in $old_hosts; do
  bash scripts/fetch-node.sh "$version" win-x64 >/dev/null ||
    echo "warning: Node $version for win-x64 could not be fetched; its tests skip (and fail under CI)" >&2
done

cache_root=${TAMBERLIN_CACHE:-$repo/.cache}
export WINEPREFIX=$cache_root/wine/prefix
export WINEDEBUG=-all
# No display: wine must not try to open windows, nor offer to install Mono or Gecko.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY NODE_OPTIONS
mkdir -p "$(dirname "$WINEPREFIX")"

wine_version=$(wine --version)
# Node refuses Windows versions older than 8.1, and a new prefix claims Windows 7.
if [ "$(wine winecfg -v </dev/null 2>/dev/null | tr -d '\r')" != win10 ]; then
  echo "setting up the wine prefix $WINEPREFIX (Windows 10)"
  wine winecfg -v win10 </dev/null >/dev/null 2>&1 || true
  if [ "$(wine winecfg -v </dev/null 2>/dev/null | tr -d '\r')" != win10 ]; then
    echo "warning: the prefix would not take Windows 10; skipping node's platform check" >&2
    export NODE_SKIP_PLATFORM_CHECK=1
  fi
fi

winpath() { wine winepath -w "$1" </dev/null 2>/dev/null | tr -d '\r'; }

results=$build/test-results
rm -rf "$results"
mkdir -p "$results"

# Runs a Windows program under wine with its output in files, then prints them.
#   run_windows NAME TIMEOUT PROGRAM [ARGS...]
run_windows() {
  local name=$1 limit=$2 status=0
  shift 2
  timeout --kill-after=30 "$limit" wine "$@" </dev/null >"$results/$name.stdout" 2>"$results/$name.stderr" || status=$?
  sed 's/\r$//' "$results/$name.stdout"
  if [ -s "$results/$name.stderr" ]; then
    echo "-- $name: standard error"
    sed 's/\r$//' "$results/$name.stderr"
  fi
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "$name: no end after $limit s; ending the prefix's processes" >&2
    wineserver -k || true
  fi
  return "$status"
}

stage "Windows binary: exports and imports (Linux node, MinGW objdump)" \
  env TAMBERLIN_TEST_BINARY="$build/tamberlin.node" node --test test/js/binary.test.js

if [ -f "$build/test/unit_tests.exe" ]; then
  stage "C++ unit tests under $wine_version" run_windows unit_tests 1200 "$build/test/unit_tests.exe"
else
  echo "== C++ unit tests: $build/test/unit_tests.exe was not built; not run"
fi

echo "== Package: packed and installed offline on the Linux side, for node.exe (npm cannot run under wine)"
package_dir=
if node test/js/packaging.js install "$results/package"; then
  package_dir=$(winpath "$repo/$results/package")
else
  stage_failed "package install"
fi

wine "$node_exe" --version </dev/null >"$results/node-version" 2>&1 || true
node_version=$(tr -d '\r' <"$results/node-version")
# Paths handed to node.exe are Windows paths; the test files are named relative to the repository,
# which is node's working directory. FAKEHOST is set even when no Windows fake host is built, so
# that its tests skip rather than try the Linux one.
js_status=0
node_tests() {
  TAMBERLIN_TEST_BINARY=$(winpath "$repo/$build/tamberlin.node") \
  FAKEHOST=$(winpath "$repo/$build/fakehost.exe") \
  TAMBERLIN_TEST_PACKAGE=$package_dir \
    run_windows node-test 1800 "$node_exe" --test "${all_suites[@]}" || js_status=$?
  return "$js_status"
}
stage "JavaScript tests on node.exe ${node_version:-?} under $wine_version" node_tests

echo "== Windows leg: build $build_time"
stages_summary "Windows leg" "$leg_start" || {
  # node's own status when the JavaScript tests failed.
  [ "$js_status" -ne 0 ] && exit "$js_status"
  exit 1
}
