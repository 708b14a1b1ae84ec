#!/usr/bin/env bash
# Installs every Debian package the build and the tests need; with --bench,
# also the libraries only the benchmarks compare with (their peers).
# Idempotent: when everything is present it touches nothing.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build ccache pkg-config
  librocksdb-dev libsnappy-dev libzstd-dev liblz4-dev zlib1g-dev libbz2-dev
  libsqlite3-dev sqlite3
  libssl-dev libargon2-dev libcrypt-dev
  libacl1-dev acl
  googletest libgtest-dev libgmock-dev
  libbenchmark-dev
  libstemmer-dev libicu-dev
  libcbor-dev libmsgpack-cxx-dev
  libmimalloc-dev
  # The end-to-end tests of USB sticks: FAT and exFAT images through their drivers,
  # and a folder seen through a FUSE driver of its own.
  dosfstools fusefat exfatprogs exfat-fuse bindfs
  # A profile copied as a user copies it, for the randomized settling test.
  rsync
)
BENCH_PACKAGES=(
  libxapian-dev libhnswlib-dev
)
if [ "${1:-}" = "--bench" ]; then PACKAGES+=("${BENCH_PACKAGES[@]}"); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}" >&2
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
