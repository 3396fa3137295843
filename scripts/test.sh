#!/usr/bin/env bash
# Installs what is missing, builds both widths and runs every test in each.
#   scripts/test.sh            both widths
#   MORVANE_JOBS=N             parallel build and test jobs (default: cores)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=${MORVANE_JOBS:-$(nproc)}
status=0
for width in 64 32; do
  if [ "$width" = 32 ]; then
    dir=build32; extra=(--toolchain cmake/i386-linux-gnu.cmake)
  else
    dir=build; extra=()
  fi
  echo "== Morvane${width}: configure and build (${dir})"
  cmake -S . -B "$dir" "${extra[@]}" -DBUILD_TESTING=ON >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== Morvane${width}: tests"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure || status=1
done
exit $status
