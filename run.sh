#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up, builds in Release and starts the demo: the Watcher, working in
# demo/, watching the simulated site (or, with --site HOST/PATH, a real one).
# Every other argument goes to kx53; see scripts/demo.sh.
set -euo pipefail
cd "$(dirname "$0")"
# One Watcher works in a folder: a demo already running in demo/ is told
# before anything is built, and its settings and data file stay its own.
# --help starts nothing, so it is not refused.
help=""
for argument in "$@"; do
  case "$argument" in -h | --help) help=1 ;; esac
done
[ -n "$help" ] || scripts/folder-mark.sh demo || exit 1
scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKX53_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --parallel "$(nproc)" --target kx53 kx53-site
exec scripts/demo.sh build/release "$@"
