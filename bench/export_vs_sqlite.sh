#!/usr/bin/env bash
# One run of the textual export and import of ROWS records (default 100000)
# beside sqlite3 .dump and its reload on the same rows: wall time, rows per
# second and peak resident memory of each step.
#
#   bash bench/export_vs_sqlite.sh [ROWS]    (needs build/vql-run and sqlite3)
set -euo pipefail
ROWS=${1:-100000}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
VQL="$ROOT/build/vql-run"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

# The same rows for both: an id, a text, an integer and a float.
python3 - "$ROWS" <<'PY'
import sys
n = int(sys.argv[1])
with open("seed.vql", "w") as v, open("seed.sql", "w") as s:
    v.write("OPTION IMPORT;\n")
    s.write("CREATE TABLE row(id INTEGER PRIMARY KEY, name TEXT, n INTEGER, f REAL);\nBEGIN;\n")
    for start in range(1, n + 1, 1000):
        ids = range(start, min(start + 1000, n + 1))
        v.write("INSERT [ " + ", ".join(f"{{ id: row:{i}, name: 'name {i}', n: {i * 7}, f: {i / 3:.6f}f }}" for i in ids) + " ];\n")
        for i in ids:
            s.write(f"INSERT INTO row VALUES({i}, 'name {i}', {i * 7}, {i / 3:.6f});\n")
    s.write("COMMIT;\n")
PY
: > empty.vql

# step NAME COMMAND...: prints seconds and peak RSS (KiB) of the command.
step() {
  local name=$1
  shift
  /usr/bin/time -f "%e %M" -o time.txt "$@" > /dev/null
  read -r secs rss < time.txt
  printf '%-22s %8.2f s %10.0f rows/s %8d KiB peak RSS\n' "$name" "$secs" "$(echo "$ROWS / $secs" | bc -l)" "$rss"
}

"$VQL" --endpoint "veldrinkv://$WORK/a" --import seed.vql empty.vql > /dev/null
step "engine export (v2)" "$VQL" --endpoint "veldrinkv://$WORK/a" --export export.vql empty.vql
step "engine import" "$VQL" --endpoint "veldrinkv://$WORK/b" --import export.vql empty.vql
sqlite3 a.db < seed.sql
step "sqlite3 .dump" sh -c "sqlite3 a.db .dump > dump.sql"
step "sqlite3 reload" sh -c "sqlite3 b.db < dump.sql"
ls -l export.vql dump.sql | awk '{ print $5, $9 }'
