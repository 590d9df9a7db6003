#!/usr/bin/env bash
# Configure and build into build/ (or the preset given as $1, e.g. asan) on all cores.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
