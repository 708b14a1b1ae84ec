#!/usr/bin/env bash
# What a clean build costs: configure + build of everything (tests included)
# from an empty folder with the compiler cache off, then the ten slowest
# units, the largest binaries and the CPU-seconds per thousand lines of
# source. Usage: scripts/build-cost.sh [build-folder] (default: a temporary
# folder, removed afterwards); QLR_JOBS sets the parallelism (default: all
# cores); extra CMake options go in QLR_COST_CMAKE_ARGS.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${QLR_JOBS:-$(nproc)}"
if [ $# -ge 1 ]; then
  build="$1"; keep=1
else
  build="$(mktemp -d "${TMPDIR:-/tmp}/qlr-cost.XXXXXX")"; keep=0
fi
[ -e "$build/CMakeCache.txt" ] && { echo "not an empty build folder: $build" >&2; exit 1; }
times="$(mktemp)"
trap 'rm -f "$times"; [ "$keep" = 1 ] || rm -rf "$build"' EXIT

export CCACHE_DISABLE=1
# shellcheck disable=SC2086
/usr/bin/time -f "%e %U %S" -o "$times" bash -c \
  "cmake -S '$root' -B '$build' -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${QLR_COST_CMAKE_ARGS:-} >/dev/null \
   && cmake --build '$build' -j '$jobs' >/dev/null"
read -r wall user sys <"$times"
lines=$(cd "$root" && git ls-files -co --exclude-standard -- '*.cpp' '*.h' '*.def' | xargs cat | wc -l)
awk -v w="$wall" -v u="$user" -v s="$sys" -v j="$jobs" -v l="$lines" 'BEGIN {
  cpu = u + s
  printf "clean build at -j%d: %.0f s wall, %.0f s user + %.0f s system = %.1f CPU-minutes\n", j, w, u, s, cpu / 60
  printf "source: %d lines (.cpp, .h, .def), %.1f CPU-seconds per thousand lines\n", l, cpu / (l / 1000)
}'
echo
echo "ten slowest units (wall seconds in this build):"
awk 'NR > 1 && $4 ~ /\.o$/ { printf "%8.1f  %s\n", ($2 - $1) / 1000, $4 }' "$build/.ninja_log" | sort -rn | head -10
echo
echo "largest binaries:"
find "$build" -maxdepth 1 -type f -perm -u+x -printf '%s %f\n' | sort -rn | head -10 |
  awk '{ printf "%8.1f MiB  %s\n", $1 / 1048576, $2 }'
