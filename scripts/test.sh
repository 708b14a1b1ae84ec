#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QLR_BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
rm -rf "$build/test-tmp" && mkdir -p "$build/test-tmp"
cd "$build"
ctest --output-on-failure -j "${QLR_JOBS:-$(nproc)}"
