#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A real Prometheus scraping a fleet over TLS with a user's password, end to
# end on this machine, in a folder thrown away at the end.
#
#   scripts/demo-secured-scrape.sh BUILD_DIR [SITES]
#
# It makes a throw-away CA and a server certificate for 127.0.0.1 with
# openssl and a bcrypt hash with the system's crypt, starts kx53-site from
# BUILD_DIR and a fleet of SITES sites (3 unless given, at most 10,000)
# watching it with --web.config.file, then Prometheus with a scrape
# configuration that says scheme: https, tls_config.ca_file and basic_auth.
# Once Prometheus has
# scraped, it prints kx53_up of every site as Prometheus's query API gives
# it, and what the listener says to a client without the password and to
# one without the CA.
#
# Needs openssl, prometheus, curl and python3 (for crypt(3) and the JSON);
# KX53_SETUP_TESTS=1 scripts/setup.sh installs them. The sites read every 5
# seconds rather than every 2 minutes, by the timer divisor the tests use, so
# that the first readings come at once.
set -euo pipefail

usage="usage: scripts/demo-secured-scrape.sh BUILD_DIR [SITES]"
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "$usage" >&2; exit 2; }
build="$(cd "$1" && pwd)"
count="${2:-3}"
[[ $count =~ ^[1-9][0-9]{0,4}$ && $count -le 10000 ]] || { echo "demo: SITES is a number from 1 to 10000" >&2; exit 2; }
watcher="$build/src/kx53"
site="$build/tools/site/kx53-site"
for program in "$watcher" "$site"; do
  [ -x "$program" ] || { echo "demo: $program is not built" >&2; exit 1; }
done
for tool in openssl prometheus curl python3; do
  command -v "$tool" >/dev/null || { echo "demo: $tool is not installed (KX53_SETUP_TESTS=1 scripts/setup.sh)" >&2; exit 1; }
done

work="$(mktemp -d -t kx53-secured-XXXXXX)"
pids=()
stop() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Waits until the command succeeds, at most $1 tenths of a second.
wait_for() { # TENTHS COMMAND...
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

echo "== a throw-away CA and a certificate for 127.0.0.1 (in $work)"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/ca.key" \
  -out "$work/ca.pem" -days 1 -subj "/CN=kx53 demo CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/server.key" \
  -out "$work/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  >"$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -out "$work/server.pem" -days 1 -extfile "$work/server.ext" 2>/dev/null
openssl x509 -in "$work/server.pem" -noout -subject -issuer -ext subjectAltName | sed 's/^/   /'

echo "== a user and the bcrypt hash of its password (the system's crypt, cost 10)"
password="$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')"
printf '%s' "$password" >"$work/password"
chmod 600 "$work/password"
hash="$(python3 -W ignore -c 'import crypt, sys
print(crypt.crypt(sys.argv[1], crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1 << 10)))' "$password")"
[[ $hash == \$2b\$10\$* ]] || { echo "demo: the system's crypt made no bcrypt hash" >&2; exit 1; }
mkdir -p "$work/web"
cp "$work/server.pem" "$work/server.key" "$work/web/"
cat >"$work/web/web.yml" <<YAML
tls_server_config:
  cert_file: server.pem
  key_file: server.key
  min_version: TLS12
basic_auth_users:
  prometheus: $hash
YAML
sed -e 's/^/   /' -e 's/\(\$2b\$10\$\).*/\1... (60 characters)/' "$work/web/web.yml"

echo "== the simulated site, and a fleet of $count sites watching it"
"$site" --port 0 >"$work/site.log" 2>&1 &
pids+=($!)
site_port=""
site_port_named() {
  [[ $(head -n 1 "$work/site.log") =~ ^kx53-site\ listening\ on\ http://127\.0\.0\.1:([0-9]+)/ ]] \
    && site_port="${BASH_REMATCH[1]}"
}
wait_for 100 site_port_named || { echo "demo: kx53-site named no port:" >&2; cat "$work/site.log" >&2; exit 1; }
for i in $(seq "$count"); do
  mkdir -p "$work/sites/site$i"
  printf '[IP Settings]\r\nToMonitor=127.0.0.1:%s/site%s\r\n[Watch]\r\nTemperature=58\r\n[Time Zone]\r\nDiff=0\r\n' \
    "$site_port" "$i" >"$work/sites/site$i/KX53ini.txt"
done
(cd "$work" && KX53_TEST_TIMER_DIVISOR=24 exec "$watcher" --headless --sites "$work/sites" --interval 2 \
  --metrics 127.0.0.1:0 --web.config.file web/web.yml) 2>"$work/fleet.log" &
pids+=($!)
fleet_port=""
fleet_port_named() {
  local line
  line="$(grep -m1 -o 'Serving metrics at https://127\.0\.0\.1:[0-9]*/metrics' "$work/fleet.log" || true)"
  [[ $line =~ :([0-9]+)/metrics$ ]] && fleet_port="${BASH_REMATCH[1]}"
}
wait_for 300 fleet_port_named || { echo "demo: the fleet serves no metrics:" >&2; cat "$work/fleet.log" >&2; exit 1; }
sed -n -e '/Watching\|Serving/s/^/   /p' "$work/fleet.log"

echo "== Prometheus, scraping https://127.0.0.1:$fleet_port/metrics as user prometheus"
prom_port="$(free_port)"
cat >"$work/prometheus.yml" <<YAML
global:
  scrape_interval: 5s
  scrape_timeout: 5s
scrape_configs:
  - job_name: kx53
    scheme: https
    tls_config:
      ca_file: $work/ca.pem
    basic_auth:
      username: prometheus
      password_file: $work/password
    static_configs:
      - targets: ['127.0.0.1:$fleet_port']
YAML
sed 's/^/   /' "$work/prometheus.yml"
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/tsdb" \
  --web.listen-address="127.0.0.1:$prom_port" --log.level=warn >"$work/prometheus.log" 2>&1 &
pids+=($!)

query() { curl -s --max-time 5 "http://127.0.0.1:$prom_port/api/v1/query?query=$1"; }
# Every site read and scraped: kx53_up has a sample for each.
all_up() {
  [ "$(query kx53_up | python3 -c 'import json, sys; print(len(json.load(sys.stdin)["data"]["result"]))' 2>/dev/null)" \
    = "$count" ]
}
if ! wait_for 600 all_up; then
  echo "demo: Prometheus has no kx53_up for every site within a minute; its targets say:" >&2
  curl -s "http://127.0.0.1:$prom_port/api/v1/targets" >&2 || true
  tail -n 20 "$work/prometheus.log" >&2
  exit 1
fi

echo "== what Prometheus scraped: http://127.0.0.1:$prom_port/api/v1/query?query=kx53_up"
query kx53_up | python3 -c 'import collections, json, sys
results = sorted(json.load(sys.stdin)["data"]["result"], key=lambda r: r["metric"]["site"])
if len(results) <= 12:
    for r in results:
        m = r["metric"]
        print("   kx53_up{site=\"%s\", instance=\"%s\", job=\"%s\"} = %s" % (m["site"], m["instance"], m["job"], r["value"][1]))
else:
    for value, n in sorted(collections.Counter(r["value"][1] for r in results).items()):
        print("   kx53_up = %s for %d sites (of %d)" % (value, n, len(results)))'
curl -s "http://127.0.0.1:$prom_port/api/v1/targets" | python3 -c 'import json, sys
for t in json.load(sys.stdin)["data"]["activeTargets"]:
    print("   target %s: health %s, last error \"%s\"" % (t["scrapeUrl"], t["health"], t["lastError"]))'

echo "== promtool check metrics on one scrape, over TLS as the user"
curl -s --cacert "$work/ca.pem" -u "prometheus:$password" -o "$work/scrape.prom" \
  -w '   %{size_download} bytes in %{time_total} s\n' "https://127.0.0.1:$fleet_port/metrics"
if promtool check metrics <"$work/scrape.prom" >"$work/promtool.out" 2>&1; then
  echo "   promtool: no complaint"
else
  echo "   promtool:"; sed 's/^/     /' "$work/promtool.out"
fi

echo "== and what the listener says to others"
printf '   no password:      HTTP %s\n' \
  "$(curl -s -o /dev/null -w '%{http_code}' --cacert "$work/ca.pem" "https://127.0.0.1:$fleet_port/metrics")"
printf '   a wrong password: HTTP %s\n' \
  "$(curl -s -o /dev/null -w '%{http_code}' --cacert "$work/ca.pem" -u prometheus:guess \
    "https://127.0.0.1:$fleet_port/metrics")"
printf '   without the CA:   curl exit %s (the certificate is not trusted)\n' \
  "$(curl -s -o /dev/null -u "prometheus:$password" "https://127.0.0.1:$fleet_port/metrics"; echo $?)"
printf '   plain http:       curl exit %s, HTTP %s\n' \
  "$(curl -s -o /dev/null "http://127.0.0.1:$fleet_port/metrics"; echo $?)" \
  "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$fleet_port/metrics" || true)"
