#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What an operator sees of an hour of a cold site: the Watcher (through
# kx53-hour-driver, its clock and its 2-minute interval shortened 60 times)
# under Xvfb with openbox, Debian's dunst as the notification daemon, all on
# a private session bus that starts no service of the machine's. Writes into
# OUT_DIR the bus's notification calls (notify.log), dunst's history
# (history.json) and a screenshot at the end of the hour (screen.png).
#
#   tests/attention/dunst-hour.sh BUILD_DIR OUT_DIR [MINUTES]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
mkdir -p "$2"
out="$(cd "$2" && pwd)"
minutes=${3:-60}
driver="$build/tests/attention/kx53-hour-driver"
[ -x "$driver" ] || { echo "dunst-hour: $driver is not built" >&2; exit 1; }
command -v import >/dev/null || { echo "dunst-hour: import (imagemagick) is missing" >&2; exit 1; }

state="$out/x"
"$here/../wm/x-session.sh" start "$state" >/dev/null
trap '"$here/../wm/x-session.sh" stop "$state"' EXIT
export DISPLAY; DISPLAY=$(cat "$state")

work="$out/work"
rm -rf "$work"; mkdir -p "$work"
cat >"$out/inner.sh" <<INNER
#!/usr/bin/env bash
set -euo pipefail
dunst >"$out/dunst.log" 2>&1 &
dunst_pid=\$!
dbus-monitor "interface='org.freedesktop.Notifications'" >"$out/notify.log" 2>&1 &
monitor_pid=\$!
for _ in \$(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.Notifications /org/freedesktop/Notifications \
    org.freedesktop.Notifications.GetServerInformation >/dev/null 2>&1 && break
  sleep 0.1
done
cd "$work"
"$driver" --minutes $minutes >"$out/driver.log" 2>&1 &
driver_pid=\$!
for _ in \$(seq $((minutes * 20 + 600))); do
  grep -q '^over' "$out/driver.log" && break
  kill -0 \$driver_pid 2>/dev/null || break
  sleep 0.1
done
sleep 1 # the last bubble drawn
import -window root "$out/screen.png"
dunstctl history >"$out/history.json" 2>/dev/null || true
echo "displayed now: \$(dunstctl count displayed 2>/dev/null), waiting: \$(dunstctl count waiting 2>/dev/null), history: \$(dunstctl count history 2>/dev/null)" >>"$out/driver.log"
kill \$driver_pid \$monitor_pid \$dunst_pid 2>/dev/null || true
wait \$driver_pid 2>/dev/null || true
INNER
chmod +x "$out/inner.sh"
dbus-run-session --config-file="$here/private-bus.conf" -- "$out/inner.sh"
cat "$out/driver.log"
echo "Notify calls: $(grep -c 'member=Notify' "$out/notify.log" || true)," \
  "CloseNotification calls: $(grep -c 'member=CloseNotification' "$out/notify.log" || true)"
