#!/usr/bin/env bash
# Build, make the test fixtures the benchmarks use, and run every benchmark: the programs
# build/bench/bench_* and the scripts bench/*/bench_*.py, in name order. Each prints its own figures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh default
ctest --preset default -L fixture >/dev/null
export PENVORA_BIN_DIR=$PWD/build/bin PENVORA_BUILD_DIR=$PWD/build PENVORA_SOURCE_DIR=$PWD
shopt -s nullglob
for b in build/bench/bench_* bench/*/bench_*.py; do
    [ -x "$b" ] || [[ "$b" == *.py ]] || continue
    echo "== $(basename "$b")"
    case "$b" in *.py) python3 "$b" ;; *) "$b" ;; esac
done
