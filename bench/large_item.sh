#!/usr/bin/env bash
# Apply and verify of a bundle whose one memory atom holds SIZE MiB of
# content, for each size and for two kinds of text: words (a realistic text
# of French words and punctuation) and one repeated character. Prints the
# bundle's size and the wall time and peak resident memory of each command.
#
#   bash bench/large_item.sh [SIZE_MIB ...]    (default: 1 20 200; needs
#                                               build/quorin-legacy-recovery)
#
# KEEP=1 leaves the scratch folder (its path is printed) for heap profiles.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TOOL="${QLR_TOOL:-$ROOT/build/quorin-legacy-recovery}"
SIZES=("$@")
[ ${#SIZES[@]} -gt 0 ] || SIZES=(1 20 200)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/qlr-large-item.XXXXXX")
if [ "${KEEP:-0}" = 1 ]; then echo "# scratch: $WORK"; else trap 'rm -rf "$WORK"' EXIT; fi

# gen KIND MIB PATH: a valid bundle, one workspace, one atom of MIB MiB.
gen() {
  python3 - "$1" "$2" "$3" <<'PY'
import json, random, sys
kind, mib, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
size = mib << 20
if kind == "words":
    rnd = random.Random(78)
    words = ("la mémoire du projet garde les notes de réunion décisions prises "
             "par l'équipe avant livraison été hiver données rapport suivi "
             "client serveur base index recherche texte « citation » 2026").split()
    parts, n = [], 0
    while n < size:
        line = " ".join(rnd.choice(words) for _ in range(rnd.randint(6, 18)))
        line = line[0].upper() + line[1:] + rnd.choice([".", " ;", " !", " ?", ",\n", ".\n\n"]) + " "
        parts.append(line)
        n += len(line.encode())
    content = "".join(parts).encode()[:size].decode("utf-8", "ignore")
else:
    content = "a" * size
bundle = {
    "format": "quorin.legacy-memory-bundle/v1",
    "exported_at": "2026-12-01T10:00:00Z",
    "source": "/profil/quorin-vesk.vkv",
    "workspaces": [{"id": "ws-1", "name": "Espace", "icon": None, "color": None,
                    "created_at": None, "updated_at": None}],
    "subjects": [],
    "atoms": [{"id": "atom-big", "scope": "Profile", "title": "Long document collé",
               "content": content, "status": "Actif", "atom_type": "Note"}],
    "relations": [],
}
with open(path, "w", encoding="utf-8") as f:
    json.dump(bundle, f, ensure_ascii=False, indent=2)
PY
}

# run NAME COMMAND...: "seconds KiB" of the command, or its failure.
run() {
  local log=$1
  shift
  if /usr/bin/time -f "%e %M" -o "$log.time" "$@" > "$log.out" 2> "$log.err"; then
    cat "$log.time"
  else
    echo "FAILED($(tail -n1 "$log.time" | cut -c1-40)) $(tail -n1 "$log.err" | cut -c1-60)"
  fi
}

printf '%6s %-6s %12s %10s %12s %10s %12s\n' MiB kind bundle_bytes apply_s apply_KiB verify_s verify_KiB
for mib in "${SIZES[@]}"; do
  for kind in words repeat; do
    dir="$WORK/$kind-$mib"
    mkdir -p "$dir/profil/cognition"
    gen "$kind" "$mib" "$dir/bundle.json"
    bytes=$(stat -c %s "$dir/bundle.json")
    read -r as ak <<<"$(run "$dir/apply" "$TOOL" apply --profile "$dir/profil" --bundle "$dir/bundle.json")"
    read -r vs vk <<<"$(run "$dir/verify" "$TOOL" verify --profile "$dir/profil" --bundle "$dir/bundle.json")"
    printf '%6s %-6s %12s %10s %12s %10s %12s\n' "$mib" "$kind" "$bytes" "$as" "$ak" "$vs" "$vk"
    [ "${KEEP:-0}" = 1 ] || rm -rf "$dir"
  done
done
