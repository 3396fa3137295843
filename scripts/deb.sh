#!/usr/bin/env bash
# Installs the Debian packages of both widths for real (apt, as root or with
# sudo, no questions asked), builds and runs a consumer of each width against
# /usr (find_package with Morvane::Morvane, and pkg-config), then purges the
# packages. The packages are those the package.deb test made in
# build/tests/package-work and build32/tests/package-work (the test runs
# first where they are missing).
# Whatever happens, the packages are purged on exit; leftovers of an earlier
# run that was killed are purged before anything is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
packages=(morvane-tools libmorvane64-dev libmorvane32-dev libmorvanempi64-dev libmorvane-dev-common
          libmorvane64-1 libmorvane32-1 libmorvanempi64-1)
work=$(mktemp -d)

purge() {
  local p state present=()
  for p in "${packages[@]}"; do
    state=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    if [ -n "$state" ] && [ "$state" != not-installed ]; then present+=("$p"); fi
  done
  if [ ${#present[@]} -gt 0 ]; then
    echo "== purging ${present[*]}" || true
    $SUDO dpkg --purge --force-depends "${present[@]}" </dev/null >/dev/null
  fi
}
# shellcheck disable=SC2317  # run by the trap
cleanup() {
  trap '' PIPE  # a closed output must not stop the purge
  purge || true
  rm -rf "$work"
}
trap cleanup EXIT
purge

debs=()
for dir in build build32; do
  out=$dir/tests/package-work/build/packages
  if ! compgen -G "$out/*.deb" >/dev/null; then
    echo "== $dir: making the packages (ctest -R package.deb)"
    ctest --test-dir "$dir" -R '^package\.deb$' --output-on-failure
  fi
  for f in "$out"/*.deb; do
    # One common package is enough: both trees make the same.
    case $(basename "$f") in libmorvane-dev-common_*) [ "$dir" = build ] || continue ;; esac
    debs+=("$(realpath "$f")")
  done
done
echo "== installing ${#debs[@]} packages"
$SUDO apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=300 "${debs[@]}" \
  </dev/null >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }

status=0
passed=0
check() {  # check NAME COMMAND...: the consumer's output must say so
  local name=$1; shift
  local out
  if out=$("$@" 2>&1) && grep -q "consumer ok $width 9" <<<"$out"; then
    passed=$((passed + 1)); echo "  $name: $out"
  else
    status=1; echo "  $name: FAILED"; echo "$out"
  fi
}
for width in 64 32; do
  echo "== Morvane${width} from /usr"
  if [ "$width" = 32 ]; then
    # The toolchain file that libmorvane32-dev installs.
    toolchain=(--toolchain /usr/lib/cmake/Morvane/i386-linux-gnu.cmake); m=-m32
    pcpath=/usr/lib/i386-linux-gnu/pkgconfig
  else
    toolchain=(); m=-m64; pcpath=
  fi
  b=$work/cmake$width
  check "find_package" sh -c "cmake -S tests/consumer -B '$b' ${toolchain[*]} >/dev/null &&
    cmake --build '$b' >/dev/null && '$b/consumer' '$work/c$width.nc'"
  # No rpath needed: ldconfig knows the multiarch directories.
  check "pkg-config" sh -c "PKG_CONFIG_PATH=$pcpath; export PKG_CONFIG_PATH;
    c++ $m -std=c++20 tests/consumer/main.cpp -o '$work/pc$width' \$(pkg-config --cflags --libs morvane$width) &&
    '$work/pc$width' '$work/p$width.nc'"
done

# The parallel flavor (packages of the 64-bit tree, where it was built): an
# MPI program through find_package(Morvane COMPONENTS Mpi), on 4 processes.
# The copy utility from its own package.
expected=$((5))
if out=$(dpkg -S /usr/bin/morvane-nccopy 2>&1 &&
          /usr/bin/morvane-nccopy -d1 "$work/c64.nc" "$work/tools.nc" 2>&1 &&
          ncdump -hs "$work/tools.nc" 2>&1) &&
   grep -q '^morvane-tools: /usr/bin/morvane-nccopy$' <<<"$out" &&
   grep -q '_DeflateLevel = 1' <<<"$out"; then
  passed=$((passed + 1)); echo "  morvane-tools: /usr/bin/morvane-nccopy"
else
  status=1; echo "  morvane-tools: FAILED"; echo "$out"
fi

if compgen -G "build/tests/package-work/build/packages/libmorvanempi64-1_*.deb" >/dev/null; then
  expected=$((expected + 1))
  echo "== MorvaneMpi64 from /usr"
  b=$work/cmake-mpi
  if out=$(sh -c "cmake -S tests/consumer-mpi -B '$b' >/dev/null && cmake --build '$b' >/dev/null &&
      mpirun --allow-run-as-root --oversubscribe -np 4 '$b/consumer' '$work/mpi.nc'" 2>&1) &&
     grep -q "mpi consumer ok 4" <<<"$out"; then
    passed=$((passed + 1)); echo "  find_package COMPONENTS Mpi: $out"
  else
    status=1; echo "  find_package COMPONENTS Mpi: FAILED"; echo "$out"
  fi
fi

purge
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qv not-installed; then
    echo "  $p is still installed"; status=1
  fi
done
if [ -e /usr/lib/cmake/Morvane ] || [ -e /usr/include/Morvane ]; then
  echo "  files left under /usr after the purge"; status=1
fi
echo "deb: $passed passed, $((expected - passed)) failed"
exit $status
