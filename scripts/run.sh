#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. Without a
# display it runs under a private Xvfb server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target pellmarsh
exec bash scripts/with-display.sh build/pellmarsh
