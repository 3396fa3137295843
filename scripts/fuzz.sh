#!/usr/bin/env bash
# Fuzzes the read path: builds the libFuzzer target (the library's sources
# and the walk of fuzz/Walk.cpp, clang 14, ASan + UBSan) and the netCDF-only
# reference harness, fuzzes for a given time from the seed corpus, then
# triages every crash, leak, timeout and OOM by replaying it in the reference
# harness: what the reference shows on its own is netCDF's or HDF5's
# (upstream); the rest is the library's.
#   scripts/fuzz.sh [SECONDS [JOBS]]   fuzz (default 60 s, 1 job), then triage
#   scripts/fuzz.sh --build            build the two targets only
#   scripts/fuzz.sh --triage FILE...   triage given inputs only
#   MORVANE_FUZZ_WIDTH=32              the i386 build (build32-fuzz/)
# Exit status 1 when an input crashes the library but not the reference.
set -euo pipefail
cd "$(dirname "$0")/.."

width=${MORVANE_FUZZ_WIDTH:-64}
if [ "$width" = 32 ]; then
  out=build32-fuzz; m=-m32; netcdf=/usr/lib/i386-linux-gnu/libnetcdf.so.19
else
  out=build-fuzz; m=-m64; netcdf=/usr/lib/x86_64-linux-gnu/libnetcdf.so
fi
cxx=${CXX_FUZZ:-clang++-14}
# shellcheck disable=SC2054  # the commas belong to -fsanitize=
flags=("$m" -std=c++20 -g -O1 -fno-omit-frame-pointer -D_FILE_OFFSET_BITS=64
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:fast_unwind_on_malloc=0:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

build() {
  mkdir -p "$out"
  if [ ! -x "$out/morvane_fuzz" ] || [ -n "$(find include src fuzz -newer "$out/morvane_fuzz" -name '*.[ch]*' | head -1)" ]; then
    echo "== $out/morvane_fuzz"
    "$cxx" "${flags[@]}" -Iinclude -Isrc src/*.cpp fuzz/Walk.cpp fuzz/Input.cpp fuzz/fuzz_target.cpp \
      "$netcdf" -o "$out/morvane_fuzz"
  fi
  if [ ! -x "$out/reference_fuzz" ] || [ fuzz/reference_target.cpp -nt "$out/reference_fuzz" ] ||
     [ fuzz/Input.cpp -nt "$out/reference_fuzz" ] || [ fuzz/Walk.h -nt "$out/reference_fuzz" ]; then
    echo "== $out/reference_fuzz"
    "$cxx" "${flags[@]}" fuzz/Input.cpp fuzz/reference_target.cpp "$netcdf" -o "$out/reference_fuzz"
  fi
}

# The kind of failure in a replay log: the sanitizer's error type, "leak",
# "timeout" or "oom".
failure_kind() {
  if grep -q 'ERROR: LeakSanitizer' "$1"; then echo leak
  elif grep -q 'ERROR: libFuzzer: timeout' "$1"; then echo timeout
  elif grep -q 'ERROR: libFuzzer: out-of-memory' "$1"; then echo oom
  elif grep -q 'runtime error:' "$1"; then echo undefined-behavior
  else k=$(grep -m1 -oE 'ERROR: AddressSanitizer: [A-Za-z-]+' "$1" | awk '{print $3}'); echo "${k:-crash}"
  fi
}

# One line for one input: origin, kind, file, signature. Origin "upstream"
# when the reference harness fails on it alone with the same kind of failure.
triage_one() {
  local f=$1 kind sig lib_log ref_log
  lib_log=$(mktemp) ref_log=$(mktemp)
  if "$out/morvane_fuzz" -timeout=20 "$f" > "$lib_log" 2>&1; then
    echo "passes-now - $f"
  else
    kind=$(failure_kind "$lib_log")
    sig=$(grep -m1 -E '^SUMMARY:|ERROR: libFuzzer' "$lib_log" | sed -E 's/0x[0-9a-f]+//g; s/\(BuildId: [0-9a-f]+\)//g; s/==[0-9]+==//' || true)
    if "$out/reference_fuzz" -timeout=20 "$f" > "$ref_log" 2>&1 ||
       [ "$(failure_kind "$ref_log")" != "$kind" ]; then
      cp "$lib_log" "$f.log"
      echo "LIBRARY $kind $f $sig"
    else
      echo "upstream $kind $f $sig"
    fi
  fi
  rm -f "$lib_log" "$ref_log"
}

triage() {
  export out
  export -f triage_one failure_kind
  # shellcheck disable=SC2016  # $1 is the inner shell's
  printf '%s\0' "$@" | xargs -0 -n1 -P "${jobs:-$(nproc)}" bash -c 'triage_one "$1"' _ | sort > "$out/triage.txt"
  cat "$out/triage.txt"
  local lib up
  lib=$(grep -c '^LIBRARY' "$out/triage.txt" || true)
  up=$(grep -c '^upstream' "$out/triage.txt" || true)
  echo "by kind:"; awk '$1 != "passes-now" {print "  " $1, $2}' "$out/triage.txt" | sort | uniq -c
  echo "triage: $# inputs, $lib library, $up upstream (netCDF/HDF5 alone)" | tee -a "$out/triage.txt"
  [ "$lib" -eq 0 ]
}

case ${1:-} in
  --build) build; exit 0 ;;
  --triage) shift; build; triage "$@"; exit $? ;;
esac

seconds=${1:-60}
jobs=${2:-1}
export jobs
build
run="$out/run"
rm -rf "$run/artifacts"
mkdir -p "$run/corpus" "$run/artifacts"
echo "== fuzzing ${seconds}s with $jobs job(s), corpus $run/corpus (seeds fuzz/corpus)"
(cd "$run" && ../morvane_fuzz -fork="$jobs" -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
   -timeout=10 -rss_limit_mb=2048 -max_len=65536 -max_total_time="$seconds" \
   -artifact_prefix=artifacts/ corpus ../../fuzz/corpus) > "$run/fuzz.log" 2>&1 || true
grep -E '^#[0-9]+' "$run/fuzz.log" | tail -1 || true
mapfile -t found < <(find "$run/artifacts" -type f ! -name '*.log' | sort)
echo "== triage of ${#found[@]} artifact(s)"
if [ ${#found[@]} -eq 0 ]; then echo "triage: 0 inputs"; exit 0; fi
triage "${found[@]}"
