#!/usr/bin/env bash
# Sets up, builds in Release and starts the Watcher.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKX53_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --parallel "$(nproc)" --target kx53
exec build/release/src/kx53 "$@"
