#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the layering of src/: no folder includes from a folder that includes
# it back (directly or round a longer loop), the folders of the widget-free
# library include nothing from the windowed folders, and they use no header
# of Qt Gui, Widgets or D-Bus. Prints what it found; exits 1 on a breach.
set -euo pipefail
cd "$(dirname "$0")/../src"

base_folders=(core net reading interpret settings rules watch metrics site alerts service)
qt_root=${KX53_QT_INCLUDE:-/usr/include/x86_64-linux-gnu/qt6}
[ -d "$qt_root" ] || qt_root=$(dirname "$(find /usr/include -maxdepth 3 -type d -name QtCore -print -quit)")

is_base() { local f; for f in "${base_folders[@]}"; do [ "$f" = "$1" ] && return 0; done; return 1; }

status=0
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT

for dir in */; do
  folder=${dir%/}
  while IFS= read -r -d '' file; do
    while IFS= read -r target; do
      [ "$target" = "$folder" ] && continue
      echo "$folder $target" >>"$edges"
      if is_base "$folder" && ! is_base "$target"; then
        echo "layer: $file includes from $target/, a folder with windows" >&2
        status=1
      fi
    done < <(sed -n 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^/"]*\)/.*"|\1|p' "$file")
    if is_base "$folder"; then
      while IFS= read -r header; do
        for module in QtGui QtWidgets QtDBus QtCharts; do
          if [ -e "$qt_root/$module/$header" ]; then
            echo "layer: $file includes <$header> of $module" >&2
            status=1
          fi
        done
      done < <(sed -n 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*<\(Q[A-Za-z]*\)>.*|\1|p' "$file")
    fi
  done < <(find "$dir" -name '*.h' -print0 -o -name '*.cpp' -print0)
done

sort -u "$edges" -o "$edges"
if ! tsort "$edges" >/dev/null 2>"$edges.loop"; then
  echo "cycle: folders that include from each other:" >&2
  grep -v 'input contains a loop' "$edges.loop" | sed 's/^tsort: /  /' >&2
  status=1
fi
rm -f "$edges.loop"

if [ $status -eq 0 ]; then
  echo "layers: $(cut -d' ' -f1 "$edges" | sort -u | wc -l) folders, $(wc -l <"$edges") include edges between them, no cycle, widget-free folders clean"
fi
exit $status
