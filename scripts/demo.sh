#!/usr/bin/env bash
# Installs what is missing, builds the tool and runs it on a scratch profile.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QLR_BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" >/dev/null
tool="$build/quorin-legacy-recovery"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/quorin-demo.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
profile="$scratch/profile"
mkdir -p "$profile/cognition" "$profile/archive" "$profile/quorin-vesk.vkv"

run() {
  echo "\$ quorin-legacy-recovery $*"
  set +e
  "$tool" "$@"
  echo "(code de sortie $?)"
  set -e
  echo
}

run help
run export --profile "$profile" --output "$scratch/export"
run apply --profile "$profile" --bundle "$scratch/export/legacy-memory.bundle.json"
run verify --profile "$profile" --bundle "$scratch/export/legacy-memory.bundle.json"
