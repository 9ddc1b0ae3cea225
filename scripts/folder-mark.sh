#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Whether a Watcher with a window may start in FOLDER, as the program itself
# decides it (src/settings/SettingsLock.h): not while a live process holds
# the folder's settings mark or its work mark. Prints who holds it and exits
# 1 then; exits 0, silent, when the folder is free. run.sh asks it before it
# starts the demo, so that a second demo does not rewrite the first one's
# settings nor take over its data file.
#
#   scripts/folder-mark.sh FOLDER
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: scripts/folder-mark.sh FOLDER" >&2; exit 2; }
folder=$1

# The process that holds the mark, or nothing. A mark names its process on
# its first line and its machine on its third; one whose process has ended
# on this machine is taken over by the next Watcher, so it holds nothing.
holder() { # MARK
  local pid="" name="" host=""
  [ -e "$1" ] || return 0
  { read -r pid; read -r name; read -r host; } <"$1" || true
  if ! [[ $pid =~ ^[1-9][0-9]*$ ]]; then
    echo unknown # being written, or damaged: the program does not take it over either
  elif [ -n "$host" ] && [ "$host" != "$(hostname)" ]; then
    echo "$pid on $host"
  elif [ -d "/proc/$pid" ]; then
    echo "$pid"
  fi
}

settings=$(holder "$folder/.KX53ini.txt.lock")
work=$(holder "$folder/.KX53work.lock")
[ -z "$settings$work" ] && exit 0

# The window holds both marks, the service the work mark, the trust command
# the settings mark.
if [ -n "$settings" ] && [ "$settings" = "$work" ]; then
  who="a Watcher with a window (process $work)"
elif [ -n "$work" ]; then
  who="the service kx53 --headless (process $work)"
else
  who="kx53 --trust-certificate (process $settings)"
fi
echo "$who works in $folder already; close it first." >&2
exit 1
