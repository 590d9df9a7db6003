#!/usr/bin/env bash
# windows-build.sh SOURCE_ROOT BUILD_DIR P11KIT_INCLUDE_DIR -- builds the module for 64-bit Windows
# with mingw-w64, with the programs of its run under Wine, and checks that the DLL exports the 68
# Cryptoki functions and nothing else.
set -euo pipefail
SRC=${1:?}; OUT=${2:?}; P11KIT=${3:?}
cmake -S "$SRC/tests/lumtree11/windows" -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      --toolchain "$SRC/tests/lumtree11/windows/mingw-w64-x86_64.cmake" -DP11KIT_INCLUDE_DIR="$P11KIT" >/dev/null
cmake --build "$OUT" -j 3
dll="$OUT/lumtree11/Lumtree11-x64.dll"
exports=$(x86_64-w64-mingw32-objdump -p "$dll" | awk '/\[Ordinal\/Name Pointer\] Table/{on=1; next} on && NF==0{on=0} on{print $NF}')
count=$(grep -c '^C_[A-Za-z]*$' <<<"$exports" || true)
others=$(grep -vc '^C_[A-Za-z]*$' <<<"$exports" || true)
if [ "$count" != 68 ] || [ "$others" != 0 ]; then
  echo "expected the 68 Cryptoki exports only, got $count and $others others:" >&2
  echo "$exports" >&2
  exit 1
fi
imports=$(x86_64-w64-mingw32-objdump -p "$dll" | awk '/DLL Name:/{print $3}' | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
for dll_name in $imports; do
  case "$dll_name" in
    kernel32.dll|advapi32.dll|crypt32.dll|msvcrt.dll|api-ms-win-*) ;;
    *) echo "unexpected import $dll_name (the module must bring its own runtime)" >&2; exit 1 ;;
  esac
done
echo "Windows module built: $dll"
