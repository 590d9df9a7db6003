#!/usr/bin/env bash
# Install what is needed, build, and start the tray program from build/bin.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
exec build/bin/PenvoraTray "$@"
