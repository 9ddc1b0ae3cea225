#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The soak test: the Watcher's window, offscreen, reading a simulated site
# READS times (default 20000) at a few milliseconds a read, about one read in
# ten answered 503 and one in 500 stalling until the read's idle timeout.
# Prints resident memory and heap every 1000 reads with the logs' share
# apart (each log's cost per entry is measured by clearing it at the end),
# and fails when memory apart from the logs grows. Extra arguments go to
# kx53-soak (--help lists them); --cleared-reads N adds N reads with the logs
# cleared at every checkpoint, which measures memory apart from the logs
# directly instead of by subtraction.
#
# The site runs as two kx53-site processes, a normal one and one that
# stalls, so that the memory measured is the Watcher's alone. SOAK_IN_PROCESS=1
# serves the site from the soak's own process instead.
#
# After the run asked for, a check phase of SOAK_CHECK_READS reads (default
# 5000; 0 leaves it out) clears the logs at every checkpoint: the logs keep
# room for as many entries as they once held, so memory apart from them is
# judged there, where they never grow past one checkpoint's entries.
#
# Builds Release in build/bench unless SOAK_SKIP_BUILD=1; SOAK_JOBS sets the
# build's parallel jobs (default 2).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
reads=${1:-20000}
check_reads=${SOAK_CHECK_READS:-5000}
[ $# -gt 0 ] && shift

if [ "${SOAK_SKIP_BUILD:-0}" != 1 ]; then
  echo "soak: building Release in $build" >&2
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKX53_BUILD_BENCH=ON -DKX53_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --parallel "${SOAK_JOBS:-2}" --target kx53-soak kx53-site >&2
fi
export QT_QPA_PLATFORM=offscreen

if [ "${SOAK_IN_PROCESS:-0}" = 1 ]; then
  exec "$build/bench/kx53-soak" "$reads" "$@"
fi

# shellcheck source=lib/background.sh
. "$root/scripts/lib/background.sh"
make_scratch kx53-soak

site_bin="$build/tools/site/kx53-site"
start_site site "$site_bin" --fail-rate 0.1 --seed 1
start_site stall_site "$site_bin" --stall

echo "soak: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg) at start, $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')" >&2
nice "$build/bench/kx53-soak" "$reads" --site "$site" --stall-site "$stall_site" --cleared-reads "$check_reads" "$@"
