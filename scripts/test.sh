#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QLR_BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
# A run killed while a test had its exFAT stick mounted leaves the mount
# and its loop device behind, and rm cannot empty a folder still mounted.
if [ -d "$build/test-tmp" ]; then
  awk -v top="$build/test-tmp/" 'index($2, top) == 1 { print $2 }' /proc/mounts | sort -r |
    while read -r at; do fusermount -u -z "$at" 2>/dev/null || true; done || true
  losetup -n -l -O NAME,BACK-FILE 2>/dev/null | awk -v top="$build/test-tmp/" 'index($2, top) == 1 { print $1 }' |
    while read -r dev; do losetup -d "$dev" 2>/dev/null || true; done || true
fi
rm -rf "$build/test-tmp" && mkdir -p "$build/test-tmp"
cd "$build"
ctest --output-on-failure -j "${QLR_JOBS:-$(nproc)}"
