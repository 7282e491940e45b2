#!/usr/bin/env bash
# Builds the Linux program and starts it on the current display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset linux -DVUQ_BUILD_TESTS=OFF
cmake --build --preset linux --target vuq
exec build/linux/app/vuq
