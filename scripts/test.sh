#!/usr/bin/env bash
# From a fresh clone to green tests: install what is needed, build, run every test.
# PENVORA_PRESET=asan runs the same tests on the AddressSanitizer/UBSan build.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${PENVORA_PRESET:-default}
bash scripts/install-deps.sh
bash scripts/format.sh --check
bash scripts/build.sh "$preset"
ctest --preset "$preset" -j "$(nproc)"
