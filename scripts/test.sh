#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
jobs=$(nproc 2>/dev/null || echo 2)
bash scripts/with-display.sh ctest --preset default -j "$jobs"
