#!/usr/bin/env bash
# Installs what is missing, builds the tool and runs it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QLR_BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" >/dev/null
"$build/quorin-legacy-recovery" help
