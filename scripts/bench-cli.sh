#!/usr/bin/env bash
# tamberlin's command against age on a 1 GiB file (other sizes in MiB as arguments):
# bench/cli.js, after installing age (Debian package) and building the addon.
#
#   scripts/bench-cli.sh            1 GiB
#   scripts/bench-cli.sh 100 1024 5120
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v age >/dev/null || [ ! -x /usr/bin/time ]; then
  [ "$(id -u)" -eq 0 ] || { echo "bench-cli: install the Debian packages age and time" >&2; exit 1; }
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq age time >/dev/null
fi
bash scripts/build.sh linux >/dev/null
node bench/cli.js "$@"
