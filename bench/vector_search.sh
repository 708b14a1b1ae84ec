#!/usr/bin/env bash
# The store's vector search on 10,000 embedding-like vectors (apply_bench's
# operation 6), one thread, as the README gives it: seeded once into a kept
# store, then each figure on a fresh copy of that store opened anew, on a
# store just opened (the first 1,000 searches) and on one in use (1,000
# searches after 2,000 others).
#
#   bash bench/vector_search.sh [ROUNDS]   (needs build/bench_apply_bench)
set -euo pipefail
ROUNDS=${1:-3}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BENCH="${QLR_BENCH_BIN:-$ROOT/build/bench_apply_bench}"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

rate() { grep -o 'items_per_second=[0-9.]*k\?/s' | sed 's/items_per_second=//'; }

# Seeding writes 10,000 nodes and 20,000 embeddings (a few minutes).
QLR_BENCH_STORE="$WORK/seed" "$BENCH" --benchmark_filter='BM_StoreOperations/6/' >/dev/null
for round in $(seq 1 "$ROUNDS"); do
  for warmup in 0 2000; do
    rm -rf "$WORK/run" && cp -a "$WORK/seed" "$WORK/run"
    got=$(QLR_BENCH_WARMUP=$warmup QLR_BENCH_STORE="$WORK/run" "$BENCH" \
      --benchmark_filter='BM_StoreOperations/6/' 2>/dev/null | rate)
    echo "round $round, after $warmup searches: $got"
  done
done
