#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package and checks it as the Debian desktop does: the menu
# entry with desktop-file-validate, the AppStream metainfo with appstreamcli,
# the .deb with lintian (no errors, no missing manual page). Then it installs
# the package into a clean Debian 12 root made by mmdebstrap from Debian's own
# packages and runs the installed programs there, the modules they load at
# first use included.
#
# Not part of ./test.sh: it needs root (for the clean root), the network (the
# Debian mirror of apt's configured sources) and a few minutes.
#   scripts/package-check.sh            # build folder build/package
#   KX53_PACKAGE_BUILD=/tmp/p scripts/package-check.sh
#   scripts/package-check.sh --contents kx53_1.0.0_amd64.deb
#                                       # only the list below, no root needed
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="${KX53_PACKAGE_BUILD:-$here/build/package}"
rootdir="$build/debian12-root"

say() { printf '\n== %s\n' "$*"; }

# What the package must hold, as extended regular expressions over the paths
# dpkg-deb lists. The modules are loaded only at their first use, so a package
# without one still installs and starts: only a history opened, an alert sent
# or a web configuration given would find it missing.
required=(
  '\./usr/bin/kx53'
  '\./usr/bin/kx53-site'
  '\./usr/bin/kx53-desktop'
  '\./usr/libexec/kx53/kx53-headless'
  '\./usr/lib/[^/]+/kx53/kx53-history\.so'
  '\./usr/lib/[^/]+/kx53/kx53-curl\.so'
  '\./usr/lib/[^/]+/kx53/kx53-web\.so'
  '\./usr/share/kx53/KX53help\.html'
  '\./usr/share/kx53/kx53-rules\.yml'
  '\./usr/share/man/man1/kx53\.1\.gz'
  '\./usr/share/man/man1/kx53-site\.1\.gz'
  '\./usr/share/man/man1/kx53-desktop\.1\.gz'
  '\./usr/share/applications/kx53\.desktop'
  '\./usr/share/metainfo/org\.example\.kx53\.metainfo\.xml'
  '\./usr/share/icons/hicolor/scalable/apps/kx53\.svg'
  '\./usr/share/doc/kx53/copyright'
  '\./usr/share/doc/kx53/changelog\.gz'
  '\./lib/systemd/system/kx53@\.service'
  '\./lib/systemd/system/kx53\.service'
  '\./lib/systemd/system/kx53\.socket'
)

# Names every required file the package lacks; fails when one is missing.
check_contents() {
  local deb="$1" paths missing=0
  paths="$(dpkg-deb --contents "$deb" | awk '{print $6}')" || return 1
  for r in "${required[@]}"; do
    if ! grep -qxE "$r" <<<"$paths"; then
      echo "package-check: the package lacks ${r//\\/}"
      missing=1
    fi
  done
  [ $missing -eq 0 ] && echo "all ${#required[@]} required files are in the package"
  return $missing
}

if [ "${1:-}" = "--contents" ]; then
  [ $# -eq 2 ] || { echo "usage: $0 --contents FILE.deb" >&2; exit 2; }
  check_contents "$2"
  exit
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "package-check: run as root (it installs its checkers and builds a Debian root)" >&2
  exit 1
fi

say "Checkers"
"$here/scripts/setup.sh"
need=(desktop-file-utils appstream lintian dpkg-dev mmdebstrap)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q </dev/null
  apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi
for p in "${need[@]}"; do dpkg-query -W -f='${Package} ${Version}\n' "$p"; done

say "Build and package (Release, $build)"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKX53_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" --parallel "${KX53_JOBS:-2}" >/dev/null
rm -f "$build"/kx53_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb="$(ls "$build"/kx53_*.deb)"
echo "$deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
dpkg-deb --contents "$deb" | awk '{print $1, $6}'

status=0
say "Required files"
check_contents "$deb" || status=1
say "desktop-file-validate"
if desktop-file-validate "$here/packaging/kx53.desktop"; then echo "clean"; else status=1; fi

say "appstreamcli validate"
appstreamcli validate --no-net "$here/packaging/org.example.kx53.metainfo.xml" || status=1

say "lintian"
lintian_out="$(lintian --display-level '>=pedantic' "$deb" 2>&1 || true)"
echo "${lintian_out:-(no tags)}"
if grep -q '^E:' <<<"$lintian_out"; then echo "lintian: errors"; status=1; fi
if grep -q 'binary-without-manpage' <<<"$lintian_out"; then echo "lintian: a manual page is missing"; status=1; fi
# Built as Debian builds its own: fortified, with full RELRO bound at start, PIE.
if grep -q 'hardening-' <<<"$lintian_out"; then echo "lintian: not hardened"; status=1; fi

say "Clean Debian 12 root with the package installed"
# The mirror apt on this machine is configured to use.
mirror="$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null \
          | sed 's/#.*//' | grep -oE 'https?://[^ ]+/debian/?( |$)' | head -n 1 | tr -d ' ' || true)"
mirror="${mirror:-http://deb.debian.org/debian}"
echo "mirror: $mirror"
rm -rf "$rootdir"
# What runs inside the new root, with its /proc, /dev and name service set up
# by mmdebstrap for its hooks.
cat > "$build/in-root.sh" <<'INROOT'
set -u
status=0
say() { printf '\n== %s\n' "$*"; }
grep PRETTY_NAME /etc/os-release
say "Installing the package with apt, its dependencies from the mirror"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends /tmp/kx53.deb </dev/null \
  | grep -E '^(Setting up kx53|The following NEW|Need to get)' || status=1
dpkg-query -W -f='${Package} ${Version} ${Status}\n' kx53 || status=1
say "Installed: kx53 --help"
kx53 --help || status=1
say "Installed: kx53-site --help"
kx53-site --help || status=1
say "Installed: kx53-site started, asked for its page, stopped"
kx53-site --port 18553 > /tmp/site.out 2>&1 &
pid=$!
for _ in 1 2 3 4 5 6 7 8 9 10; do grep -q listening /tmp/site.out && break; sleep 0.5; done
if exec 3<>/dev/tcp/127.0.0.1/18553; then
  printf 'GET / HTTP/1.0\r\n\r\n' >&3
  head -c 400 <&3; echo
  exec 3>&-
else
  status=1
fi
kill "$pid"; wait "$pid" 2>/dev/null
cat /tmp/site.out
grep -q 'GET / 200' /tmp/site.out || status=1
say "Installed: the service's unit names the installed program, which hands over to kx53-headless"
unit=/lib/systemd/system/kx53@.service
grep '^ExecStart=' "$unit" || status=1
program="$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")"
[ -x "$program" ] || { echo "the unit's program $program is not installed"; status=1; }
mkdir -p /tmp/svc && cd /tmp/svc
printf '[IP Settings]\r\nPort=80\r\nToMonitor=127.0.0.1:1/\r\n[Time Zone]\r\nDiff=0\r\n' > KX53ini.txt
kx53 --headless 2>/tmp/svc/err &
pid=$!
for _ in 1 2 3 4 5 6 7 8 9 10; do grep -q '^<6>Watching' /tmp/svc/err && break; sleep 0.5; done
exe="$(readlink /proc/$pid/exe)"
echo "kx53 --headless runs as $exe"
[ "$exe" = /usr/libexec/kx53/kx53-headless ] || status=1
kill "$pid"; wait "$pid" 2>/dev/null
head -n 2 /tmp/svc/err
cd /

say "Installed: kx53 --history loads the chart library with the history window only"
mkdir -p /tmp/hist && cd /tmp/hist
printf '[Time Zone]\r\nDiff=0\r\n' > KX53ini.txt
QT_QPA_PLATFORM=offscreen kx53 --history 2>/tmp/hist/err &
pid=$!
for _ in $(seq 1 40); do grep -q libQt6Charts /proc/$pid/maps 2>/dev/null && break; sleep 0.25; done
grep -o '/[^ ]*kx53-history.so' /proc/$pid/maps | sort -u || { echo "the history module was not loaded"; status=1; }
kill "$pid"; wait "$pid" 2>/dev/null
grep -q '^\[History Window\]' KX53ini.txt || { echo "no history window was stored"; cat /tmp/hist/err; status=1; }
cd /

say "Installed: an alert's first transfer loads kx53-curl.so"
mkdir -p /tmp/alert && cd /tmp/alert
printf '[IP Settings]\r\nPort=80\r\nToMonitor=127.0.0.1:1/\r\n[Alerts]\r\nWebhook=http://127.0.0.1:1/hook\r\n' \
  > KX53ini.txt
# Nothing listens on port 1: the transfer is refused by the system, after
# libcurl was loaded. A module not found or not loadable says its name.
out="$(kx53 --test-alert 2>&1)"
echo "$out"
grep -q 'failed: Failed to connect' <<<"$out" || { echo "libcurl's module did not make the transfer"; status=1; }
cd /

say "Installed: a web configuration loads kx53-web.so (yaml-cpp, OpenSSL, bcrypt)"
mkdir -p /tmp/web && cd /tmp/web
printf '[IP Settings]\r\nPort=80\r\nToMonitor=127.0.0.1:1/\r\n[Time Zone]\r\nDiff=0\r\n' > KX53ini.txt
# A throw-away user: the password is "kx53", at bcrypt's lowest cost.
printf 'basic_auth_users:\n  probe: %s\n' '$2b$04$Zw6.UPGLIRC1YuTRbFwmiuh5FzkHcail/xNv3k7r1U6hLBy22OkIO' > web.yml
kx53 --headless --metrics 127.0.0.1:18554 --web.config.file web.yml 2>/tmp/web/err &
pid=$!
for _ in $(seq 1 20); do
  grep -q 'metrics at' /tmp/web/err && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.25
done
answer=""
if exec 3<>/dev/tcp/127.0.0.1/18554; then
  printf 'GET /metrics HTTP/1.0\r\n\r\n' >&3
  answer="$(head -n 1 <&3)"
  exec 3>&-
fi
echo "a scrape without a user: $answer"
grep -q ' 401 ' <<<"$answer" || { echo "the web configuration was not in force"; head -n 3 /tmp/web/err; status=1; }
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
cd /

say "Manual pages and documents installed"
ls -l /usr/share/man/man1/kx53* /usr/share/doc/kx53/
man -w kx53 kx53-site 2>/dev/null || true
echo "in-root status: $status"
exit $status
INROOT
cp "$deb" "$build/kx53.deb"
mmdebstrap --quiet --variant=apt bookworm "$rootdir" "deb ${mirror%/} bookworm main" \
  --customize-hook="copy-in '$build/kx53.deb' '$build/in-root.sh' /tmp" \
  --customize-hook='chroot "$1" bash /tmp/in-root.sh' || status=1

rm -rf "$rootdir"
say "Result"
if [ $status -eq 0 ]; then echo "package-check: all checks clean"; else echo "package-check: FAILED"; fi
exit $status
