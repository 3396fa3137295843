#!/usr/bin/env bash
# Rebuilds the seed corpus fuzz/corpus/ from tests/data/corpus: every CDL file
# compiled by ncgen as netCDF-4, and where it fits also as classic and 64-bit
# offset files, plus the small binary files as they are. Seeds over 32 KiB are
# left out (they slow every mutation down).
#   fuzz/make-corpus.sh [corpus-dir]
set -euo pipefail
cd "$(dirname "$0")"
src=${1:-../tests/data/corpus}
max=32768
rm -f corpus/*.nc
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
keep() {  # keep FILE NAME: copy when small enough
  if [ -f "$1" ] && [ "$(stat -c %s "$1")" -le "$max" ]; then cp "$1" "corpus/$2"; fi
}
for cdl in "$src"/*.cdl; do
  stem=$(basename "$cdl" .cdl)
  for kind in nc4 classic 64-bit-offset; do
    if ncgen -k "$kind" -o "$tmp/x.nc" "$cdl" 2>/dev/null; then
      case $kind in nc4) suffix=nc4;; classic) suffix=cdf1;; *) suffix=cdf2;; esac
      keep "$tmp/x.nc" "$stem.$suffix.nc"
    fi
    rm -f "$tmp/x.nc"
  done
done
for nc in "$src"/*.nc; do keep "$nc" "$(basename "$nc")"; done
echo "fuzz corpus: $(find corpus -name '*.nc' | wc -l) seeds, $(du -sk corpus | cut -f1) KiB"
