#!/usr/bin/env bash
# Installs what the build needs and the benchmarks' peers (kept apart: the
# build and the tests never use them).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
exec bash "$root/scripts/install-deps.sh" --bench
