#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A throwaway X server with a window manager for the tests that need real
# window frames: `start STATE` brings up Xvfb on a free display and openbox on
# it and writes the display's name into STATE; `stop STATE` ends both;
# `run STATE COMMAND...` runs the command on that display.
set -euo pipefail
action=$1 state=$2; shift 2

# Brings up Xvfb and openbox once; returns non-zero, leaving the logs, when
# either does not come up.
start_session() {
  rm -f "$state.xvfb.log" "$state.openbox.log"
  # -displayfd picks a free display number and reports it once the server
  # accepts connections. The server listens on a local socket only and lives
  # for one test run, so it asks for no authorisation (-ac): a machine whose
  # host name the server cannot place would otherwise turn its own clients
  # away. -noreset keeps it from resetting between the probe below and the
  # window manager's connection.
  local numfile xvfb wm display
  numfile=$(mktemp)
  setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -ac -noreset 3>"$numfile" \
    </dev/null >"$state.xvfb.log" 2>&1 &
  xvfb=$!
  echo "$xvfb" >"$state.pids"
  for _ in $(seq 200); do
    [ -s "$numfile" ] && break
    kill -0 "$xvfb" 2>/dev/null || { rm -f "$numfile"; return 1; }
    sleep 0.05
  done
  display=":$(tr -d '[:space:]' <"$numfile")"
  rm -f "$numfile"
  [ "$display" != ":" ] || { echo "Xvfb did not report a display" >&2; return 1; }
  # The display answers a client before a window manager is put on it.
  for _ in $(seq 200); do
    DISPLAY=$display xprop -root >/dev/null 2>&1 && break
    kill -0 "$xvfb" 2>/dev/null || return 1
    sleep 0.05
  done
  DISPLAY=$display xprop -root >/dev/null 2>&1 \
    || { echo "Xvfb on $display does not answer" >&2; return 1; }
  DISPLAY=$display setsid openbox --sm-disable </dev/null >"$state.openbox.log" 2>&1 &
  wm=$!
  echo "$xvfb $wm" >"$state.pids"
  # The window manager is in charge once it has named itself on the root window.
  for _ in $(seq 200); do
    DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    kill -0 "$wm" 2>/dev/null || return 1
    sleep 0.05
  done
  DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' \
    || { echo "openbox did not start" >&2; return 1; }
  echo "$display" >"$state"
  echo "X server with openbox on $display"
}

case $action in
start)
  # A session left behind by a run that never reached its stop ends first.
  "$0" stop "$state"
  # A busy or unusual machine can lose a start (a server that goes away, a
  # window manager that cannot connect): each of a few attempts starts from
  # nothing and shows both logs when it fails.
  for attempt in 1 2 3; do
    start_session && exit 0
    echo "x-session: attempt $attempt failed" >&2
    for log in "$state.xvfb.log" "$state.openbox.log"; do
      [ -s "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
    done
    "$0" stop "$state"
  done
  exit 1
  ;;
stop)
  if [ -f "$state.pids" ]; then
    read -r xvfb wm <"$state.pids" || true
    kill ${wm:-} ${xvfb:-} 2>/dev/null || true
  fi
  rm -f "$state" "$state.pids"
  ;;
run)
  [ -s "$state" ] || { echo "no X server: the wm.display fixture did not start" >&2; exit 1; }
  DISPLAY=$(cat "$state") QT_QPA_PLATFORM=xcb exec "$@"
  ;;
*)
  echo "usage: $0 start|stop|run STATE [COMMAND...]" >&2; exit 2 ;;
esac
