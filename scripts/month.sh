#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A month of readings in minutes: the Watcher's window, offscreen, reading
# 21,600 times (30 days at one read in two minutes) at the shortest test
# interval. The site's temperatures are below the alarm threshold, so every
# good read raises a threshold alarm; every tenth read goes to a site that
# answers 503 and raises a warning. Prints resident memory and heap every
# 1000 reads with the logs' share apart, the bytes each log entry costs
# against its text, and what a month of one alarm a reading would hold.
# Fails when memory apart from the logs grows or an entry of the two logs
# together costs more than its text + 800 bytes (what Qt's plain-text editor,
# which the logs are, costs a line); each log's own figure is shown beside it.
#
# Usage: scripts/month.sh [READS] [kx53-soak options]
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
reads=${1:-21600}
check_reads=${SOAK_CHECK_READS:-5000}
[ $# -gt 0 ] && shift

if [ "${SOAK_SKIP_BUILD:-0}" != 1 ]; then
  echo "month: building Release in $build" >&2
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKX53_BUILD_BENCH=ON -DKX53_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --parallel "${SOAK_JOBS:-2}" --target kx53-soak kx53-site >&2
fi
export QT_QPA_PLATFORM=offscreen

# shellcheck source=lib/background.sh
. "$root/scripts/lib/background.sh"
make_scratch kx53-month

site_bin="$build/tools/site/kx53-site"
start_site site "$site_bin" --cold
start_site failing_site "$site_bin" --status 503

echo "month: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg) at start, $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')" >&2
nice "$build/bench/kx53-soak" "$reads" --month --site "$site" --warn-site "$failing_site" --cleared-reads "$check_reads" "$@"
