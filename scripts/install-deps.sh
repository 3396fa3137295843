#!/usr/bin/env bash
# Installs every system package that building and testing Morvane need, on
# Debian 12 (amd64 host, i386 as a foreign architecture). Idempotent: a second
# run only checks and changes nothing.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive

packages=(
  build-essential cmake pkg-config g++-multilib
  googletest libgtest-dev
  libnetcdf-dev netcdf-bin libnetcdf19:i386
  libhdf5-dev libhdf5-103-1:i386 zlib1g-dev:amd64 zlib1g-dev:i386
  locales
  valgrind libc6-dbg:i386 strace e2fsprogs util-linux acl attr
  python3-netcdf4
  clang-14 libclang-rt-14-dev
  clang-format-14 clang-tidy-14 shellcheck doxygen
  dpkg-dev file
  libnetcdf-mpi-dev openmpi-bin libopenmpi-dev
)
locales_wanted=(en_US.UTF-8 de_DE.ISO-8859-1)

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  need_update=1
fi
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
elif [ -n "${need_update:-}" ]; then
  $SUDO apt-get update -q
fi

# Locales used by the text-conversion tests (a UTF-8 one and a Latin-1 one).
gen=0
for l in "${locales_wanted[@]}"; do
  norm=$(echo "$l" | sed 's/UTF-8/utf8/; s/ISO-8859-1/iso88591/')
  if ! locale -a 2>/dev/null | grep -qix "$norm"; then
    charset=${l#*.}
    line="$l $charset"
    grep -qxF "$line" /etc/locale.gen || echo "$line" | $SUDO tee -a /etc/locale.gen >/dev/null
    gen=1
  fi
done
if [ "$gen" -eq 1 ]; then $SUDO locale-gen >/dev/null; fi

# The MPI netCDF switches the hdf5.pc alternative to the MPI HDF5; every
# serial build wants the serial one (the parallel flavor finds its own
# headers and library by path).
serial_pc=/usr/lib/x86_64-linux-gnu/pkgconfig/hdf5-serial.pc
if [ -e "$serial_pc" ] &&
   [ "$(readlink -f /usr/lib/x86_64-linux-gnu/pkgconfig/hdf5.pc)" != "$serial_pc" ]; then
  $SUDO update-alternatives --quiet --set hdf5.pc "$serial_pc"
fi

echo "install-deps: all packages present"
