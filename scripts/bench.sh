#!/usr/bin/env bash
# Builds the benchmark (Release: presets bench, bench-i386) and runs it:
# Morvane beside netCDF's C calls doing the same work, interleaved, with
# medians and ratios.
#   scripts/bench.sh                 the full run, 64-bit (a few minutes)
#   scripts/bench.sh --quick         the quick mode that CI runs as a test
#   MORVANE_BENCH_WIDTH=32 scripts/bench.sh    the same with Morvane32
# Other arguments go to morvane_bench: --reps N, --only GROUP,..., --dir DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
width=${MORVANE_BENCH_WIDTH:-64}
jobs=${MORVANE_JOBS:-4}
if [ "$width" = 32 ]; then preset=bench-i386; dir=build32-bench; else preset=bench; dir=build-bench; fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target morvane_bench -j "$jobs"
exec "$dir/bench/morvane_bench" "$@"
