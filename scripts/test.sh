#!/usr/bin/env bash
# Every test, in two legs. Linux: the C++ unit tests under CTest and the JavaScript suites on real
# and fake hosts. Windows (scripts/test-windows.sh): the mingw-w64 build under wine. Both legs run
# whatever the first one gave; the run fails if either fails.
set -uo pipefail
cd "$(dirname "$0")/.."

start=$(date +%s)
(
  set -e
  bash scripts/install-deps.sh
  npm ci --no-audit --no-fund >/dev/null
  cmake --preset release >/dev/null
  cmake --build build -j "$(nproc)"
  # Both platforms' binaries under prebuilds/, which the package test packs and installs.
  bash scripts/prebuild.sh

  echo "== C++ unit tests"
  ctest --test-dir build --output-on-failure -j "$(nproc)"

  echo "== JavaScript tests on node $(node --version)"
  node --test test/js/*.test.js
)
linux=$?
echo "== Linux leg: $([ "$linux" -eq 0 ] && echo passed || echo "FAILED (status $linux)") in $(( $(date +%s) - start ))s"

bash scripts/test-windows.sh
windows=$?

if [ "$linux" -ne 0 ] || [ "$windows" -ne 0 ]; then
  echo "FAILED:$([ "$linux" -ne 0 ] && echo " Linux leg")$([ "$windows" -ne 0 ] && echo " Windows leg")" >&2
  exit 1
fi
