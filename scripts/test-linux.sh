#!/usr/bin/env bash
# The Linux leg: the dev dependencies afresh, the Release build and the three platforms' binaries
# under prebuilds/ with the WebAssembly bundle under wasm/ (which the package test packs and
# installs), the C++ unit tests under CTest, a Debug build's unit tests, and the JavaScript suites
# on this machine's node.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
suites all_suites all

bash scripts/install-deps.sh
npm ci --no-audit --no-fund >/dev/null
cmake --preset release >/dev/null
cmake --build build -j "$(nproc)"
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
node --test "${all_suites[@]}"
