#!/usr/bin/env bash
# The parallel benchmark, side by side in one run: a float field (smooth
# with noise; default 16384 x 16384, 1 GiB) written plain and deflated
# (levels 1 and 5, collective, chunks of 2048 rows: one per process at 8
# processes) by serial Morvane and by the parallel flavor on 1, 2, 4 and 8
# processes, then read whole by 4 processes; then zlib alone deflating the
# same rows in pieces of a chunk at both levels, no file (z1, z5: what the
# deflated writes cannot beat on this machine). Prints one table row a case
# (median of the repetitions, seconds, and the speed-up over serial) and
# the machine's load.
#   scripts/bench-mpi.sh [--rows R] [--cols C] [--reps N] [--dir DIR] [--ranks "1 2 4 8"]
#                        [--modes "plain d1 d5 read z1 z5"]
set -euo pipefail
cd "$(dirname "$0")/.."
rows=16384 cols=16384 reps=3 dir=${TMPDIR:-/tmp} ranks="1 2 4 8" modes="plain d1 d5 read z1 z5"
while [ $# -gt 0 ]; do
  case $1 in
    --rows) rows=$2 ;; --cols) cols=$2 ;; --reps) reps=$2 ;; --dir) dir=$2 ;; --ranks) ranks=$2 ;;
    --modes) modes=$2 ;;
    *) echo "bench-mpi: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
bash scripts/install-deps.sh >/dev/null
cmake --preset bench >/dev/null
cmake --build --preset bench --target morvane_bench_parallel morvane_bench_parallel_serial \
  -j "${MORVANE_JOBS:-4}" >/dev/null
bin=build-bench/bench
file=$(mktemp "$dir/bench-parallel-XXXXXX.nc")
trap 'rm -f "$file"' EXIT
chunk=$((rows / 8))
args=(--rows "$rows" --cols "$cols" --chunk-rows "$chunk" --path "$file")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
median() { sort -n | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
run() {  # run RANKS MODE: the median seconds of REPS runs (RANKS 0: serial)
  local n=$1 mode=$2 i
  for ((i = 0; i < reps; i++)); do
    if [ "$n" = 0 ]; then
      "$bin/morvane_bench_parallel_serial" "${args[@]}" --mode "$mode"
    else
      mpirun --allow-run-as-root --oversubscribe -np "$n" "$bin/morvane_bench_parallel" \
        "${args[@]}" --mode "$mode"
    fi | awk '/^seconds/ {print $2}'
  done | median
}
echo "field ${rows} x ${cols} floats ($((rows * cols * 4 / 1048576)) MiB), chunks of $chunk rows," \
     "$reps repetitions, file in $dir; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| case | serial s |'; for n in $ranks; do printf ' %s proc. s (x) |' "$n"; done; echo
has() { [[ " $modes " == *" $1 "* ]]; }
row() {  # row MODE LABEL: serial, then every count of processes
  local serial t n
  serial=$(run 0 "$1")
  printf '| %s | %.2f |' "$2" "$serial"
  for n in $ranks; do
    t=$(run "$n" "$1")
    printf ' %.2f (x%s) |' "$t" "$(ratio "$serial" "$t")"
  done
  echo
}
for mode in plain d1 d5; do
  if has "$mode"; then row "$mode" "write $mode"; fi
done
if has read; then  # the file the last write left (d5 in a full run)
  serial=$(run 0 read)
  t=$(run 4 read)
  printf '| read whole (d5 file) | %.2f | 4 proc.: %.2f (x%s) |\n' "$serial" "$t" "$(ratio "$serial" "$t")"
fi
for mode in z1 z5; do
  if has "$mode"; then row "$mode" "zlib alone, level ${mode#z} (no file)"; fi
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores"
