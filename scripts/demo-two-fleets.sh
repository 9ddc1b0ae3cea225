#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Two fleets, as two machines would run them, scraped by one Prometheus; one
# PromQL query answers for every site of both. On loopback only: a kx53-site
# stands in for the sites, each fleet (`kx53 --headless --sites DIR`) serves
# its sites at an endpoint of its own, and Debian's Prometheus scrapes both
# every 2 seconds, labelling each target with its fleet. The reads come every
# 10 s (the 2-minute interval shortened by the test setting). Prints the
# queries and their answers, then ends everything it started.
#
# Settings (environment):
#   DEMO_BUILD (build/dev): the build folder whose kx53 and kx53-site run
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${DEMO_BUILD:-$root/build/dev}" && pwd)
kx53="$build/src/kx53"
site_bin="$build/tools/site/kx53-site"
say() { echo "demo-two-fleets: $*" >&2; }
for b in "$kx53" "$site_bin"; do
  [ -x "$b" ] || { say "$b is missing; build first (see CONTRIBUTING.md)"; exit 1; }
done
for tool in prometheus promtool curl; do
  command -v "$tool" >/dev/null || { say "$tool is missing; scripts/setup.sh with KX53_SETUP_BENCH=1 installs it"; exit 1; }
done

# shellcheck source=lib/background.sh
. "$root/scripts/lib/background.sh"
make_scratch kx53-two-fleets
start_site site "$site_bin" --listen 127.0.0.1 --port 0
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent KX53_TEST_TIMER_DIVISOR=12

make_fleet() { # folder site...
  local folder=$1 name
  shift
  for name in "$@"; do
    mkdir -p "$folder/$name"
    # The greenhouse and the barn are set above the simulated temperatures:
    # their threshold alarm holds.
    local below=5
    case $name in greenhouse | barn) below=200 ;; esac
    printf '[IP Settings]\r\nToMonitor=%s/%s\r\n[Watch]\r\nTemperature=%s\r\n[Time Zone]\r\nDiff=0\r\n' \
      "$site" "$name" "$below" >"$folder/$name/KX53ini.txt"
  done
}
wait_for() { # file pattern
  local i
  for ((i = 0; i < 300; i++)); do grep -q -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  say "no \"$2\" in $1:"; cat "$1" >&2; return 1
}
start_fleet() { # variable folder
  local journal="$scratch/$(basename "$2").journal"
  "$kx53" --headless --sites "$2" --metrics 127.0.0.1:0 2>"$journal" &
  pids+=($!)
  wait_for "$journal" 'Serving metrics at http://'
  printf -v "$1" '%s' "$(sed -nE 's#.*Serving metrics at http://([0-9.:]+)/metrics.*#\1#p' "$journal" | head -1)"
}

make_fleet "$scratch/fleet-a" greenhouse cellar attic
make_fleet "$scratch/fleet-b" barn pumphouse silo well
start_fleet a "$scratch/fleet-a"
start_fleet b "$scratch/fleet-b"
say "fleet a serves its 3 sites at $a, fleet b its 4 at $b"

prom_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$scratch/prometheus.yml" <<EOF
global: {scrape_interval: 2s, scrape_timeout: 2s}
scrape_configs:
  - job_name: kx53
    static_configs:
      - targets: ['$a']
        labels: {fleet: a}
      - targets: ['$b']
        labels: {fleet: b}
EOF
prometheus --config.file="$scratch/prometheus.yml" --storage.tsdb.path="$scratch/tsdb" \
  --web.listen-address="127.0.0.1:$prom_port" 2>"$scratch/prometheus.log" &
pids+=($!)
prom="http://127.0.0.1:$prom_port"

query() { promtool query instant "$prom" "$1"; }
# Until every site of both has been read and scraped: 7 series of kx53_up.
for ((i = 0; i < 120; i++)); do
  n=$(curl -sf "$prom/api/v1/query" --data-urlencode 'query=count(kx53_up)' \
    | sed -nE 's/.*"value":\[[0-9.]+,"([0-9]+)"\].*/\1/p' || true)
  [ "${n:-0}" = 7 ] && break
  sleep 0.5
done
[ "${n:-0}" = 7 ] || { say "Prometheus did not see the 7 sites; its log:"; tail -5 "$scratch/prometheus.log" >&2; exit 1; }

for q in 'up{job="kx53"}' \
  'count by (fleet) (kx53_up)' \
  'kx53_temperature_degrees{sensor="1"}' \
  'kx53_alarm_active{rule="threshold"} == 1' \
  'sum by (fleet) (kx53_fleet_sites)'; do
  echo "\$ promtool query instant $prom '$q'"
  query "$q"
  echo
done
