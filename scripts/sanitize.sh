#!/usr/bin/env bash
# Builds both widths with AddressSanitizer and UndefinedBehaviorSanitizer
# (MORVANE_SANITIZE=ON; LeakSanitizer is on in both, gcc 12 supports it on
# i386 too) and runs the whole ctest suite in each: build-asan, build32-asan.
# Any sanitizer report fails its test. Nothing is suppressed.
#   scripts/sanitize.sh [64] [32]   widths (default both)
#   MORVANE_JOBS=N                  parallel build and test jobs (default: cores)
# The timing benchmark (bench.quick) is left out: its ratios mean nothing
# under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=${MORVANE_JOBS:-$(nproc)}
widths=("$@")
[ ${#widths[@]} -gt 0 ] || widths=(64 32)

# halt_on_error: the first report ends the test; detect_leaks: LSan at exit.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for width in "${widths[@]}"; do
  if [ "$width" = 32 ]; then
    dir=build32-asan; extra=(--toolchain cmake/i386-linux-gnu.cmake)
  else
    dir=build-asan; extra=()
  fi
  echo "== Morvane${width} (ASan + UBSan + LSan): configure and build (${dir})"
  cmake -S . -B "$dir" "${extra[@]}" -DBUILD_TESTING=ON -DMORVANE_SANITIZE=ON \
        -DMORVANE_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== Morvane${width} (ASan + UBSan + LSan): tests"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure -E '^bench\.' || status=1
done
exit $status
