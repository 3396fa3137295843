#!/usr/bin/env bash
# Builds the library, its tests and tools with ThreadSanitizer (preset tsan,
# build-tsan; MORVANE_TSAN=ON) and runs the ctest suite under it. 64-bit
# only: gcc 12 has no ThreadSanitizer for i386. netCDF and HDF5 are the
# system's, uninstrumented: every netCDF call of the library holds
# Morvane::NetcdfLock(), which ThreadSanitizer sees. Any report fails its
# test (halt_on_error); tests/tsan.supp may suppress only reports inside
# netCDF or HDF5, each with its reason.
#   MORVANE_JOBS=N    parallel build and test jobs (default: cores)
# The test preset leaves out what sanitize.sh leaves out (the timing
# benchmark, the tests of the build itself, the corpus-wide copy
# comparison), which the plain trees run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=${MORVANE_JOBS:-$(nproc)}
echo "== Morvane64 (ThreadSanitizer): configure and build (preset tsan)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
echo "== Morvane64 (ThreadSanitizer): tests"
ctest --preset tsan -j "$jobs"
