#!/usr/bin/env bash
# Builds the benchmark (Release: presets bench, bench-i386) and runs it:
# Morvane beside netCDF's C calls doing the same work, interleaved, with
# medians and ratios.
#   scripts/bench.sh                 the full run, 64-bit (a few minutes)
#   scripts/bench.sh --quick         the quick mode that CI runs as a test
#   MORVANE_BENCH_WIDTH=32 scripts/bench.sh    the same with Morvane32
# Other arguments go to morvane_bench: --reps N, --only GROUP,..., --dir DIR.
# Then bench/recompress.cpp: write + Close(true) with nccopy and with
# morvane-nccopy on 1, 2, 4 and all cores (64 MiB and 1 GiB; about 20
# minutes; --quick: 64 MiB only).
#   scripts/bench.sh --recompress [--quick] [--reps N]   that one alone
#   scripts/bench.sh --recompress --rows   the utilities alone at 8 threads
#     beside zlib alone on the same chunks, with peak RSS (pin it: taskset)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
width=${MORVANE_BENCH_WIDTH:-64}
jobs=${MORVANE_JOBS:-4}
if [ "$width" = 32 ]; then preset=bench-i386; dir=build32-bench; else preset=bench; dir=build-bench; fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target morvane_bench morvane_bench_recompress -j "$jobs"
if [ "${1:-}" = --recompress ]; then
  shift
  exec "$dir/bench/morvane_bench_recompress" "$@"
fi
status=0
"$dir/bench/morvane_bench" "$@" || status=1
quick=()
for a in "$@"; do [ "$a" = --quick ] && quick=(--quick); done
"$dir/bench/morvane_bench_recompress" "${quick[@]}" || status=1
exit $status
