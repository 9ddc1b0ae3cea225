#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the benchmarks in Release (build/bench), runs them and prints one
# table: each benchmark's time; the read cycle against curl fetching the same
# page from the same kx53-site; start-up to first paint and resident memory
# against a minimal Qt Widgets program that also links Qt Network and opens
# one connection; what the first https read costs now that the TLS library
# loads with it, and the first desktop notice; CPU use while idle with both
# logs flashing; then the stall probe's table (scripts/stall.sh) and the
# service's rows (scripts/bench-service.sh).
#
# Settings (environment):
#   BENCH_PLATFORM  xvfb or offscreen (default: xvfb when Xvfb is installed)
#   BENCH_FETCHES   fetches timed for curl (default 500)
#   BENCH_STARTS    start-ups timed for each program, in turns (default 41:
#                   with 21, runs of the same start-up code on one idle
#                   2-core machine gave ratios from 1.37 to 1.53)
#   BENCH_FIRST_USES  fresh processes timing the first https read and the
#                     first desktop notice (default 11)
#   BENCH_IDLE_SECONDS  idle sampling time (default 60)
#   BENCH_REPS      repetitions of each benchmark, median reported (default 3)
#   BENCH_JOBS      parallel build jobs (default 2)
#   BENCH_SKIP_BUILD=1  use build/bench as it is
#   BENCH_STALL=0   leave out the stall probe
#   BENCH_SERVICE=0 leave out the service's rows (scripts/bench-service.sh)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
fetches=${BENCH_FETCHES:-500}
starts=${BENCH_STARTS:-41}
first_uses=${BENCH_FIRST_USES:-11}
idle_seconds=${BENCH_IDLE_SECONDS:-60}
reps=${BENCH_REPS:-3}
jobs=${BENCH_JOBS:-2}

say() { echo "bench: $*" >&2; }

# ---- tools ---------------------------------------------------------------
if ! command -v curl >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then
    say "installing curl, the read cycle's yardstick"
    DEBIAN_FRONTEND=noninteractive apt-get install -y curl </dev/null >&2
  else
    say "curl is missing; install it with: sudo apt-get install -y curl"; exit 1
  fi
fi
if ! dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q 'install ok installed'; then
  say "libbenchmark-dev is missing; scripts/setup.sh installs it"; exit 1
fi

# ---- build ---------------------------------------------------------------
if [ "${BENCH_SKIP_BUILD:-0}" != 1 ]; then
  say "building Release in $build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKX53_BUILD_BENCH=ON -DKX53_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --parallel "$jobs" --target kx53-bench kx53-startprobe kx53-minimal-qt kx53-minimal-qt-net kx53-site \
    kx53-stallprobe kx53-pageserver kx53 kx53-minimal-service kx53-firstuse kx53-noticeuse >&2
fi
bench_bin="$build/bench/kx53-bench"
probe_bin="$build/bench/kx53-startprobe"
minimal_bin="$build/bench/kx53-minimal-qt"
net_bin="$build/bench/kx53-minimal-qt-net"
site_bin="$build/tools/site/kx53-site"
firstuse_bin="$build/bench/kx53-firstuse"
noticeuse_bin="$build/bench/kx53-noticeuse"

# ---- scratch folder, site and display ------------------------------------
# shellcheck source=lib/background.sh
. "$root/scripts/lib/background.sh"
# shellcheck source=lib/table.sh
. "$root/scripts/lib/table.sh"
make_scratch kx53-bench
# The Watcher reads its settings from the working folder: a time difference
# there means no notice at start-up.
printf '[Time Zone]\r\nDiff=0\r\n' >"$scratch/KX53ini.txt"
cd "$scratch"

start_site site "$site_bin"

platform=${BENCH_PLATFORM:-}
if [ -z "$platform" ]; then
  if command -v Xvfb >/dev/null; then platform=xvfb; else platform=offscreen; fi
fi
if [ "$platform" = xvfb ]; then
  exec 5>"$scratch/display"
  Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
  pids+=($!)
  exec 5>&-
  for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.05; done
  [ -s "$scratch/display" ] || { say "Xvfb did not start"; exit 1; }
  export DISPLAY=":$(tr -d '\n' <"$scratch/display")"
  export QT_QPA_PLATFORM=xcb
  platform_text="xcb on Xvfb $DISPLAY"
else
  export QT_QPA_PLATFORM=offscreen
  platform_text="offscreen"
fi
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$scratch}
load_at_start=$(cut -d' ' -f1 /proc/loadavg)

# ---- curl against the same site ------------------------------------------
now_us() { echo "${EPOCHREALTIME/./}"; }

# Mean microseconds per fetch of one curl process fetching N times, and its
# CPU per fetch, as "wall cpu".
curl_batch() {
  local n=$1 cfg="$scratch/curl.cfg" i t0 t1
  : >"$cfg"
  for ((i = 0; i < n; i++)); do
    printf 'url = "http://%s/"\noutput = "%s/curl-page.txt"\n' "$site" "$scratch" >>"$cfg"
  done
  local times="$scratch/curl.times" TIMEFORMAT='%U %S'
  t0=$(now_us)
  { time curl -s -K "$cfg"; } 2>"$times"
  t1=$(now_us)
  awk -v w=$((t1 - t0)) -v n="$n" '{ printf "%.1f %.1f\n", w / n, ($1 + $2) * 1e6 / n }' "$times"
}
# Mean microseconds per fetch when every fetch is a curl process of its own.
curl_processes() {
  local n=$1 i t0 t1
  t0=$(now_us)
  for ((i = 0; i < n; i++)); do curl -s -o "$scratch/curl-page.txt" "http://$site/"; done
  t1=$(now_us)
  echo $(((t1 - t0) / n))
}

say "curl: $fetches fetches from $site"
read -r curl_wall_a curl_cpu_a < <(curl_batch "$fetches")

# ---- benchmarks ----------------------------------------------------------
say "benchmarks ($reps repetitions each; the long log takes a while to fill)"
KX53_BENCH_SITE=$site "$bench_bin" --benchmark_filter=-Paired --benchmark_repetitions="$reps" \
  --benchmark_report_aggregates_only=true --benchmark_format=csv >"$scratch/bench.csv" 2>"$scratch/bench.err" || {
  say "kx53-bench failed:"; cat "$scratch/bench.err" >&2; exit 1; }
# The paired log benchmarks take turns inside one run, which is their
# protection against the machine's drift; they run once, and long.
say "paired log entries (two logs of 100,000 entries are filled in turn)"
"$bench_bin" --benchmark_filter=Paired --benchmark_format=csv >"$scratch/paired.csv" 2>"$scratch/paired.err" || {
  say "kx53-bench failed:"; cat "$scratch/paired.err" >&2; exit 1; }

say "curl again, after the benchmarks"
read -r curl_wall_b curl_cpu_b < <(curl_batch "$fetches")
curl_proc=$(curl_processes 50)
curl_wall=$(awk -v a="$curl_wall_a" -v b="$curl_wall_b" 'BEGIN { printf "%.1f", (a + b) / 2 }')
curl_cpu=$(awk -v a="$curl_cpu_a" -v b="$curl_cpu_b" 'BEGIN { printf "%.1f", (a + b) / 2 }')

# "real cpu" in microseconds of a benchmark's median (its only run when there
# are no repetitions); the name is matched whole.
bm() {
  local suffix=_median
  [ "$reps" -gt 1 ] || suffix=
  awk -F, -v want="\"$1$suffix\"" '
    $1 == want {
      if ($9 == "true") { print "error error"; exit }
      f = ($5 == "\"ns\"" || $5 == "ns") ? 1e-3 : ($5 == "\"ms\"" || $5 == "ms") ? 1e3 : ($5 == "\"s\"" || $5 == "s") ? 1e6 : 1
      printf "%.3f %.3f\n", $3 * f, $4 * f; found = 1; exit
    }
    END { if (!found) print "missing missing" }' "$scratch/bench.csv"
}

# "long short" microseconds per entry from a paired benchmark's label.
paired() {
  awk -F, -v want="\"$1/min_time:3.000\"" '
    $1 == want {
      if ($9 == "true") { print "error error"; exit }
      n = split($8, f, " "); gsub(/"/, "", f[2]); gsub(/"/, "", f[4])
      print f[2], f[4]; found = 1; exit
    }
    END { if (!found) print "missing missing" }' "$scratch/paired.csv"
}

# ---- start-up and memory -------------------------------------------------
# One start: prints "startup-us rss-kib anon-kib". The clock starts here, in
# this shell, just before the program is started, the same for every program.
start_once() {
  local out t0 fp
  t0=$(now_us)
  out=$(KX53_PROBE=1 KX53_PROBE_SETTLE_MS=1000 "$@" 2>/dev/null) || true
  fp=$(awk '/^first-paint-us/ { print $2 }' <<<"$out")
  [ -n "$fp" ] || { echo "failed failed failed"; return; }
  echo "$((fp - t0)) $(awk '/^vmrss-kib/ { r = $2 } /^rssanon-kib/ { a = $2 } END { print r, a }' <<<"$out")"
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "failed"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The yardstick is the minimal program with Qt Network and one connection
# (to the same site); the bare one and the yardstick with a line of text are
# shown beside it. Each round starts all four, in turns.
say "start-up: $starts starts of each program, taken in turn"
: >"$scratch/start.watcher"; : >"$scratch/start.net"; : >"$scratch/start.minimal"; : >"$scratch/start.text"
for ((i = 0; i < starts; i++)); do
  KX53_PROBE_WINDOW=KX53f1 start_once "$probe_bin" --bench >>"$scratch/start.watcher"
  KX53_PROBE_WINDOW=minimal start_once "$net_bin" --connect "$site" >>"$scratch/start.net"
  KX53_PROBE_WINDOW=minimal start_once "$minimal_bin" >>"$scratch/start.minimal"
  KX53_PROBE_WINDOW=minimal start_once "$net_bin" --connect "$site" --with-text >>"$scratch/start.text"
done
col_median() { awk -v c="$2" '$c != "failed" { print $c }' "$1" | median; }
col_count() { awk '$1 != "failed"' "$1" | wc -l; }
w_start=$(col_median "$scratch/start.watcher" 1); n_start=$(col_median "$scratch/start.net" 1)
m_start=$(col_median "$scratch/start.minimal" 1); t_start=$(col_median "$scratch/start.text" 1)
w_rss=$(col_median "$scratch/start.watcher" 2); n_rss=$(col_median "$scratch/start.net" 2)
m_rss=$(col_median "$scratch/start.minimal" 2); t_rss=$(col_median "$scratch/start.text" 2)
w_anon=$(col_median "$scratch/start.watcher" 3); n_anon=$(col_median "$scratch/start.net" 3)
starts_ok="$(col_count "$scratch/start.watcher")/$(col_count "$scratch/start.net")"

# ---- the first https read --------------------------------------------------
# The TLS library loads at the first https address, not at start. Each fresh
# process reads once over http (which must leave it unloaded), then twice
# over https from a second site with a throw-away certificate.
say "first https read: $first_uses fresh processes"
certs="$scratch/certs"
mkdir -p "$certs"
ossl() { openssl "$@" >>"$certs/openssl.log" 2>&1 || { say "openssl $1 failed:"; cat "$certs/openssl.log" >&2; exit 1; }; }
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$certs/site.ext"
ossl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$certs/ca.key" -out "$certs/ca.pem" \
  -days 2 -subj "/CN=kx53 bench CA" -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
ossl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$certs/site.key" -out "$certs/site.csr" \
  -subj /CN=localhost
ossl x509 -req -in "$certs/site.csr" -CA "$certs/ca.pem" -CAkey "$certs/ca.key" -CAcreateserial -out "$certs/site.pem" \
  -days 2 -extfile "$certs/site.ext"
start_site tls_site "$site_bin" --cert "$certs/site.pem" --key "$certs/site.key"
tls_site="localhost:${tls_site##*:}"
: >"$scratch/firstuse"
for ((i = 0; i < first_uses; i++)); do
  "$firstuse_bin" --http "$site" --https "$tls_site" --ca "$certs/ca.pem" 2>>"$scratch/firstuse.err" |
    awk '{ v[$1] = $2 } END { if (length(v) >= 10) print v["https1-us"], v["https1-cpu-us"], v["https2-us"], v["https2-cpu-us"], \
      v["rss-https1-kib"] - v["rss-http-kib"], v["tls-after-http"], v["http-us"] }' >>"$scratch/firstuse" || true
done
fu_count=$(wc -l <"$scratch/firstuse")
[ "$fu_count" -gt 0 ] || { say "kx53-firstuse gave nothing:"; cat "$scratch/firstuse.err" >&2; }
fu_first=$(col_median "$scratch/firstuse" 1); fu_first_cpu=$(col_median "$scratch/firstuse" 2)
fu_second=$(col_median "$scratch/firstuse" 3); fu_second_cpu=$(col_median "$scratch/firstuse" 4)
fu_rss=$(col_median "$scratch/firstuse" 5); fu_http=$(col_median "$scratch/firstuse" 7)
fu_loaded=$(awk '$6 != 0' "$scratch/firstuse" | wc -l)

# ---- the first desktop notice ------------------------------------------------
# Each fresh process sends two notices on a session bus of its own, to a
# notification server of its own: the first may connect the bus.
say "first notice: $first_uses fresh processes, each on a bus of its own"
: >"$scratch/noticeuse"
for ((i = 0; i < first_uses; i++)); do
  dbus-run-session --config-file="$root/tests/attention/private-bus.conf" -- bash -c '
    "$1" --serve >"$2/serve.out" 2>&1 & server=$!
    for _ in $(seq 100); do grep -q serving "$2/serve.out" 2>/dev/null && break; sleep 0.05; done
    "$1"; kill $server' _ "$noticeuse_bin" "$scratch" 2>>"$scratch/noticeuse.err" |
    awk '{ v[$1] = $2 } END { if (v["answered"] == 2) print v["send1-us"], v["send1-cpu-us"], v["answer1-us"], \
      v["send2-us"], v["send2-cpu-us"], v["answer2-us"], v["make-us"] }' >>"$scratch/noticeuse" || true
done
nu_count=$(wc -l <"$scratch/noticeuse")
[ "$nu_count" -gt 0 ] || { say "kx53-noticeuse gave nothing:"; cat "$scratch/noticeuse.err" >&2; }
nu_send1=$(col_median "$scratch/noticeuse" 1); nu_cpu1=$(col_median "$scratch/noticeuse" 2)
nu_answer1=$(col_median "$scratch/noticeuse" 3); nu_send2=$(col_median "$scratch/noticeuse" 4)
nu_cpu2=$(col_median "$scratch/noticeuse" 5); nu_answer2=$(col_median "$scratch/noticeuse" 6)
nu_make=$(col_median "$scratch/noticeuse" 7)

# ---- idle CPU ------------------------------------------------------------
# Both programs side by side; the Watcher has one test alarm and one test
# warning, so both logs flash every second.
say "idle CPU: sampling for $idle_seconds s"
KX53_PROBE=1 KX53_PROBE_WINDOW=KX53f1 KX53_PROBE_CLICK=Button1,Button2 KX53_PROBE_SETTLE_MS=500 KX53_PROBE_STAY=1 \
  "$probe_bin" --bench >"$scratch/idle.watcher" 2>/dev/null &
idle_w=$!; pids+=($idle_w)
KX53_PROBE=1 KX53_PROBE_WINDOW=minimal KX53_PROBE_SETTLE_MS=500 KX53_PROBE_STAY=1 \
  "$minimal_bin" >"$scratch/idle.minimal" 2>/dev/null &
idle_m=$!; pids+=($idle_m)
for _ in $(seq 200); do
  grep -q '^ready' "$scratch/idle.watcher" 2>/dev/null && grep -q '^ready' "$scratch/idle.minimal" 2>/dev/null && break
  sleep 0.1
done
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
w0=$(ticks $idle_w); m0=$(ticks $idle_m); t0=$(now_us)
sleep "$idle_seconds"
w1=$(ticks $idle_w); m1=$(ticks $idle_m); t1=$(now_us)
hz=$(getconf CLK_TCK)
idle_pct() { awk -v d=$(($2 - $1)) -v hz="$hz" -v us=$((t1 - t0)) 'BEGIN { printf "%.3f", d / hz / (us / 1e6) * 100 }'; }
w_idle=$(idle_pct "$w0" "$w1"); m_idle=$(idle_pct "$m0" "$m1")
flashing=no
grep -q '^ready' "$scratch/idle.watcher" && flashing=yes
kill "$idle_w" "$idle_m" 2>/dev/null || true

# ---- the service mode ------------------------------------------------------
# Judged against its own yardstick (a minimal Qt Core program linking Qt
# Network that makes one request): measured here, its rows after the idle row.

# ---- the table -----------------------------------------------------------
fmt_us() { awk -v v="$1" 'BEGIN { if (v !~ /^[0-9.]+$/) print v; else if (v >= 10000) printf "%.2f ms", v / 1000; else if (v >= 10) printf "%.1f us", v; else printf "%.2f us", v }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a !~ /^[0-9.]+$/ || b !~ /^[0-9.]+$/ || b == 0) print "-"; else printf "%.2fx", a / b }'; }
verdict() { # ratio-text limit
  awk -v r="${1%x}" -v l="$2" 'BEGIN { if (r !~ /^[0-9.]+$/) print "?"; else if (r + 0 <= l + 0) print "met"; else print "MISSED" }'; }

rows=()
row() { rows+=("$(printf '%s\t%s\t%s\t%s\t%s\t%s\t%s' "$@")"); }
bench_row() { # label name [reference-label reference-us ratio-on(real|cpu) limit]
  local r c
  read -r r c < <(bm "$2")
  row "$1" "$(fmt_us "$r")" "$(fmt_us "$c")" "-" "-" "-" "-"
}

bench_row "Interpret one status page (bytes to judged reading)" BM_InterpretPage
bench_row "One chart column (StripChart::PlotReadings)" BM_ChartColumn
bench_row "Activity-log append at the 201-line cap" BM_ActivityLogAppendAtCap
bench_row "  same, with the redraw it causes" BM_ActivityLogAppendAtCapPainted
read -r hy hyc < <(bm "BM_HistoryOpenYear/iterations:5")
row "History: a year read (262,800 lines, 5 files) and plotted" "$(fmt_us "$hy")" "$(fmt_us "$hyc")" "1 s" \
  "$(ratio "$hy" 1000000)" "<= 1.00x" "$(verdict "$(ratio "$hy" 1000000)" 1.0)"
bench_row "  its rules judged again over the year (limits and a rate)" "BM_HistoryRulesYear/0/iterations:5"

# Both ways round: the warnings log long, then the alarms log long. The
# length's own factor is the geometric mean of the two ratios.
paired_rows() { # label benchmark-name short-entries judged(yes|no)
  local l0 s0 l1 s1 r
  read -r l0 s0 < <(paired "$2/0/$3")
  read -r l1 s1 < <(paired "$2/1/$3")
  r=$(awk -v a="$l0" -v b="$s0" -v c="$l1" -v d="$s1" 'BEGIN {
        if (a !~ /^[0-9.]+$/ || b !~ /^[0-9.]+$/ || c !~ /^[0-9.]+$/ || d !~ /^[0-9.]+$/ || b == 0 || d == 0) print "-";
        else printf "%.2fx", sqrt((a / b) * (c / d)) }')
  if [ "$4" = yes ]; then
    row "$1" "$(fmt_us "$l0") / $(fmt_us "$l1")" "-" "$3: $(fmt_us "$s0") / $(fmt_us "$s1")" "$r" "<= 1.10x" "$(verdict "$r" 1.10)"
  else
    row "$1" "$(fmt_us "$l0") / $(fmt_us "$l1")" "-" "$3: $(fmt_us "$s0") / $(fmt_us "$s1")" "$r" "-" "-"
  fi
}
# Judged with the redraw it causes, as the operator sees it; the call alone
# is shown without a target.
paired_rows "Log entry with its redraw, 100,000 entries against 10 (CPU)" BM_PairedLogEntryPainted 10 yes
paired_rows "  the call alone, 100,000 against 10" BM_PairedLogEntry 10 no
paired_rows "  the call alone against 1,000 entries (both scroll)" BM_PairedLogEntry 1000 no

read -r we10 wc10 < <(bm "BM_WarningEntry/10")
read -r we1k wc1k < <(bm "BM_WarningEntry/1000")
read -r we10k wc10k < <(bm "BM_WarningEntry/10000")
read -r we100k wc100k < <(bm "BM_WarningEntry/100000")
read -r wp10 wpc10 < <(bm "BM_WarningEntryPainted/10")
read -r wp1k wpc1k < <(bm "BM_WarningEntryPainted/1000")
read -r wp100k wpc100k < <(bm "BM_WarningEntryPainted/100000")
# The same one log at a time, the sizes measured one after another: these
# drift with the machine, so they show the shape, not the verdict.
row "Warning entry, one log at a time, 10 entries" "$(fmt_us "$we10")" "$(fmt_us "$wc10")" "-" "-" "-" "-"
row "  log holding 1,000 entries (scrolls)" "$(fmt_us "$we1k")" "$(fmt_us "$wc1k")" "10 entries (CPU)" "$(ratio "$wc1k" "$wc10")" "-" "-"
row "  log holding 10,000 entries" "$(fmt_us "$we10k")" "$(fmt_us "$wc10k")" "10 entries (CPU)" "$(ratio "$wc10k" "$wc10")" "-" "-"
row "  log holding 100,000 entries" "$(fmt_us "$we100k")" "$(fmt_us "$wc100k")" "10 entries (CPU)" "$(ratio "$wc100k" "$wc10")" "-" "-"
row "  with redraw, 10 entries" "$(fmt_us "$wp10")" "$(fmt_us "$wpc10")" "-" "-" "-" "-"
row "  with redraw, 1,000 entries" "$(fmt_us "$wp1k")" "$(fmt_us "$wpc1k")" "10 entries (CPU)" "$(ratio "$wpc1k" "$wpc10")" "-" "-"
row "  with redraw, 100,000 entries" "$(fmt_us "$wp100k")" "$(fmt_us "$wpc100k")" "10 entries (CPU)" "$(ratio "$wpc100k" "$wpc10")" "-" "-"

read -r rc0 rcc0 < <(bm "BM_ReadCycle/memosHidden:0/min_time:2.000/real_time")
read -r rc1 rcc1 < <(bm "BM_ReadCycle/memosHidden:1/min_time:2.000/real_time")
read -r hf hfc < <(bm "BM_HttpFetch/min_time:2.000/real_time")
r=$(ratio "$rc0" "$curl_wall")
row "Read cycle, click to parsed reading, memos shown" "$(fmt_us "$rc0")" "$(fmt_us "$rcc0")" "curl $(fmt_us "$curl_wall")" "$r" "<= 1.5x" "$(verdict "$r" 1.5)"
r=$(ratio "$rc1" "$curl_wall")
row "Read cycle, memos hidden (as repeated reading runs)" "$(fmt_us "$rc1")" "$(fmt_us "$rcc1")" "curl $(fmt_us "$curl_wall")" "$r" "<= 1.5x" "$(verdict "$r" 1.5)"
r=$(ratio "$hf" "$curl_wall")
row "  the HTTP fetch alone, no window" "$(fmt_us "$hf")" "$(fmt_us "$hfc")" "curl $(fmt_us "$curl_wall")" "$r" "-" "-"
row "  curl: one process, $fetches fetches (before/after)" "$(fmt_us "$curl_wall")" "$(fmt_us "$curl_cpu")" "$(fmt_us "$curl_wall_a") / $(fmt_us "$curl_wall_b")" "-" "-" "-"
row "  curl: one process per fetch (50)" "$(fmt_us "$curl_proc")" "-" "-" "-" "-" "-"

r=$(ratio "$w_start" "$n_start")
row "Start-up to first paint (median of $starts_ok starts)" "$(fmt_us "$w_start")" "-" "minimal+net $(fmt_us "$n_start")" "$r" "<= 1.5x" "$(verdict "$r" 1.5)"
r=$(ratio "$w_start" "$m_start")
row "  against the bare minimal program" "$(fmt_us "$w_start")" "-" "bare $(fmt_us "$m_start")" "$r" "-" "-"
r=$(ratio "$w_start" "$t_start")
row "  against minimal+net with one text line" "$(fmt_us "$w_start")" "-" "text $(fmt_us "$t_start")" "$r" "-" "-"
r=$(ratio "$w_rss" "$n_rss")
row "Resident memory 1 s after first paint (VmRSS)" "$w_rss KiB" "-" "minimal+net $n_rss KiB" "$r" "<= 1.3x" "$(verdict "$r" 1.3)"
r=$(ratio "$w_rss" "$m_rss")
row "  against the bare minimal program" "$w_rss KiB" "-" "bare $m_rss KiB" "$r" "-" "-"
r=$(ratio "$w_rss" "$t_rss")
row "  against minimal+net with one text line" "$w_rss KiB" "-" "text $t_rss KiB" "$r" "-" "-"
r=$(ratio "$w_anon" "$n_anon")
row "  private part (RssAnon)" "$w_anon KiB" "-" "minimal+net $n_anon KiB" "$r" "-" "-"
r=$(ratio "$fu_first" "$fu_second")
row "First https read, TLS loaded with it (median of $fu_count)" "$(fmt_us "$fu_first")" "$(fmt_us "$fu_first_cpu")" \
  "second $(fmt_us "$fu_second")" "$r" "-" "-"
row "  its CPU against the second's" "$(fmt_us "$fu_first_cpu")" "-" "second $(fmt_us "$fu_second_cpu")" \
  "$(ratio "$fu_first_cpu" "$fu_second_cpu")" "-" "-"
row "  resident memory the first https read adds" "$fu_rss KiB" "-" "-" "-" "-" "-"
row "  TLS library loaded by an http read (of $fu_count)" "$fu_loaded" "-" "http read $(fmt_us "$fu_http")" "-" "0" \
  "$(awk -v n="$fu_loaded" -v c="$fu_count" 'BEGIN { print (c > 0 && n == 0) ? "met" : "MISSED" }')"
row "First desktop notice, the call (median of $nu_count)" "$(fmt_us "$nu_send1")" "$(fmt_us "$nu_cpu1")" \
  "second $(fmt_us "$nu_send2")" "$(ratio "$nu_send1" "$nu_send2")" "-" "-"
row "  to the server's answer" "$(fmt_us "$nu_answer1")" "-" "second $(fmt_us "$nu_answer2")" \
  "$(ratio "$nu_answer1" "$nu_answer2")" "-" "-"
row "  making the notifier (at the window's start)" "$(fmt_us "$nu_make")" "-" "-" "-" "-" "-"
row "Idle CPU, both logs flashing ($idle_seconds s)" "$w_idle %" "-" "minimal $m_idle %" "-" "< 0.5 %" \
  "$(awk -v v="$w_idle" -v f="$flashing" 'BEGIN { print (f == "yes" && v < 0.5) ? "met" : (f == "yes" ? "MISSED" : "?") }')"

echo
echo "kx53 benchmarks: Release, $platform_text, commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'), $(nproc) CPUs, load average $load_at_start at start; site $site"
echo "Watcher = median real time of $reps repetitions (benchmarks) or as named; CPU = its CPU time; ratios on the first column unless marked"
{
  printf 'Measure\tWatcher\tCPU\tAgainst\tRatio\tTarget\tResult\n'
  printf '%s\n' "${rows[@]}"
} | print_table

# ---- the stall probe -----------------------------------------------------
if [ "${BENCH_STALL:-1}" != 0 ]; then
  say "stall probe (its own Xvfb and openbox)"
  echo
  STALL_SKIP_BUILD=1 "$root/scripts/stall.sh" || true
fi

# ---- the service ---------------------------------------------------------
if [ "${BENCH_SERVICE:-1}" != 0 ]; then
  say "the service's rows"
  BENCH_SKIP_BUILD=1 "$root/scripts/bench-service.sh" || true
fi
