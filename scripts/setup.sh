#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages the Watcher needs to build and test, only those
# missing. As root it runs apt-get itself; otherwise it prints the line to run.
set -euo pipefail

# Qt Charts' CMake package asks for Qt OpenGL's, which qt6-charts-dev does not pull in.
# The metrics listener reads its web configuration with yaml-cpp, speaks TLS
# with OpenSSL and checks bcrypt hashes with the system's crypt (libxcrypt).
packages=(cmake g++ make ccache pkgconf qt6-base-dev qt6-httpserver-dev qt6-charts-dev libqt6opengl6-dev libxcb1-dev
          libboost-dev libsimpleini-dev libsystemd-dev libfontconfig-dev libssl-dev libyaml-cpp-dev libcrypt-dev
          libgtest-dev libgmock-dev libbenchmark-dev libcurl4-openssl-dev libmosquitto-dev)
# systemd brings systemd-socket-activate; curl and python3 serve
# scripts/demo-secured-scrape.sh.
if [ "${KX53_SETUP_TESTS:-0}" = 1 ]; then
  packages+=(xvfb xauth openbox x11-utils xdotool dbus openssl prometheus dunst systemd clang-format
            python3-aiosmtpd prometheus-alertmanager curl python3 mosquitto mosquitto-clients)
fi
# The fleet's measurement (scripts/bench-fleet.sh, scripts/demo-two-fleets.sh)
# and what finds out why a target is missed.
if [ "${KX53_SETUP_BENCH:-0}" = 1 ]; then
  packages+=(nginx-light prometheus prometheus-blackbox-exporter curl python3 heaptrack valgrind linux-perf)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "These packages are missing: ${missing[*]}" >&2
  echo "Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q </dev/null
apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
