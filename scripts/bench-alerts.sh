#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The alerts' rows: from a condition's change to the message accepted by a
# loopback receiver, per channel (a webhook receiver in three formats;
# Debian's aiosmtpd with STARTTLS and a login, its certificate made here by
# openssl; Debian's Alertmanager; a command), target 1 s each; then 10,000
# messages in an outbox: their loading at start, the event loop's longest
# stall while they are delivered and while a receiver that is away is retried.
#
# Settings (environment):
#   BENCH_ALERT_RUNS      sends timed per channel (default 20)
#   BENCH_OUTBOX          messages in the outbox (default 10000)
#   BENCH_SKIP_BUILD=1    use build/bench as it is
#   BENCH_JOBS            parallel build jobs (default 2)
#   BENCH_BUILD_DIR       the Release build folder (default build/bench)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${BENCH_BUILD_DIR:-$root/build/bench}" 2>/dev/null && pwd || echo "$root/build/bench")
say() { echo "bench-alerts: $*" >&2; }

if [ "${BENCH_SKIP_BUILD:-0}" != 1 ]; then
  say "building Release in $build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKX53_BUILD_BENCH=ON -DKX53_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --parallel "${BENCH_JOBS:-2}" --target kx53-bench-alerts >&2
fi

scratch=$(mktemp -d /tmp/kx53-bench-alerts.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_for_line() { # file pattern
  local i
  for ((i = 0; i < 300; i++)); do grep -q -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

args=(--runs "${BENCH_ALERT_RUNS:-20}" --outbox "${BENCH_OUTBOX:-10000}")

if /usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$scratch/ca.key" \
    -out "$scratch/ca.pem" -days 2 -subj /CN=kx53-bench-ca 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$scratch/smtp.key" \
    -out "$scratch/smtp.csr" -subj /CN=127.0.0.1 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=critical,CA:FALSE\n' >"$scratch/ext"
  openssl x509 -req -in "$scratch/smtp.csr" -CA "$scratch/ca.pem" -CAkey "$scratch/ca.key" -CAcreateserial \
    -out "$scratch/smtp.pem" -days 2 -extfile "$scratch/ext" 2>/dev/null
  printf 'bench pass\n' >"$scratch/password" && chmod 600 "$scratch/password"
  mkdir "$scratch/mail"
  smtp_port=$(free_port)
  /usr/bin/python3 "$root/tests/alerts/smtp_server.py" --port "$smtp_port" --maildir "$scratch/mail" \
    --cert "$scratch/smtp.pem" --key "$scratch/smtp.key" --login "kx53:bench pass" >"$scratch/smtp.log" 2>&1 &
  pids+=($!)
  wait_for_line "$scratch/smtp.log" ready || { say "aiosmtpd did not start"; cat "$scratch/smtp.log" >&2; exit 1; }
  args+=(--smtp "smtp://127.0.0.1:$smtp_port" --ca "$scratch/ca.pem" --user kx53 --password-file "$scratch/password")
else
  say "python3-aiosmtpd is not installed: no email row"
fi

if [ -x /usr/bin/prometheus-alertmanager ]; then
  am_port=$(free_port)
  printf 'route:\n  receiver: nowhere\nreceivers:\n  - name: nowhere\n' >"$scratch/am.yml"
  /usr/bin/prometheus-alertmanager --config.file="$scratch/am.yml" --storage.path="$scratch/am" \
    --web.listen-address="127.0.0.1:$am_port" --cluster.listen-address= >"$scratch/am.log" 2>&1 &
  pids+=($!)
  for ((i = 0; i < 300; i++)); do curl -fs "http://127.0.0.1:$am_port/-/ready" >/dev/null 2>&1 && break; sleep 0.1; done
  args+=(--alertmanager "http://127.0.0.1:$am_port")
else
  say "prometheus-alertmanager is not installed: no alertmanager row"
fi

printf '#!/bin/sh\necho "paged $KX53_SITE"\n' >"$scratch/page-me" && chmod 700 "$scratch/page-me"
args+=(--command "$scratch/page-me")

"$build/bench/kx53-bench-alerts" "${args[@]}"
