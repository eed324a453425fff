#!/usr/bin/env bash
# Every test, in five legs. Linux: the C++ unit tests under CTest and the JavaScript suites on real
# and fake hosts. Windows (scripts/test-windows.sh): the mingw-w64 build under wine. arm64
# (scripts/test-arm64.sh): the AArch64 cross build under QEMU. Hosts (scripts/test-hosts.sh): the
# native addon under Bun and Deno. WebAssembly (scripts/test-wasm.sh): the JavaScript suites on
# the WebAssembly build in Node, Bun, Deno and Chromium. Every leg runs whatever the others gave;
# the run fails if any fails.
set -uo pipefail
cd "$(dirname "$0")/.."

start=$(date +%s)
(
  set -e
  bash scripts/install-deps.sh
  npm ci --no-audit --no-fund >/dev/null
  cmake --preset release >/dev/null
  cmake --build build -j "$(nproc)"
  # The three platforms' binaries under prebuilds/ and the WebAssembly bundle under wasm/, which
  # the package test packs and installs.
  bash scripts/prebuild.sh

  echo "== C++ unit tests"
  ctest --test-dir build --output-on-failure -j "$(nproc)"
  # A Debug build compiles too, and its stack burn still covers its frames.
  echo "== C++ unit tests, Debug build"
  cmake --preset debug >/dev/null
  cmake --build build-debug -j "$(nproc)" --target unit_tests
  build-debug/test/unit_tests --gtest_brief=1 >build-debug/unit_tests.log 2>&1 ||
    { tail -n 60 build-debug/unit_tests.log; exit 1; }
  grep -E '^\[  PASSED  \]' build-debug/unit_tests.log

  echo "== JavaScript tests on node $(node --version)"
  node --test test/js/*.test.js
)
linux=$?
echo "== Linux leg: $([ "$linux" -eq 0 ] && echo passed || echo "FAILED (status $linux)") in $(( $(date +%s) - start ))s"

bash scripts/test-windows.sh
windows=$?

leg=$(date +%s)
bash scripts/test-arm64.sh
arm64=$?
echo "== arm64 leg: $([ "$arm64" -eq 0 ] && echo passed || echo "FAILED (status $arm64)") in $(( $(date +%s) - leg ))s"

leg=$(date +%s)
bash scripts/test-hosts.sh
hosts=$?
echo "== hosts leg: $([ "$hosts" -eq 0 ] && echo passed || echo "FAILED (status $hosts)") in $(( $(date +%s) - leg ))s"

bash scripts/test-wasm.sh
wasm=$?

if [ "$linux" -ne 0 ] || [ "$windows" -ne 0 ] || [ "$arm64" -ne 0 ] || [ "$hosts" -ne 0 ] || [ "$wasm" -ne 0 ]; then
  echo "FAILED:$([ "$linux" -ne 0 ] && echo " Linux leg")$([ "$windows" -ne 0 ] && echo " Windows leg")$([ "$arm64" -ne 0 ] && echo " arm64 leg")$([ "$hosts" -ne 0 ] && echo " hosts leg")$([ "$wasm" -ne 0 ] && echo " WebAssembly leg")" >&2
  exit 1
fi
