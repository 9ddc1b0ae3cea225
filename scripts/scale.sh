#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Watching many sites from one machine: SCALE_INSTANCES service instances
# (kx53 --headless, each in a folder of its own, each with a metrics
# listener) against SCALE_SITES kx53-site instances, for SCALE_SECONDS at an
# interval shortened by SCALE_DIVISOR (2 minutes / 12 = 10 s). Everything
# listens on 127.0.0.1 only, and the counts and the time are bounded (200
# instances, 30 minutes). Prints the instances' total resident memory (VmRSS
# and PSS, the fair share of pages the instances share), their CPU, the reads
# begun, missed and late, and what 1,000 sites would cost.
#
# Settings (environment):
#   SCALE_INSTANCES (100)  SCALE_SITES (10)  SCALE_SECONDS (600)
#   SCALE_DIVISOR (12)     SCALE_LATE_MS (1000): a read that begins later than
#                          this after its tick is counted late
#   SCALE_BUILD (build/dev): the build folder whose kx53 and kx53-site run
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${SCALE_BUILD:-$root/build/dev}" && pwd)
kx53="$build/src/kx53"
site="$build/tools/site/kx53-site"
for b in "$kx53" "$site"; do
  [ -x "$b" ] || { echo "scale: $b is missing; build first (see CONTRIBUTING.md)" >&2; exit 1; }
done
echo "scale: load average at start $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs" >&2
exec python3 "$root/scripts/lib/scale.py" --kx53 "$kx53" --site "$site" \
  --instances "${SCALE_INSTANCES:-100}" --sites "${SCALE_SITES:-10}" --seconds "${SCALE_SECONDS:-600}" \
  --divisor "${SCALE_DIVISOR:-12}" --late-ms "${SCALE_LATE_MS:-1000}"
