#!/usr/bin/env bash
# Installs what is missing, builds the tool, writes a small 0.2 store through
# the project's own engine, then runs export, apply and verify on a scratch
# profile and prints each receipt.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QLR_BUILD_DIR:-$root/build}"
jobs="${QLR_JOBS:-$(nproc)}"
bash "$root/scripts/install-deps.sh"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/quorin-demo.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
# Quiet unless the build fails.
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$build" -j "$jobs" --target quorin-legacy-recovery qlr-legacy-demo-store; } >"$scratch/build.log" 2>&1; then
  cat "$scratch/build.log" >&2
  exit 1
fi
tool="$build/quorin-legacy-recovery"
profile="$scratch/profil"
bundle="$scratch/export/legacy-memory.bundle.json"
# A V3 profile as Quorin 0.3 leaves it before its store is first written:
# the store is made on the first open.
mkdir -p "$profile/cognition"

echo "# Magasin 0.2 de démonstration (2 espaces, 4 sujets, 6 atomes, 3 relations)"
"$build/qlr-legacy-demo-store" "$profile/quorin-vesk.vkv"
echo

run() {
  echo "\$ quorin-legacy-recovery $*"
  set +e
  "$tool" "$@"
  echo "(code de sortie $?)"
  set -e
  echo
}

run export --profile "$profile" --output "$scratch/export"
echo "# INVENTAIRE.md"
cat "$scratch/export/INVENTAIRE.md"
echo
sha="$(sha256sum "$bundle" | cut -d' ' -f1)"
run apply --profile "$profile" --bundle "$bundle" --expected-sha256 "$sha"
run verify --profile "$profile" --bundle "$bundle" --expected-sha256 "$sha"
echo "# Un second apply du même bundle retrouve tout et ne crée rien."
run apply --profile "$profile" --bundle "$bundle"
echo "# Sauvegardes du profil"
ls "$profile/recovery-backups"
