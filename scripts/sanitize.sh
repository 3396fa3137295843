#!/usr/bin/env bash
# Builds both widths with AddressSanitizer and UndefinedBehaviorSanitizer
# (MORVANE_SANITIZE=ON; LeakSanitizer is on in both, gcc 12 supports it on
# i386 too) and runs the whole ctest suite in each: presets asan and
# asan-i386 (build-asan, build32-asan). Any sanitizer report fails its test.
# Nothing is suppressed.
#   scripts/sanitize.sh [64] [32]   widths (default both)
#   MORVANE_JOBS=N                  parallel build and test jobs (default: cores)
# The test presets set ASAN_OPTIONS/UBSAN_OPTIONS (halt on the first report,
# LSan at exit) and leave out the timing benchmark (bench.quick: its ratios
# mean nothing under the sanitizers), the tests of the build itself
# (package.*, subproject.*) and the comparison of morvane-nccopy with nccopy
# over the whole corpus (nccopy.Corpus/*: 216 copies, the same code paths as
# the generated cases, which run here), all of which the plain trees run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=${MORVANE_JOBS:-$(nproc)}
widths=("$@")
[ ${#widths[@]} -gt 0 ] || widths=(64 32)
status=0
for width in "${widths[@]}"; do
  if [ "$width" = 32 ]; then preset=asan-i386; else preset=asan; fi
  echo "== Morvane${width} (ASan + UBSan + LSan): configure and build (preset ${preset})"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== Morvane${width} (ASan + UBSan + LSan): tests"
  ctest --preset "$preset" -j "$jobs" || status=1
done
exit $status
