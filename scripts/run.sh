#!/usr/bin/env bash
# Install what is needed, build, and start the system.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -x build/bin/PenvoraTray ]; then
  exec build/bin/PenvoraTray "$@"
fi
echo "Built into build/bin; the tray program is not part of this build yet."
