#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The stall probe: the longest time the Watcher's event loop did not turn
# (Release build, under Xvfb with openbox) while it reads a normal page, a
# 60 MB page, a page with a 3 MB line 6 and a page full of markup, while a
# log entry goes into a log of 100,000 entries, while the history window
# opens a year of readings, and while its metrics are scraped 100 times a
# second. Target: at most 50 ms each.
# Prints one table; exits non-zero when a row misses. Extra arguments go to
# kx53-stallprobe (--help lists them).
#
# Builds Release in build/bench unless STALL_SKIP_BUILD=1; STALL_JOBS sets the
# build's parallel jobs (default 2).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"

if [ "${STALL_SKIP_BUILD:-0}" != 1 ]; then
  echo "stall: building Release in $build" >&2
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKX53_BUILD_BENCH=ON -DKX53_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --parallel "${STALL_JOBS:-2}" --target kx53-stallprobe kx53-pageserver >&2
fi

# shellcheck source=lib/background.sh
. "$root/scripts/lib/background.sh"
make_scratch kx53-stall

for tool in Xvfb openbox; do
  command -v "$tool" >/dev/null || { echo "stall: $tool is missing; scripts/setup.sh installs it" >&2; exit 1; }
done
# The same X server with openbox as the window-manager tests use.
"$root/tests/wm/x-session.sh" start "$scratch/x" >/dev/null
stop_x() { "$root/tests/wm/x-session.sh" stop "$scratch/x"; cleanup_background; }
trap stop_x EXIT
export DISPLAY; DISPLAY=$(cat "$scratch/x")
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$scratch}

echo "kx53 stall probe: Release, xcb on Xvfb $DISPLAY with openbox, $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg) at start, commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')"
cd "$scratch"
"$build/bench/kx53-stallprobe" "$@"
