#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The service's rows of the benchmark table (scripts/bench.sh runs this at its
# end; it also runs alone): the resident memory of `kx53 --headless` a second
# after its first read against a minimal Qt Core + Network program that reads
# the same page once (median of starts taken in turns; target within 1.3x);
# its CPU use while idle between reads (target under 0.1 %); one scrape of
# /metrics; the reads' timing while scrapers misbehave (1,000 idle
# connections and a request line without end), against the same run
# undisturbed; and a scraper's share answered while a client holds the
# connection cap's worth of idle connections, then 1,000, reopening each one
# the service closes (target: at least 99 %).
#
# Settings (environment):
#   BENCH_SERVICE_STARTS  starts of each program, in turns (default 11)
#   BENCH_IDLE_SECONDS    idle sampling time (default 60; below the 2-minute interval)
#   BENCH_SCRAPES         scrapes timed (default 500)
#   BENCH_HOSTILE_SECONDS length of each half of the timing run (default 60)
#   BENCH_HOLD_SECONDS    length of each held-connections run (default 60)
#   BENCH_SKIP_BUILD=1    use build/bench as it is
#   BENCH_JOBS            parallel build jobs (default 2)
#   BENCH_BUILD_DIR       the Release build folder (default build/bench)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${BENCH_BUILD_DIR:-$root/build/bench}" 2>/dev/null && pwd || echo "$root/build/bench")
starts=${BENCH_SERVICE_STARTS:-11}
idle_seconds=${BENCH_IDLE_SECONDS:-60}
scrapes=${BENCH_SCRAPES:-500}
hostile_seconds=${BENCH_HOSTILE_SECONDS:-60}
hold_seconds=${BENCH_HOLD_SECONDS:-60}
say() { echo "bench-service: $*" >&2; }

if [ "${BENCH_SKIP_BUILD:-0}" != 1 ]; then
  say "building Release in $build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKX53_BUILD_BENCH=ON -DKX53_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --parallel "${BENCH_JOBS:-2}" --target kx53 kx53-site kx53-minimal-service >&2
fi
kx53_bin="$build/src/kx53"
minimal_bin="$build/bench/kx53-minimal-service"
site_bin="$build/tools/site/kx53-site"

# shellcheck source=lib/background.sh
. "$root/scripts/lib/background.sh"
# shellcheck source=lib/table.sh
. "$root/scripts/lib/table.sh"
make_scratch kx53-bench-service
start_site site "$site_bin"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent

write_settings() { # folder [extra]
  mkdir -p "$1"
  printf '[IP Settings]\r\nPort=80\r\nToMonitor=%s/\r\n[Watch]\r\nChannel=1\r\nTemperature=58\r\n[Time Zone]\r\nDiff=0\r\n%s' \
    "$site" "${2:-}" >"$1/KX53ini.txt"
}
wait_for() { # file pattern [tenths]
  local i
  for ((i = 0; i < ${3:-600}; i++)); do grep -q -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
rss_of() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "failed"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
now_us() { echo "${EPOCHREALTIME/./}"; }

# ---- memory a second after the first read --------------------------------
say "memory: $starts starts of each, in turns"
: >"$scratch/rss.service"; : >"$scratch/rss.minimal"
for ((i = 0; i < starts; i++)); do
  d="$scratch/mem$i"; write_settings "$d"
  (cd "$d" && exec "$kx53_bin" --headless 2>"$d/err") & p=$!; pids+=($p)
  if wait_for "$d/err" '^<6>Reading: '; then sleep 1; rss_of $p >>"$scratch/rss.service"; fi
  kill -TERM $p 2>/dev/null || true; wait $p 2>/dev/null || true
  "$minimal_bin" "$site" >"$d/out" 2>/dev/null & p=$!; pids+=($p)
  if wait_for "$d/out" '^read '; then sleep 1; rss_of $p >>"$scratch/rss.minimal"; fi
  kill -TERM $p 2>/dev/null || true; wait $p 2>/dev/null || true
done
s_rss=$(median <"$scratch/rss.service"); m_rss=$(median <"$scratch/rss.minimal")

# ---- idle CPU between reads, and one scrape -------------------------------
say "idle CPU: $idle_seconds s between two reads"
d="$scratch/idle"; write_settings "$d"
(cd "$d" && exec "$kx53_bin" --headless --metrics 127.0.0.1:0 2>"$d/err") & idle_p=$!; pids+=($idle_p)
wait_for "$d/err" '^<6>Reading: ' || { say "the service did not read:"; cat "$d/err" >&2; exit 1; }
metrics=$(sed -nE 's#.*metrics at http://([0-9.:]+)/metrics.*#\1#p' "$d/err" | head -1)
sleep 1
t0=$(now_us); k0=$(ticks $idle_p)
sleep "$idle_seconds"
t1=$(now_us); k1=$(ticks $idle_p)
hz=$(getconf CLK_TCK)
idle=$(awk -v d=$((k1 - k0)) -v hz="$hz" -v us=$((t1 - t0)) 'BEGIN { printf "%.3f", d / hz / (us / 1e6) * 100 }')
reads_during=$(grep -c '^<7>Read begun' "$d/err")

say "scrapes: $scrapes of /metrics on one kept-alive connection"
cfg="$scratch/curl.cfg"; : >"$cfg"
for ((i = 0; i < scrapes; i++)); do printf 'url = "http://%s/metrics"\noutput = "/dev/null"\n' "$metrics" >>"$cfg"; done
k0=$(ticks $idle_p); t0=$(now_us)
curl -s -K "$cfg"
t1=$(now_us); k1=$(ticks $idle_p)
scrape_us=$(( (t1 - t0) / scrapes ))
scrape_cpu_us=$(awk -v d=$((k1 - k0)) -v hz="$hz" -v n="$scrapes" 'BEGIN { printf "%.1f", d / hz * 1e6 / n }')
scrape_bytes=$(curl -s "http://$metrics/metrics" | wc -c)
kill -TERM $idle_p; wait $idle_p 2>/dev/null || true

# ---- reads on time while scrapers misbehave -------------------------------
# A read every 2 s (the test setting divides the 2-minute interval by 60);
# each read's start is stamped as its line arrives.
say "timing: ${hostile_seconds} s undisturbed, then ${hostile_seconds} s under 1,000 idle connections and an endless request line"
d="$scratch/timing"; write_settings "$d"
(cd "$d" && KX53_TEST_TIMER_DIVISOR=60 exec "$kx53_bin" --headless --metrics 127.0.0.1:0 2> >(
  while IFS= read -r line; do printf '%s %s\n' "$(now_us)" "$line"; done >"$d/err")) & timing_p=$!; pids+=($timing_p)
wait_for "$d/err" 'metrics at http' || { say "the service did not start"; exit 1; }
tmetrics=$(sed -nE 's#.*metrics at http://([0-9.:]+)/metrics.*#\1#p' "$d/err" | head -1)
sleep "$hostile_seconds"
mark=$(now_us)
python3 - "$tmetrics" "$hostile_seconds" <<'EOF' &
import socket, sys, time
host, port = sys.argv[1].rsplit(":", 1)
end = time.monotonic() + float(sys.argv[2])
idle = []
for _ in range(1000):
    try:
        idle.append(socket.create_connection((host, int(port)), timeout=5))
    except OSError:
        pass
sent = 0
chunk = b"A" * (1 << 20)
while time.monotonic() < end:
    try:
        s = socket.create_connection((host, int(port)), timeout=5)
        s.sendall(b"GET /")
        while time.monotonic() < end and sent < 1024:
            s.sendall(chunk)
            sent += 1
    except OSError:
        pass
    # Whoever was dropped comes back.
    for i, c in enumerate(idle):
        if c.fileno() < 0:
            continue
        try:
            c.setblocking(False)
            if c.recv(1) == b"":
                c.close()
                idle[i] = socket.create_connection((host, int(port)), timeout=5)
        except BlockingIOError:
            pass
        except OSError:
            pass
    time.sleep(0.2)
print(f"hostile: {sent} MiB of request line sent", file=sys.stderr)
EOF
hostile_p=$!; pids+=($hostile_p)
wait $hostile_p || true
stop=$(now_us)
kill -TERM $timing_p; wait $timing_p 2>/dev/null || true
# Lateness of each read against the first read's tick plus whole intervals.
lateness() { # from-us to-us
  awk -v from="$1" -v to="$2" -v iv=2000000 '
    $2 == "<7>Read" && $3 == "begun" { n++; if (n == 1) first = $1; if ($1 >= from && $1 < to && n > 1) {
        late = ($1 - first) - (n - 1) * iv; if (late > max) max = late; sum += late; c++ } }
    END { printf "%d %.1f %.1f\n", c, (c ? sum / c : 0) / 1000, max / 1000 }' "$d/err"
}
read -r calm_n calm_mean calm_max < <(lateness 0 "$mark")
read -r hostile_n hostile_mean hostile_max < <(lateness "$mark" "$stop")
expected=$(( (stop - mark) / 2000000 ))

# ---- scrapes while a client holds idle connections ----------------------
# One client holds N connections that send nothing and opens a new one for
# each the service closes, at once; a scraper GETs /metrics every 0.5 s on a
# connection of its own, each answer awaited up to 5 s.
say "held connections: $hold_seconds s each with 64, then 1,000 idle connections held and reopened"
d="$scratch/hold"; write_settings "$d"
(cd "$d" && KX53_TEST_TIMER_DIVISOR=60 exec "$kx53_bin" --headless --metrics 127.0.0.1:0 2>"$d/err") & hold_p=$!; pids+=($hold_p)
wait_for "$d/err" 'metrics at http' || { say "the service did not start"; exit 1; }
hmetrics=$(sed -nE 's#.*metrics at http://([0-9.:]+)/metrics.*#\1#p' "$d/err" | head -1)
hold() { # connections; prints: answered asked reopened failed-opens slowest-ms
  python3 - "$hmetrics" "$hold_seconds" "$1" <<'EOF'
import resource, selectors, socket, sys, threading, time
host, port = sys.argv[1].rsplit(":", 1)
port = int(port)
seconds, held_count = float(sys.argv[2]), int(sys.argv[3])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, held_count + 256)), hard))
end = time.monotonic() + seconds
sel = selectors.DefaultSelector()
reopened = failed_opens = 0
answered = asked = 0
slowest = 0.0

def open_one():
    global failed_opens
    try:
        s = socket.create_connection((host, port), timeout=5)
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ)
    except OSError:
        failed_opens += 1

def scrape():
    global answered, asked, slowest
    tick = time.monotonic()
    while tick < end:
        asked += 1
        t0 = time.monotonic()
        try:
            with socket.create_connection((host, port), timeout=5) as s:
                s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                data = b""
                while time.monotonic() - t0 < 5:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    data += chunk
            if data.startswith(b"HTTP/1.1 200") and b"kx53_reads_total" in data:
                answered += 1
                slowest = max(slowest, time.monotonic() - t0)
        except OSError:
            pass
        tick += 0.5
        time.sleep(max(0.0, tick - time.monotonic()))

for _ in range(held_count):
    open_one()
scraper = threading.Thread(target=scrape)
scraper.start()
while time.monotonic() < end:
    for key, _ in sel.select(timeout=0.1):
        s = key.fileobj
        try:
            gone = s.recv(4096) == b""
        except BlockingIOError:
            continue
        except OSError:
            gone = True
        if gone:
            sel.unregister(s)
            s.close()
            reopened += 1
            open_one()
scraper.join()
print(f"{answered} {asked} {reopened} {failed_opens} {slowest * 1000:.0f}")
EOF
}
hold64=$(hold 64)
hold1k=$(hold 1000)
kill -TERM $hold_p; wait $hold_p 2>/dev/null || true
hold_row() { # connections "answered asked reopened failed slowest"
  local ok n reopened failed slowest pct
  read -r ok n reopened failed slowest <<<"$2"
  pct=$(awk -v a="$ok" -v n="$n" 'BEGIN { if (n > 0) printf "%.1f", a / n * 100; else print "?" }')
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "Scrapes every 0.5 s, $1 idle connections held and reopened" \
    "$ok of $n answered ($pct %)" "$reopened reopened, $failed not opened; slowest $slowest ms" "-" ">= 99 %" \
    "$(awk -v v="$pct" 'BEGIN { if (v !~ /^[0-9.]+$/) print "?"; else if (v + 0 >= 99) print "met"; else print "MISSED" }')"
}

# ---- rows --------------------------------------------------------------
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a !~ /^[0-9.]+$/ || b !~ /^[0-9.]+$/ || b == 0) print "-"; else printf "%.2fx", a / b }'; }
verdict() { awk -v v="$1" -v l="$2" 'BEGIN { if (v !~ /^[0-9.]+$/) print "?"; else if (v + 0 <= l + 0) print "met"; else print "MISSED" }'; }
r=$(ratio "$s_rss" "$m_rss")
echo
echo "kx53 service: $(basename "$build") build, commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'), $(nproc) CPUs, load average $(cut -d' ' -f1 /proc/loadavg); site $site"
{
  printf 'Measure\tService\tAgainst\tRatio\tTarget\tResult\n'
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "Resident memory 1 s after the first read (median of $starts)" "$s_rss KiB" \
    "Core+Network, one read $m_rss KiB" "$r" "<= 1.3x" "$(verdict "${r%x}" 1.3)"
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "Idle CPU between reads ($idle_seconds s, $((reads_during - 1)) reads in it)" "$idle %" "-" "-" "< 0.1 %" \
    "$(awk -v v="$idle" -v r="$reads_during" 'BEGIN { print (r == 1 && v < 0.1) ? "met" : (r == 1 ? "MISSED" : "?") }')"
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "One scrape of /metrics ($scrape_bytes bytes, kept alive)" "$scrape_us us" \
    "service CPU $scrape_cpu_us us" "-" "-" "-"
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "Reads every 2 s, undisturbed: late by (mean/max)" "$calm_mean / $calm_max ms" "$calm_n reads" "-" "-" "-"
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "  under 1,000 idle connections + endless request line" "$hostile_mean / $hostile_max ms" \
    "$hostile_n of $expected reads" "-" "every read" "$([ "$hostile_n" -ge "$expected" ] && echo met || echo MISSED)"
  hold_row 64 "$hold64"
  hold_row 1,000 "$hold1k"
} | print_table
