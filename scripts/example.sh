#!/usr/bin/env bash
# Installs what is missing, builds the 64-bit library and runs the example:
# it writes a file, compresses it on close and reads it back.
#   scripts/example.sh [path]      (default: build-example/morvane-example.nc)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset example >/dev/null
cmake --build --preset example -j "${MORVANE_JOBS:-$(nproc)}" --target morvane_example
out=${1:-build-example/morvane-example.nc}
./build-example/examples/morvane_example "$out"
echo
echo "== ncdump -hs $out (the storage after compression)"
ncdump -hs "$out"
