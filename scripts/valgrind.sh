#!/usr/bin/env bash
# Runs the test binaries of the plain builds (presets default and i386:
# build, build32) under valgrind
# memcheck in both widths: the GoogleTest suite, split into one shard per job,
# the binary of the tests that replace operator new (tests/new_seam), and the
# fuzz replay of fuzz/corpus and fuzz/regressions. Any memory error
# and any definite or indirect leak fails (possible and reachable blocks are
# listed in the logs only). Nothing is suppressed. Child processes (nccopy,
# ncgen, the shell) are not traced.
#   scripts/valgrind.sh [64] [32]   widths (default both)
#   MORVANE_JOBS=N                  parallel shards (default: cores)
#   MORVANE_BUILD_SUFFIX=S          use buildS and build32S instead
# Left out (they run under the sanitizers instead): tests named *Heavy* or
# *Endurance*, which repeat whole operations hundreds of times (disk fills,
# random kills, long loops), and the corpus walk of ref_camrun (642
# variables, over ten minutes under memcheck; the other corpus files take the
# same paths). Logs: DIR/valgrind/*.log.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=${MORVANE_JOBS:-$(nproc)}
widths=("$@")
[ ${#widths[@]} -gt 0 ] || widths=(64 32)
filter='-*Heavy*:*Endurance*:*ref_camrun*'
# nouserintercepts: the test binary that replaces operator new and delete
# (tests/new_seam) keeps its own pair (valgrind would otherwise take over
# only the new, which then cannot be made to fail).
# --alignment=16: glibc's malloc aligns to 16 bytes in both widths and g++
# relies on it (aligned SSE stores into a new std::max_align_t array with
# -msse2 in i386); valgrind's own allocator gives only 8 in 32-bit processes.
# shellcheck disable=SC2054  # the commas belong to the options
vg=(valgrind --tool=memcheck --error-exitcode=1 --alignment=16 --leak-check=full
    --soname-synonyms=somalloc=nouserintercepts
    --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect
    --track-origins=yes --num-callers=40 --trace-children=no)

# One run under memcheck: NAME, then the command. Output in $logs/NAME.out,
# memcheck's report in $logs/NAME.log, the exit status in $logs/NAME.rc.
run_one() {
  local name=$1; shift
  local rc=0
  "${vg[@]}" --log-file="$logs/$name.log" "$@" > "$logs/$name.out" 2>&1 || rc=$?
  echo "$rc" > "$logs/$name.rc"
}

status=0
passed=0
failed=0
for width in "${widths[@]}"; do
  if [ "$width" = 32 ]; then
    dir=build32${MORVANE_BUILD_SUFFIX:-}; preset=i386
  else
    dir=build${MORVANE_BUILD_SUFFIX:-}; preset=default
  fi
  echo "== Morvane${width} (valgrind memcheck): build (${dir}, preset ${preset})"
  cmake --preset "$preset" -B "$dir" >/dev/null
  cmake --build "$dir" -j "$jobs" --target morvane_tests morvane_new_seam_tests morvane_fuzz_replay
  logs="$dir/valgrind"
  rm -rf "$logs"; mkdir -p "$logs"
  # More shards than jobs, taken in turn, so that slow tests even out.
  shards=$((jobs * 4))
  echo "== Morvane${width} (valgrind memcheck): tests in $shards shards on $jobs jobs, filter $filter"
  (
    echo replay
    echo new_seam
    for ((i = 0; i < shards; i++)); do echo "$i"; done
  ) | {
    while read -r job; do
      while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
      if [ "$job" = replay ]; then
        # cut-name-chunked.nc: netCDF's own open of a cut name reads
        # uninitialised stack bytes (the sanitizer runs replay it).
        regressions=()
        for f in fuzz/regressions/*; do
          [ "$(basename "$f")" = cut-name-chunked.nc ] || regressions+=("$f")
        done
        run_one replay "$dir/fuzz/morvane_fuzz_replay" fuzz/corpus "${regressions[@]}" &
      elif [ "$job" = new_seam ]; then
        run_one tests-new_seam "$dir/tests/morvane_new_seam_tests" --gtest_filter="$filter" --gtest_brief=1 &
      else
        GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$job \
          run_one "tests-$job" "$dir/tests/morvane_tests" --gtest_filter="$filter" --gtest_brief=1 &
      fi
    done
    wait
  }
  for rcfile in "$logs"/*.rc; do
    name=$(basename "$rcfile" .rc)
    if [ "$(cat "$rcfile")" = 0 ]; then continue; fi
    status=1
    failed=$((failed + 1))
    echo "  $name: FAILED"
    cat "$logs/$name.out"
    grep -vE '^==[0-9]+== *$' "$logs/$name.log" | tail -80
  done
  n=$(cat "$logs"/tests-*.out | sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\.$/\1/p' | awk '{s += $1} END {print s + 0}')
  r=$(sed -nE 's/^([0-9]+) passed, 0 failed$/\1/p' "$logs/replay.out")
  echo "  Morvane${width}: $n tests and $r replayed inputs ran under memcheck"
  passed=$((passed + ${n:-0} + ${r:-0}))
done
# Runs that failed (a test, or a memcheck error or leak) count once each.
echo "valgrind: $passed passed, $failed failed"
exit $status
