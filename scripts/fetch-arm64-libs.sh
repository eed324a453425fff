#!/usr/bin/env bash
# The AArch64 builds of the native benchmark's libraries (Google Benchmark, OpenSSL's libcrypto),
# from Debian's arm64 packages, unpacked into the cache; prints the folder that holds usr/.
#
#   scripts/fetch-arm64-libs.sh
#
# apt-get downloads them with lists and archives of its own inside the cache: the machine's apt
# state, its dpkg architectures and its installed packages stay as they are. Installing arm64
# packages for real (multiarch) would put a second AArch64 C library beside the cross tree's,
# which the emulated programs' loader would then mix with the cross one.
set -euo pipefail

PACKAGES=(libbenchmark-dev libbenchmark1debian libssl-dev libssl3)

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${TAMBERLIN_CACHE:-$repo/.cache/node}
dest=$cache/arm64-libs
if [ -f "$dest/usr/include/benchmark/benchmark.h" ] && [ -f "$dest/usr/include/openssl/evp.h" ]; then
  echo "$dest"
  exit 0
fi

mkdir -p "$cache"
work=$(mktemp -d "$cache/.fetch-arm64-libs.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/archives/partial" "$work/debs" "$work/root"
apt=(apt-get -qq -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work" -o "Dir::Cache::archives=$work/archives"
  -o APT::Architectures::=amd64 -o APT::Architectures::=arm64 -o Debug::NoLocking=1)
if ! "${apt[@]}" update >"$work/apt.log" 2>&1 ||
   ! (cd "$work/debs" && "${apt[@]}" download "${PACKAGES[@]/%/:arm64}" >>"$work/apt.log" 2>&1); then
  echo "fetch-arm64-libs: apt-get could not download ${PACKAGES[*]} for arm64:" >&2
  cat "$work/apt.log" >&2
  exit 1
fi
for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$work/root"; done
if ! mv -T "$work/root" "$dest" 2>/dev/null; then
  [ -f "$dest/usr/include/benchmark/benchmark.h" ] || { echo "fetch-arm64-libs: cannot create $dest" >&2; exit 1; }
fi
echo "$dest"
