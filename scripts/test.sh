#!/usr/bin/env bash
# Installs what is missing, builds both widths and runs every test in each.
#   scripts/test.sh                 both widths (presets default and i386:
#                                   build/, build32/)
#   scripts/test.sh clang           another test preset (CMakePresets.json)
#   MORVANE_JOBS=N                  parallel build and test jobs (default: cores)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=${MORVANE_JOBS:-$(nproc)}
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default i386)
status=0
for preset in "${presets[@]}"; do
  echo "== ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== ${preset}: tests"
  ctest --preset "$preset" -j "$jobs" || status=1
done
exit $status
