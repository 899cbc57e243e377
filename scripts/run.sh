#!/usr/bin/env bash
# Builds the shell and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)"
echo "The shell itself is not built yet." >&2
