#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The fleet (`kx53 --headless --sites DIR`) at 1,000 and at 10,000 sites
# against one static server on loopback, beside Debian's blackbox exporter
# probing the same 1,000 pages, in one run; prints one table.
#
# The server is Debian's nginx-light, serving the simulated site's page to
# every site (each asks for a path of its own name); the script fetches the
# page from kx53-site every 30 s and writes it into nginx's root, so that the
# date-time on it moves on. kx53-site itself would do, but a fleet of
# 10,000 sites at a 10-second interval asks for 1,000 pages a second, and the
# measure is the fleet's, not the site's.
#
# The exporter is driven by Debian's Prometheus: one scrape job, its 1,000
# targets at the same interval as the fleet's reads, relabelled to the
# exporter's /probe, as an operator would run it.
#
# Rows: PSS in all and per site (/proc/PID/smaps_rollup), CPU a read
# (utime+stime over the reads done), reads done against the slots in the
# window, lateness (p99 and max) of each read from nginx's access log: the
# time its request arrived against its slot, the site's phase
# (sitePhaseMs(name, interval)) on the wall clock's grid; the fleet's own
# count of late reads; a full scrape of /metrics and of /status (curl -w).
# The 10,000 sites are measured twice: undisturbed, then with a full scrape
# of /metrics every BENCH_FLEET_SCRAPE_EVERY seconds.
#
# Targets: at 10,000 sites every read within 1 s of its slot, CPU at most
# 0.3 ms a read, PSS at most 50 MiB in all, a scrape under a second that
# delays no read; at 1,000 sites PSS and CPU a read below the exporter's.
#
# Settings (environment):
#   BENCH_FLEET_SMALL (1000)  BENCH_FLEET_LARGE (10000)  sites of each fleet
#   BENCH_FLEET_SECONDS (120) length of each measured window
#   BENCH_FLEET_DIVISOR (12)  the 2-minute interval divided by it: 10 s
#   BENCH_FLEET_SCRAPE_EVERY (5) seconds between scrapes in the scraped window
#   BENCH_FLEET_READS_AT_ONCE (256) [Fleet] ReadsAtOnce of both fleets
#   BENCH_FLEET_KEEP=1        keep the scratch folder (journals, access log)
#   BENCH_SKIP_BUILD=1        use the build as it is
#   BENCH_BUILD_DIR           the Release build folder (default build/bench)
#   BENCH_JOBS                parallel build jobs (default 2)
# About 10 minutes with the defaults.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${BENCH_BUILD_DIR:-$root/build/bench}" 2>/dev/null && pwd || echo "$root/build/bench")
large=${BENCH_FLEET_LARGE:-10000}
say() { echo "bench-fleet: $*" >&2; }

KX53_SETUP_BENCH=1 "$root/scripts/setup.sh" >&2
for tool in nginx prometheus prometheus-blackbox-exporter curl python3; do
  command -v "$tool" >/dev/null || PATH="$PATH:/usr/sbin" command -v "$tool" >/dev/null \
    || { say "$tool is missing; scripts/setup.sh with KX53_SETUP_BENCH=1 installs it"; exit 1; }
done
export PATH="$PATH:/usr/sbin"

if [ "${BENCH_SKIP_BUILD:-0}" != 1 ]; then
  say "building Release in $build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKX53_BUILD_BENCH=ON -DKX53_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --parallel "${BENCH_JOBS:-2}" --target kx53 kx53-headless kx53-site >&2
fi

# A data file a site stays open, and a few hundred reads are under way.
want=$((large + 2048))
if [ "$(ulimit -n)" -lt "$want" ]; then
  ulimit -n "$want" 2>/dev/null || ulimit -n "$(ulimit -Hn)"
fi
[ "$(ulimit -n)" -ge "$want" ] || { say "$large sites need $want open files; the limit is $(ulimit -Hn)"; exit 1; }

# shellcheck source=lib/table.sh
. "$root/scripts/lib/table.sh"
say "load average at start $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs"
rows=$(python3 "$root/scripts/lib/fleet_bench.py" --kx53 "$build/src/kx53" --site "$build/tools/site/kx53-site" \
  --blackbox "$(command -v prometheus-blackbox-exporter)" --prometheus "$(command -v prometheus)" \
  --small "${BENCH_FLEET_SMALL:-1000}" --large "$large" --seconds "${BENCH_FLEET_SECONDS:-120}" \
  --divisor "${BENCH_FLEET_DIVISOR:-12}" --scrape-every "${BENCH_FLEET_SCRAPE_EVERY:-5}" \
  --reads-at-once "${BENCH_FLEET_READS_AT_ONCE:-256}")
say "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
echo
print_table <<<"$rows"
