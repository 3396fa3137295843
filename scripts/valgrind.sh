#!/usr/bin/env bash
# Runs the test binaries of the plain builds (build, build32) under valgrind
# memcheck in both widths: the GoogleTest suite, split into one shard per job,
# and the fuzz replay of fuzz/corpus and fuzz/regressions. Any memory error
# and any definite or indirect leak fails (possible and reachable blocks are
# listed in the logs only). Nothing is suppressed. Child processes (nccopy,
# ncgen, the shell) are not traced.
#   scripts/valgrind.sh [64] [32]   widths (default both)
#   MORVANE_JOBS=N                  parallel shards (default: cores)
#   MORVANE_BUILD_SUFFIX=S          use buildS and build32S instead
# Tests named *Heavy* or *Endurance* are left out: they repeat whole
# operations hundreds of times (disk fills, random kills, long loops) and run
# under the sanitizers instead. Logs: DIR/valgrind/*.log.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=${MORVANE_JOBS:-$(nproc)}
widths=("$@")
[ ${#widths[@]} -gt 0 ] || widths=(64 32)
filter='-*Heavy*:*Endurance*'
# nouserintercepts: a test binary that replaces operator new and delete
# keeps its own pair (valgrind would otherwise take over only the new).
vg=(valgrind --tool=memcheck --error-exitcode=1 --leak-check=full
    --soname-synonyms=somalloc=nouserintercepts
    --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect
    --track-origins=yes --num-callers=40 --trace-children=no)

status=0
passed=0
failed=0
for width in "${widths[@]}"; do
  if [ "$width" = 32 ]; then
    dir=build32${MORVANE_BUILD_SUFFIX:-}; extra=(--toolchain cmake/i386-linux-gnu.cmake)
  else
    dir=build${MORVANE_BUILD_SUFFIX:-}; extra=()
  fi
  echo "== Morvane${width} (valgrind memcheck): build (${dir})"
  cmake -S . -B "$dir" "${extra[@]}" -DBUILD_TESTING=ON >/dev/null
  cmake --build "$dir" -j "$jobs" --target morvane_tests morvane_fuzz_replay
  logs="$dir/valgrind"
  rm -rf "$logs"; mkdir -p "$logs"
  echo "== Morvane${width} (valgrind memcheck): tests in $jobs shard(s), filter $filter"
  pids=()
  for ((i = 0; i < jobs; i++)); do
    GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$i \
      "${vg[@]}" --log-file="$logs/tests-$i.log" "$dir/tests/morvane_tests" \
      --gtest_filter="$filter" --gtest_brief=1 > "$logs/tests-$i.out" 2>&1 &
    pids+=($!)
  done
  "${vg[@]}" --log-file="$logs/replay.log" "$dir/fuzz/morvane_fuzz_replay" \
    fuzz/corpus fuzz/regressions > "$logs/replay.out" 2>&1 &
  pids+=($!)
  names=()
  for ((i = 0; i < jobs; i++)); do names+=("tests-$i"); done
  names+=(replay)
  for k in "${!pids[@]}"; do
    name=${names[$k]}
    if wait "${pids[$k]}"; then
      echo "  $name: ok ($(grep -hoE 'ERROR SUMMARY: [0-9]+ errors' "$logs/$name.log"))"
    else
      status=1
      failed=$((failed + 1))
      echo "  $name: FAILED"
      cat "$logs/$name.out"
      grep -vE '^==[0-9]+== *$' "$logs/$name.log" | tail -80
    fi
  done
  n=$(cat "$logs"/tests-*.out | sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\.$/\1/p' | awk '{s += $1} END {print s + 0}')
  r=$(sed -nE 's/^([0-9]+) passed, 0 failed$/\1/p' "$logs/replay.out")
  passed=$((passed + ${n:-0} + ${r:-0}))
done
# Runs that failed (a test, or a memcheck error or leak) count once each.
echo "valgrind: $passed passed, $failed failed"
exit $status
