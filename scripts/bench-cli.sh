#!/usr/bin/env bash
# tamberlin's command against age on a 1 GiB file (other sizes in MiB as arguments), every way of
# connecting them (-o, redirects, pipes): bench/cli.js, after installing age and GNU time (the
# bench leg of install-deps.sh) and building the addon. Writes bench/results/cli.json.
#
#   scripts/bench-cli.sh            1 GiB
#   scripts/bench-cli.sh 100 1024 5120
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh linux bench
bash scripts/build.sh linux >/dev/null
node bench/cli.js "$@"
