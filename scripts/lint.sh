#!/usr/bin/env bash
# The first step of CI: every C++ source and header formatted as .clang-format says
# (clang-format-14), every shell script clean under shellcheck, every check
# pattern of .clang-tidy naming a check that clang-tidy-14 knows, and no
# clang-tidy diagnostic in any translation unit of the library, the utility,
# the tests, the example, the benchmark and the fuzz replay (the lint
# preset's compile commands in build-lint/; scripts/tidy.py runs them in
# parallel and skips units unchanged since a clean run).
#   scripts/lint.sh          check only
#   scripts/lint.sh --fix    reformat the C++ files in place
#   MORVANE_JOBS=N           parallel clang-tidy runs (default: cores)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >/dev/null
status=0

mapfile -t cxx < <(find include src tests tools examples bench fuzz cmake \
  \( -name '*.cpp' -o -name '*.h' \) -type f | sort)
if [ "${1:-}" = --fix ]; then
  clang-format-14 -i "${cxx[@]}"
elif ! clang-format-14 --dry-run --Werror "${cxx[@]}"; then
  echo "lint: format the files above: bash scripts/lint.sh --fix"
  status=1
fi

mapfile -t sh < <(find scripts fuzz -name '*.sh' -type f | sort)
shellcheck .ci/run "${sh[@]}" || status=1

mapfile -t patterns < <(sed -n '/^Checks:/,/^[A-Za-z]/p' .clang-tidy | tr ',' '\n' |
  sed -nE 's/^ *([a-z*][a-z0-9*.-]*) *$/\1/p')
for p in "${patterns[@]}"; do
  listed=$(clang-tidy-14 --list-checks --checks="-*,$p" 2>/dev/null || true)
  if ! grep -q '^    ' <<<"$listed"; then
    echo "lint: .clang-tidy names no known check: $p"
    status=1
  fi
done

if [ "${1:-}" != --fix ]; then
  cmake --preset lint >/dev/null
  python3 scripts/tidy.py build-lint -j "${MORVANE_JOBS:-$(nproc)}" || status=1
fi

echo "lint: ${#cxx[@]} C++ files, $((${#sh[@]} + 1)) shell scripts, ${#patterns[@]} clang-tidy patterns"
if [ $status -eq 0 ]; then echo "lint: 1 passed, 0 failed"; else echo "lint: 0 passed, 1 failed"; fi
exit $status
