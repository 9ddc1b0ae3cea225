#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The first run of the Watcher, for someone new to it.
#
#   scripts/demo.sh BUILD_DIR [--site ADDRESS] [kx53 arguments...]
#
# ADDRESS is HOST/PATH, or an address pasted whole with http:// or https://.
#
# Without --site it starts kx53-site from BUILD_DIR on a free loopback port
# and points the Watcher at it; the site stops when the Watcher ends. The
# Watcher runs in demo/ at the top of the tree, with a 2-minute interval and
# repeated reading started, so that a reading, a chart column and an alarm
# show within moments. The alarm is the threshold alarm: the demo's "Alarm
# Below" lies above anything the simulated site reports in its normal mood.
#
# demo/KX53ini.txt gets the demo's own values at every start, so that every
# demo begins alike, and keeps every other line it holds (a TrustedCertificate
# added by kx53 --trust-certificate, say); no settings file anywhere else is
# touched. Every other
# argument goes to kx53 after the demo's own, so that, for instance,
# --interval 10 replaces the demo's 2 minutes.
set -euo pipefail

usage="usage: scripts/demo.sh BUILD_DIR [--site ADDRESS] [kx53 arguments...]"
[ $# -ge 1 ] || { echo "$usage" >&2; exit 2; }
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
shift

address=""
help=""
kx53_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --site)
      [ $# -ge 2 ] || { echo "demo: --site needs an address (HOST/PATH, http://... or https://...)" >&2; exit 2; }
      address="$2"; shift 2 ;;
    --site=*)
      address="${1#--site=}"; shift ;;
    -h|--help)
      help=1; shift ;;
    *)
      kx53_args+=("$1"); shift ;;
  esac
done
# Given as typed or pasted: the Watcher puts "http://" in front of an address
# that names no scheme, and takes http:// and https:// as they are.
address="$(printf '%s' "$address" | sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//')"
case "$address" in
  [Hh][Tt][Tt][Pp]://* | [Hh][Tt][Tt][Pp][Ss]://* | "") shown="$address" ;;
  *) shown="http://$address" ;;
esac

watcher="$build/src/kx53"
site="$build/tools/site/kx53-site"
[ -x "$watcher" ] || { echo "demo: $watcher is not built" >&2; exit 1; }

# Help starts nothing: it is also how to build without running.
if [ -n "$help" ]; then
  echo "$usage"
  echo "Without --site, the Watcher watches kx53-site ($site), started here."
  echo
  exec "$watcher" --help
fi

demo="$root/demo"
mkdir -p "$demo"

site_pid=""
watcher_pid=""
stop() {
  local pid
  for pid in "$watcher_pid" "$site_pid"; do
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  watcher_pid=""
  site_pid=""
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Sensor 1 of the simulated site stays between about 65 and 77 degrees; a
# real site keeps the program's own default.
alarm_below=58
if [ -z "$address" ]; then
  [ -x "$site" ] || { echo "demo: $site is not built" >&2; exit 1; }
  site_log="$demo/site.log"
  : >"$site_log"
  "$site" --port 0 >"$site_log" 2>&1 &
  site_pid=$!
  # The site names its port on its first line, at once.
  port=""
  for _ in $(seq 100); do
    first_line="$(head -n 1 "$site_log")"
    if [[ $first_line =~ ^kx53-site\ listening\ on\ http://127\.0\.0\.1:([0-9]+)/ ]]; then
      port="${BASH_REMATCH[1]}"
      break
    fi
    if ! kill -0 "$site_pid" 2>/dev/null; then
      echo "demo: kx53-site did not start:" >&2
      cat "$site_log" >&2
      exit 1
    fi
    sleep 0.1
  done
  [ -n "$port" ] || { echo "demo: kx53-site named no port within 10 seconds" >&2; exit 1; }
  address="127.0.0.1:$port/status.htm"
  alarm_below=78
  echo "The simulated site serves http://$address (its log: demo/site.log)."
  echo "Make it misbehave while the Watcher runs, for instance:"
  echo "  curl 'http://127.0.0.1:$port/control?status=503'      (failed reads; the sixth in a row alarms)"
  echo "  curl 'http://127.0.0.1:$port/control?clock-offset=50' (the clock alarms)"
  echo "  curl 'http://127.0.0.1:$port/control?status=0&clock-offset=0' (back to normal)"
else
  rm -f "$demo/site.log" # from an earlier demo with the simulated site
  echo "Watching $shown"
fi

# Log windows to the right of the main window (24, 24, 722 x 510), not over it.
demo_settings() {
  cat <<INI
[IP Settings]
Port=80
ToMonitor=$address

[Watch]
Channel=1
Temperature=$alarm_below

[Window State]
Top=24
Left=24
Width=722
Height=510
WinState=1

[Time Zone]
Diff=0

[Other Window A]
Top=24
Left=760
Width=435
Height=185

[Other Window B]
Top=240
Left=760
Width=435
Height=185
INI
}

# The demo's own keys take their values; every other line of an earlier file
# (a TrustedCertificate, a comment, [Notifications]) stays as it was.
merge_settings() { # DEMO_SETTINGS OLD_FILE
  awk '
    function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t\r]+$/, "", s); return s }
    function flush(section,   i, k) {
      for (i = 1; i <= nkeys[section]; i++) {
        k = keyorder[section, i]
        if (!((section, k) in written)) { print keyname[section, k] "=" value[section, k]; written[section, k] = 1 }
      }
    }
    FNR == NR {
      line = trim($0)
      if (line ~ /^\[.*\]$/) { sec = tolower(trim(substr(line, 2, length(line) - 2))); secorder[++nsecs] = sec; secname[sec] = line; next }
      if (line == "" || index(line, "=") == 0) next
      k = tolower(trim(substr(line, 1, index(line, "=") - 1)))
      keyorder[sec, ++nkeys[sec]] = k; keyname[sec, k] = trim(substr(line, 1, index(line, "=") - 1))
      value[sec, k] = substr(line, index(line, "=") + 1)
      next
    }
    {
      line = trim($0)
      if (line ~ /^\[.*\]/ && index(line, "]") > 0) {
        if (cur != "" && !(cur in flushed)) { flush(cur); flushed[cur] = 1 }
        cur = tolower(trim(substr(line, 2, index(line, "]") - 2))); seen[cur] = 1
        print; next
      }
      if (line !~ /^[;#]/ && index(line, "=") > 0) {
        k = tolower(trim(substr(line, 1, index(line, "=") - 1)))
        if ((cur, k) in value && !((cur, k) in written)) {
          print keyname[cur, k] "=" value[cur, k]; written[cur, k] = 1; next
        }
      }
      print
    }
    END {
      if (cur != "" && !(cur in flushed)) flush(cur)
      for (i = 1; i <= nsecs; i++) {
        s = secorder[i]
        if (!(s in seen)) { print ""; print secname[s]; flush(s) }
      }
    }
  ' "$1" "$2"
}

settings="$demo/KX53ini.txt"
if [ -f "$settings" ]; then
  demo_settings >"$settings.demo"
  merge_settings "$settings.demo" "$settings" >"$settings.new"
  rm -f "$settings.demo"
else
  demo_settings >"$settings.new"
fi
mv -f "$settings.new" "$settings"

echo "The Watcher works in demo/: settings KX53ini.txt, readings KX53Data.txt."
# In the background and waited for, so that a signal to this script is
# handled at once and ends the Watcher and the site with it.
(cd "$demo" && exec "$watcher" --interval 2 --start "${kx53_args[@]}") &
watcher_pid=$!
status=0
wait "$watcher_pid" || status=$?
watcher_pid=""
exit "$status"
