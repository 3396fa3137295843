#!/usr/bin/env bash
# Builds the benchmark (Release) and runs it: Morvane beside netCDF's C calls
# doing the same work, interleaved, with medians and ratios.
#   scripts/bench.sh                 the full run, 64-bit (a few minutes)
#   scripts/bench.sh --quick         the quick mode that CI runs as a test
#   MORVANE_BENCH_WIDTH=32 scripts/bench.sh    the same with Morvane32
# Other arguments go to morvane_bench: --reps N, --only GROUP,..., --dir DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
width=${MORVANE_BENCH_WIDTH:-64}
jobs=${MORVANE_JOBS:-4}
if [ "$width" = 32 ]; then
  dir=build32-bench; extra=(--toolchain cmake/i386-linux-gnu.cmake)
else
  dir=build-bench; extra=()
fi
cmake -S . -B "$dir" "${extra[@]}" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build "$dir" --target morvane_bench -j "$jobs"
exec "$dir/bench/morvane_bench" "$@"
