#!/usr/bin/env bash
# Runs the randomized test of settling for longer than CI does: the
# installs cut (killed, by power, or with the stick pulled out), the
# tampering and the files other programs leave before and after the cut
# of tests/app/e2e_settling_random_test.cpp on the scratch disk and, where
# the machine mounts one, on an exFAT stick.
#   scripts/settle-random.sh [seed] [seconds per medium]
# Every failing case is printed with its seed and draws; replay one with
#   QLR_SETTLE_CASE=<case seed> build/test_app --gtest_filter=<its test>
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${QLR_BUILD_DIR:-$here/build}"
export QLR_SETTLE_SEED="${1:-$(date +%s)}"
export QLR_SETTLE_SECONDS="${2:-600}"
echo "seed $QLR_SETTLE_SEED, $QLR_SETTLE_SECONDS s per medium"
status=0
for test in EndToEnd.SettlingHoldsUnderRandomCutsAndTampering \
            Media.SettlingHoldsUnderRandomCutsAndTamperingOnAnExfatStick; do
  "$build/test_app" --gtest_filter="$test" || status=1
done
exit "$status"
