#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that every C++ file the repository tracks is formatted as
# .clang-format says, with Debian's clang-format 14. Names each file that is
# not, with the first lines that would change; exits 1 if any.
# scripts/check-format.sh --fix formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=${CLANG_FORMAT:-clang-format}
command -v "$formatter" >/dev/null || { echo "format: $formatter is not installed (scripts/setup.sh)" >&2; exit 1; }
version=$("$formatter" --version)
case $version in
  *"version 14."*) ;;
  *) echo "format: $version; the style is checked with version 14, others lay out some lines differently" >&2 ;;
esac

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  "$formatter" -i "${files[@]}"
  exit 0
fi
bad=0
for f in "${files[@]}"; do
  if ! diff_out=$("$formatter" "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" -); then
    [ $bad -eq 0 ] && echo "format: these files differ from .clang-format (scripts/check-format.sh --fix formats them):" >&2
    bad=$((bad + 1))
    printf '%s\n' "$diff_out" | head -n 12 >&2
  fi
done
if [ $bad -gt 0 ]; then
  echo "format: $bad of ${#files[@]} files are not formatted" >&2
  exit 1
fi
echo "format: ${#files[@]} files formatted as .clang-format says"
