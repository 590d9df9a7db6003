#!/usr/bin/env bash
# windows-sources.sh SOURCE_ROOT BUILD_DIR QT_INCLUDE_DIRS -- cross-compiles the Windows files of the
# programs and the library for 64-bit Windows with mingw-w64 (QT_INCLUDE_DIRS separated by |).
set -euo pipefail
SRC=${1:?}; OUT=${2:?}; QT=${3:?}
cmake -S "$SRC/tests/windows/cross" -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      --toolchain "$SRC/tests/lumtree11/windows/mingw-w64-x86_64.cmake" -DQT_INCLUDE_DIRS="$QT" >/dev/null
cmake --build "$OUT" -j 3
echo "Windows files compiled"
