#!/usr/bin/env bash
# Fetches a release of a JavaScript host that loads Node-API addons (node, bun, deno: the packages
# and binaries scripts/manifest.json names) into the cache, and prints the path of its binary.
#
#   scripts/fetch-host.sh bun|deno|node VERSION [PLATFORM]     PLATFORM: linux-x64 (default)
#
# The cache and its rules are those of scripts/fetch-node.sh: one folder per release
# (bun-linux-x64-1.5.0/), made whole or not at all, never installed as a dependency.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

[ $# -ge 2 ] && [ $# -le 3 ] || { echo "usage: $0 bun|deno|node VERSION [PLATFORM]" >&2; exit 2; }
fetch_host "$@"
