#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Instructions one read costs the windowless service, counted by callgrind
# (which counts instructions, not seconds: the figure does not move with the
# machine's load). Two runs against the simulated site, of few and of many
# reads at a shortened interval, each ended by SIGTERM; the difference of
# their totals over the difference of their reads (the data file's records)
# is one read's cost, start-up and end cancelled out.
#
# Usage: scripts/callgrind-read.sh BUILD_DIR [--metrics]
#   BUILD_DIR holds src/kx53-headless and tools/site/kx53-site;
#   --metrics serves /metrics too (nobody scrapes it).
set -euo pipefail
build=$(cd "$1" && pwd); shift
metrics=()
[ "${1:-}" = --metrics ] && metrics=(--metrics 127.0.0.1:0)
command -v valgrind >/dev/null || { echo "callgrind-read: valgrind is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'kill $site_pid 2>/dev/null || true; rm -rf "$work"' EXIT

"$build/tools/site/kx53-site" --port 0 >"$work/site.out" 2>&1 &
site_pid=$!
for _ in $(seq 100); do
  port=$(grep -o '127.0.0.1:[0-9]*' "$work/site.out" | head -1 | cut -d: -f2 || true)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "callgrind-read: the site did not start" >&2; exit 1; }

# One run: reads for `seconds` under callgrind at 2 minutes / divisor.
run() {
  local name=$1 seconds=$2 dir="$work/$1"
  mkdir -p "$dir"
  printf '[IP Settings]\r\nToMonitor=127.0.0.1:%s/\r\n[Time Zone]\r\nDiff=0\r\n' "$port" >"$dir/KX53ini.txt"
  (cd "$dir" && KX53_TEST_TIMER_DIVISOR=240 exec valgrind --tool=callgrind --callgrind-out-file="$dir/out" \
      "$build/src/kx53-headless" --headless "${metrics[@]}" >/dev/null 2>"$dir/err") &
  local pid=$!
  sleep "$seconds"
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" || true
  local total reads
  total=$(grep -m1 '^totals:\|^summary:' "$dir/out" | awk '{print $2}')
  reads=$(cat "$dir"/KX53d*.txt 2>/dev/null | grep -c $'\r$' || true)
  echo "$total $reads"
}
read -r few_total few_reads < <(run few 6)
read -r many_total many_reads < <(run many 30)
[ "$many_reads" -gt "$few_reads" ] || { echo "callgrind-read: no more reads in the longer run ($few_reads, $many_reads)" >&2; exit 1; }
per_read=$(( (many_total - few_total) / (many_reads - few_reads) ))
printf 'callgrind: %s instructions in %s reads, %s in %s reads: %s instructions a read%s\n' \
  "$few_total" "$few_reads" "$many_total" "$many_reads" "$per_read" "${metrics:+ (metrics served)}"
