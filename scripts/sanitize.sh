#!/usr/bin/env bash
# Builds the sanitizer variants in folders of their own and runs the tests in
# each: AddressSanitizer with UndefinedBehaviorSanitizer over the whole suite
# (build-asan/), ThreadSanitizer over the binaries whose code runs threads
# (build-tsan/). Every report halts its process, so its test fails; the
# reports of AddressSanitizer and ThreadSanitizer are also kept in the
# variant's reports/ folder. The script fails on any failed test or report.
#
#   scripts/sanitize.sh [asan] [tsan]      (both when none is named)
#
# QLR_JOBS caps the parallelism of builds and tests (default 4: the machine is
# shared); QLR_ASAN_DIR and QLR_TSAN_DIR move the build folders. Not part of
# .ci/run: the sanitizer builds take far longer than the normal one.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${QLR_JOBS:-4}"
asan_dir="${QLR_ASAN_DIR:-$root/build-asan}"
tsan_dir="${QLR_TSAN_DIR:-$root/build-tsan}"
variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(asan tsan)

# The binaries that run threads of their own or share state between them:
# the tool's own tests (apply, verify and export with their worker threads),
# the planner's, and every other binary whose tests start threads. Under ThreadSanitizer the tests that build
# large inputs take a tenth of them (QLR_TEST_SMALL): the planner's chain of
# 120,000 comparisons overflows the parser's stack with the sanitizer's
# larger frames. One process of the planner's tests still peaks near 7 GB,
# so they run in two parts at most, within a 24 GB machine.
tsan_tests=(test_platform test_kv test_engine_kvs test_engine_exe test_engine_idx_ft test_engine_idx_vec
  test_engine_idx_build test_engine_doc test_engine_client test_store test_engine_planner test_app
  test_engine_dbs test_engine_idx_tree test_archive test_engine_fnc test_engine_cnf test_engine_sql test_ports)

# RocksDB's commit validation locks a mutex per key bucket a transaction
# wrote, all at once: past the 64 held locks that the lock-order detector can
# follow, the sanitizer stops the process. These binaries commit such
# transactions, so they run with data races detected but lock order not.
tsan_no_lock_order=(test_engine_kvs test_engine_idx_build)

# Binaries run in fewer parts at once, for their memory.
tsan_two_parts=(test_engine_planner)

# Cases left out under ThreadSanitizer, binary:case. Its shadow call stack
# holds about 65,000 frames a thread: a recursion deeper than that breaks
# the sanitizer's own state (a CHECK failure in its allocator, or a spin on
# its allocator's lock), whatever the code. This case frees a value nested
# 100,000 deep by recursion on a fresh 64 MiB stack.
tsan_skipped=(test_engine_sql:ValueDrop.NestingDeeperThanTheStackIsFreedOnASmallStack)

failed=0

# Reports of one variant, printed; non-zero when there is any.
check_reports() {
  local dir="$1" name="$2"
  local reports
  reports=$(find "$dir/reports" -type f 2>/dev/null | sort)
  if [ -n "$reports" ]; then
    echo "$name: $(echo "$reports" | wc -l) sanitizer report(s):"
    for r in $reports; do
      echo "--- $r"
      head -n 60 "$r"
    done
    return 1
  fi
  echo "$name: no sanitizer report"
}

fresh_dirs() {
  rm -rf "$1/test-tmp" "$1/reports"
  mkdir -p "$1/test-tmp" "$1/reports"
}

run_asan() {
  local dir="$asan_dir" start=$SECONDS
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLR_BUILD_FUZZ=ON >/dev/null
  cmake --build "$dir" -j "$jobs"
  fresh_dirs "$dir"
  local status=0
  (
    cd "$dir"
    export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$dir/reports/asan"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$dir/reports/ubsan"
    ctest --output-on-failure -j "$jobs"
  ) || status=1
  check_reports "$dir" asan || status=1
  echo "asan: $((SECONDS - start)) s"
  return $status
}

run_tsan() {
  local dir="$tsan_dir" start=$SECONDS
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLR_BUILD_TSAN=ON >/dev/null
  cmake --build "$dir" -j "$jobs" --target "${tsan_tests[@]}"
  fresh_dirs "$dir"
  local status=0
  local options="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan-suppressions.txt"
  options+=":log_path=$dir/reports/tsan"
  export QLR_TEST_TMP="$dir/test-tmp"
  export QLR_TEST_SMALL=1
  # Each binary in $jobs parts at once, the cases dealt out by name (gtest's
  # own sharding would pass its variables on to the child processes that
  # some tests start from their own binary).
  local shards=$jobs passed=0 total=0 skipped=0
  for t in "${tsan_tests[@]}"; do
    local logs="$dir/test-logs/$t" t_options="$options" parts=$shards
    [[ " ${tsan_no_lock_order[*]} " == *" $t "* ]] && t_options+=":detect_deadlocks=0"
    [[ " ${tsan_two_parts[*]} " == *" $t "* ]] && [ "$parts" -gt 2 ] && parts=2
    rm -rf "$logs" && mkdir -p "$logs"
    local skip=""
    for c in "${tsan_skipped[@]}"; do [[ "$c" == "$t:"* ]] && skip+=" ${c#*:}"; done
    (cd "$dir" && "./$t" --gtest_list_tests) | awk -v parts="$parts" -v out="$logs" -v skip="$skip" '
      BEGIN { n_skip = split(skip, s, " "); for (i = 1; i <= n_skip; i++) skipped[s[i]] = 1 }
      /^[^ ]/ { suite = $1; next }
      { name = suite $1; if (name in skipped) next; file = out "/" (n++ % parts) ".filter"
        printf "%s%s", (seen[file]++ ? ":" : ""), name > file }'
    if ! (cd "$dir" && ls "$logs"/*.filter | TSAN_OPTIONS="$t_options" xargs -P "$jobs" -I{} sh -c \
      "./$t --gtest_brief=1 --gtest_filter=\$(cat {}) > {}.log 2>&1"); then
      echo "tsan: $t failed:"
      grep -h -A3 "^\[  FAILED  \]\|Failure$" "$logs"/*.log | head -n 40 || true
      status=1
    fi
    local n p k halted
    n=$(grep -h "^\[==========\] [0-9]* tests\? from .* ran" "$logs"/*.log | awk '{s += $2} END {print s + 0}')
    p=$(grep -h "^\[  PASSED  \] [0-9]*" "$logs"/*.log | awk '{s += $4} END {print s + 0}')
    k=$(grep -h "^\[  SKIPPED \] [0-9]* test" "$logs"/*.log | awk '{s += $4} END {print s + 0}')
    halted=$(grep -L "^\[==========\] [0-9]* tests\? from .* ran" "$logs"/*.log | wc -l)
    echo "tsan: $t: $p of $n cases passed, $k skipped$([ "$halted" -eq 0 ] || echo ", $halted shard(s) halted before the end")"
    total=$((total + n))
    passed=$((passed + p))
    skipped=$((skipped + k))
  done
  echo "tsan: $passed of $total cases passed, $skipped skipped"
  check_reports "$dir" tsan || status=1
  echo "tsan: $((SECONDS - start)) s"
  return $status
}

for v in "${variants[@]}"; do
  case "$v" in
    asan) run_asan || failed=1 ;;
    tsan) run_tsan || failed=1 ;;
    *) echo "unknown variant: $v (asan or tsan)" >&2; exit 2 ;;
  esac
done
exit $failed
