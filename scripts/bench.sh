#!/usr/bin/env bash
# Build, make the test fixtures the benchmarks use, and run every benchmark: the programs
# build/bench/bench_* and the scripts bench/*/bench_*.py, in name order. Each prints its own figures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh default
# Quiet when the fixtures are made; their output when one fails.
fixtures=$(ctest --preset default -L fixture 2>&1) || { printf '%s\n' "$fixtures" >&2; echo "bench.sh: making the test fixtures failed" >&2; exit 1; }
export PENVORA_BIN_DIR=$PWD/build/bin PENVORA_BUILD_DIR=$PWD/build PENVORA_SOURCE_DIR=$PWD
shopt -s nullglob
for b in build/bench/bench_* bench/*/bench_*.py; do
    [ -x "$b" ] || [[ "$b" == *.py ]] || continue
    echo "== $(basename "$b")"
    case "$b" in *.py) python3 "$b" ;; *) "$b" ;; esac
done
