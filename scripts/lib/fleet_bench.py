#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The fleet at 1,000 and at 10,000 sites against one static server, beside a
blackbox exporter probing the same 1,000 pages. Started by
scripts/bench-fleet.sh, which says what the settings mean.

Everything listens on 127.0.0.1 only; every loop is bounded in count and in
time. The one page every site serves is the simulated site's, fetched from
kx53-site and written into nginx's root every 30 s (so that its date-time
moves on as a real site's does). Each read's lateness is taken from nginx's
access log: the time the request arrived against the slot the site's phase
puts it in on the wall clock's grid. Rows are printed tab-separated, heading
first, for scripts/lib/table.sh.
"""
import argparse
import json
import os
import re
import selectors
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

MAX_SITES = 10000
MAX_SECONDS = 1800


def log(*args):
    print("bench-fleet:", *args, file=sys.stderr, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def pss_kib(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def phase_ms(name, interval_ms):
    # The fleet's own: FNV-1a over the name's UTF-8, modulo the interval.
    h = 1469598103934665603
    for b in name.encode():
        h ^= b
        h = (h * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h % interval_ms


def window_ms(t0, t1):
    # A window's bounds in whole milliseconds: a slot is a whole millisecond,
    # and one compared with a fraction of a millisecond at one bound and not
    # at the other is counted in one place and looked for in another.
    return int(t0 * 1000), int(t1 * 1000)


def percentile(values, p):
    if not values:
        return float("nan")
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def wait_until(predicate, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(0.1)
    sys.exit(f"bench-fleet: {what} did not happen within {seconds} s")


def get(url, timeout=30):
    with urllib.request.urlopen(url, timeout=timeout) as r:
        return r.read()


class Run:
    def __init__(self, a):
        self.a = a
        self.scratch = tempfile.mkdtemp(prefix="kx53-bench-fleet.")
        self.procs = []
        self.interval_ms = 120000 // a.divisor

    # ---- the page and the static server ---------------------------------
    def start_page(self):
        out = open(os.path.join(self.scratch, "kx53-site.log"), "wb")
        site = subprocess.Popen([self.a.site, "--listen", "127.0.0.1", "--port", "0"], stdout=out,
                                stderr=subprocess.STDOUT)
        self.procs.append(site)
        port = None

        def listening():
            nonlocal port
            with open(out.name) as f:
                m = re.search(r":(\d+)/", f.readline())
            port = m and int(m.group(1))
            return port is not None
        wait_until(listening, 10, "kx53-site's start")
        self.page_url = f"http://127.0.0.1:{port}/"
        self.www = os.path.join(self.scratch, "www")
        os.mkdir(self.www)
        self.refresh_page()
        self.stop_refresh = threading.Event()

        def refresher():
            while not self.stop_refresh.wait(30):
                self.refresh_page()
        threading.Thread(target=refresher, daemon=True).start()

    def refresh_page(self):
        page = get(self.page_url)
        tmp = os.path.join(self.www, ".status.htm")
        with open(tmp, "wb") as f:
            f.write(page)
        os.rename(tmp, os.path.join(self.www, "status.htm"))

    def start_nginx(self):
        self.nginx_port = free_port()
        self.access_log = os.path.join(self.scratch, "access.log")
        conf = os.path.join(self.scratch, "nginx.conf")
        user = "user root;\n" if os.geteuid() == 0 else ""
        with open(conf, "w") as f:
            f.write(f"""{user}worker_processes 2;
daemon off;
pid {self.scratch}/nginx.pid;
error_log {self.scratch}/nginx-error.log warn;
worker_rlimit_nofile 65536;
events {{ worker_connections 16384; }}
http {{
  log_format fleet '$msec $request_time $status $request_uri';
  access_log {self.access_log} fleet buffer=256k flush=1s;
  client_body_temp_path {self.scratch}/nginx-body;
  proxy_temp_path {self.scratch}/nginx-proxy;
  fastcgi_temp_path {self.scratch}/nginx-fastcgi;
  uwsgi_temp_path {self.scratch}/nginx-uwsgi;
  scgi_temp_path {self.scratch}/nginx-scgi;
  server {{
    listen 127.0.0.1:{self.nginx_port} backlog=4096;
    root {self.www};
    default_type text/html;
    etag off;
    location / {{ try_files /status.htm =404; }}
  }}
}}
""")
        p = subprocess.Popen(["nginx", "-c", conf, "-p", self.scratch], stdout=subprocess.DEVNULL,
                             stderr=open(os.path.join(self.scratch, "nginx.out"), "wb"))
        self.procs.append(p)
        wait_until(lambda: self.answers(f"http://127.0.0.1:{self.nginx_port}/x"), 10, "nginx's start")

    def answers(self, url):
        try:
            get(url, timeout=2)
            return True
        except Exception:
            return False

    def requests(self, prefix, t0, t1):
        # (name, arrival) of every request for prefix+NAME that arrived in [t0, t1).
        out = []
        pat = re.compile(r"^(\d+\.\d+) (\d+\.\d+) (\d+) " + re.escape(prefix) + r"([^/?\s]+)$")
        with open(self.access_log) as f:
            for line in f:
                m = pat.match(line.rstrip("\n"))
                if not m:
                    continue
                arrival = float(m.group(1)) - float(m.group(2))
                if t0 <= arrival < t1:
                    out.append((m.group(4), arrival))
        return out

    # ---- sites and fleets ------------------------------------------------
    def make_sites(self, n, label):
        folder = os.path.join(self.scratch, label)
        os.mkdir(folder)
        names = [f"site-{i:05d}" for i in range(n)]
        for name in names:
            os.mkdir(os.path.join(folder, name))
            with open(os.path.join(folder, name, "KX53ini.txt"), "wb") as f:
                f.write(b"[IP Settings]\r\nPort=80\r\nToMonitor=127.0.0.1:%d/%s\r\n[Watch]\r\nChannel=1\r\n"
                        b"Temperature=58\r\n[Time Zone]\r\nDiff=0\r\n" % (self.nginx_port, name.encode()))
        with open(os.path.join(folder, "KX53ini.txt"), "wb") as f:
            f.write(b"[Fleet]\r\nReadsAtOnce=%d\r\n" % self.a.reads_at_once)
        return folder, names

    def start_fleet(self, folder, n):
        env = dict(os.environ, KX53_TEST_TIMER_DIVISOR=str(self.a.divisor))
        for key in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            env.pop(key, None)
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent"
        err = os.path.join(folder + ".journal")
        p = subprocess.Popen([self.a.kx53, "--headless", "--sites", folder, "--metrics", "127.0.0.1:0"],
                             cwd=self.scratch, env=env, stdout=subprocess.DEVNULL, stderr=open(err, "wb"))
        self.procs.append(p)
        port = None

        def serving():
            nonlocal port
            if p.poll() is not None:
                sys.exit(f"bench-fleet: the fleet ended: {open(err).read()[-2000:]}")
            with open(err, errors="replace") as f:
                m = re.search(r"Serving metrics at http://127\.0\.0\.1:(\d+)/metrics", f.read())
            port = m and int(m.group(1))
            return port is not None
        t = time.monotonic()
        wait_until(serving, 300, f"the fleet of {n} sites' start")
        log(f"fleet of {n} sites serving after {time.monotonic() - t:.1f} s")
        return p, f"http://127.0.0.1:{port}", err

    def stop(self, p):
        p.send_signal(signal.SIGTERM)
        try:
            return p.wait(120)
        except subprocess.TimeoutExpired:
            p.kill()
            return "killed"

    # ---- the blackbox exporter, driven by a Prometheus --------------------
    def start_blackbox(self, names):
        self.bb_port = free_port()
        conf = os.path.join(self.scratch, "blackbox.yml")
        with open(conf, "w") as f:
            f.write("modules:\n  http_2xx:\n    prober: http\n    timeout: 5s\n"
                    "    http:\n      preferred_ip_protocol: ip4\n")
        bb = subprocess.Popen([self.a.blackbox, f"--config.file={conf}",
                               f"--web.listen-address=127.0.0.1:{self.bb_port}"],
                              stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.scratch, "bb.log"), "wb"))
        self.procs.append(bb)
        wait_until(lambda: self.answers(f"http://127.0.0.1:{self.bb_port}/metrics"), 20, "the exporter's start")
        targets = os.path.join(self.scratch, "bb-targets.json")
        with open(targets, "w") as f:
            json.dump([{"targets": [f"http://127.0.0.1:{self.nginx_port}/bb/{n}" for n in names]}], f)
        prom_conf = os.path.join(self.scratch, "prometheus.yml")
        secs = self.interval_ms / 1000
        with open(prom_conf, "w") as f:
            f.write(f"""global: {{scrape_interval: {secs:g}s, scrape_timeout: {min(5, secs):g}s}}
scrape_configs:
  - job_name: blackbox
    metrics_path: /probe
    params: {{module: [http_2xx]}}
    file_sd_configs: [{{files: ['{targets}']}}]
    relabel_configs:
      - {{source_labels: [__address__], target_label: __param_target}}
      - {{source_labels: [__param_target], target_label: instance}}
      - {{target_label: __address__, replacement: '127.0.0.1:{self.bb_port}'}}
""")
        prom_port = free_port()
        prom = subprocess.Popen([self.a.prometheus, f"--config.file={prom_conf}",
                                 f"--storage.tsdb.path={self.scratch}/prometheus",
                                 f"--web.listen-address=127.0.0.1:{prom_port}"],
                                stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(self.scratch, "prometheus.log"), "wb"))
        self.procs.append(prom)
        return bb, prom

    # ---- measuring -------------------------------------------------------
    def slots(self, names, t0, t1):
        # Slots of every site in [t0, t1), in seconds on the wall clock: in
        # whole milliseconds, as lateness() places each read in its slot.
        iv = self.interval_ms
        lo, hi = window_ms(t0, t1)
        n = 0
        for name in names:
            ph = phase_ms(name, iv)
            first = -(-(lo - ph) // iv) * iv + ph
            if first < hi:
                n += (hi - 1 - first) // iv + 1
        return n

    def lateness(self, prefix, names, t0, t1):
        # Each request against its site's slot: the slot at or before it,
        # or, for one that came a little early, the slot just after. A read
        # counts in the window its slot is in.
        iv = self.interval_ms
        lo, hi = window_ms(t0, t1)
        phases = {n: phase_ms(n, iv) for n in names}
        late = []
        for name, arrival in self.requests(prefix, t0 - iv / 1000, t1 + iv / 1000):
            if name not in phases:
                continue
            ms = arrival * 1000
            off = (ms - phases[name]) % iv
            if off > iv - 500:
                off -= iv
            if lo <= round(ms - off) < hi:
                late.append(off)
        return len(late), late

    def window(self, p, prefix, names, seconds, during=None):
        # A window of whole seconds: CPU, reads done and their lateness.
        time.sleep(1.5)  # past the access log's flush of the second before
        t0 = time.time()
        c0 = cpu_seconds(p.pid)
        end = time.monotonic() + seconds
        extra = during(end) if during else None
        while time.monotonic() < end:
            time.sleep(0.2)
        t1 = time.time()
        c1 = cpu_seconds(p.pid)
        time.sleep(2.5 + self.interval_ms / 1000)  # a read late by an interval, and the log's flush
        expected = self.slots(names, t0, t1)
        done, late = self.lateness(prefix, names, t0, t1)
        return {"cpu": c1 - c0, "expected": expected, "done": done, "late": late, "t0": t0, "t1": t1,
                "extra": extra}


def ms(v):
    return f"{v:.1f} ms" if v == v else "-"


def main():
    ap = argparse.ArgumentParser()
    for opt in ("--kx53", "--site", "--blackbox", "--prometheus"):
        ap.add_argument(opt, required=True)
    ap.add_argument("--small", type=int, default=1000)
    ap.add_argument("--large", type=int, default=10000)
    ap.add_argument("--seconds", type=int, default=120)
    ap.add_argument("--divisor", type=int, default=12)
    ap.add_argument("--reads-at-once", type=int, default=256)
    ap.add_argument("--scrape-every", type=float, default=5)
    a = ap.parse_args()
    if not (1 <= a.small <= a.large <= MAX_SITES and 20 <= a.seconds <= MAX_SECONDS and 1 <= a.divisor <= 60):
        sys.exit(f"bench-fleet: sites 1..{MAX_SITES}, seconds 20..{MAX_SECONDS}, divisor 1..60")
    run = Run(a)
    rows = []
    try:
        run.start_page()
        run.start_nginx()
        iv_s = run.interval_ms / 1000
        log(f"nginx on 127.0.0.1:{run.nginx_port}, a read every {iv_s:g} s, windows of {a.seconds} s")

        # ---- 1,000 sites beside the exporter -----------------------------
        small_dir, small_names = run.make_sites(a.small, "small")
        fleet, base, _ = run.start_fleet(small_dir, a.small)
        bb, prom = run.start_blackbox(small_names)
        time.sleep(iv_s * 2 + 3)  # every site and every target read at least once
        bb_c0 = cpu_seconds(bb.pid)
        bb_t0 = time.time()
        w = run.window(fleet, "/", small_names, a.seconds)
        bb_c1 = cpu_seconds(bb.pid)
        bb_done = len(run.requests("/bb/", bb_t0, w["t1"]))
        fleet_pss, bb_pss = pss_kib(fleet.pid), pss_kib(bb.pid)
        small = {"fleet": w, "fleet_pss": fleet_pss, "bb_pss": bb_pss, "bb_cpu": bb_c1 - bb_c0,
                 "bb_done": bb_done, "bb_expected": run.slots(small_names, bb_t0, w["t1"])}
        for p in (prom, bb):
            run.stop(p)
        small["fleet_exit"] = run.stop(fleet)

        # ---- 10,000 sites, without and with scrapes -----------------------
        large_dir, large_names = run.make_sites(a.large, "large")
        fleet, base, journal = run.start_fleet(large_dir, a.large)
        time.sleep(iv_s * 2 + 3)
        quiet = run.window(fleet, "/", large_names, a.seconds)
        large_pss = pss_kib(fleet.pid)

        def scraper(end):
            times = []

            def loop():
                while time.monotonic() < end - 1:
                    t = time.monotonic()
                    body = get(base + "/metrics", timeout=30)
                    times.append((time.monotonic() - t, len(body)))
                    time.sleep(max(0, a.scrape_every - (time.monotonic() - t)))
            th = threading.Thread(target=loop)
            th.start()
            return (th, times)
        scraped = run.window(fleet, "/", large_names, a.seconds, during=scraper)
        scraped["extra"][0].join()
        large_pss_scraped = pss_kib(fleet.pid)
        # One more of each body, timed by curl.
        timed = {}
        for path in ("/metrics", "/status"):
            c0 = cpu_seconds(fleet.pid)
            out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{time_total} %{size_download}",
                                  base + path], capture_output=True, text=True, timeout=60).stdout.split()
            timed[path] = (float(out[0]), int(out[1]), cpu_seconds(fleet.pid) - c0)
        large_pss_status = pss_kib(fleet.pid)
        counters = get(base + "/metrics").decode()
        late_counter = re.search(r"^kx53_fleet_reads_late_total (\d+)", counters, re.M)
        large_exit = run.stop(fleet)
        with open(journal, errors="replace") as f:
            journal_lines = f.read().splitlines()
    finally:
        if hasattr(run, "stop_refresh"):
            run.stop_refresh.set()
        for p in reversed(run.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(30)
                except subprocess.TimeoutExpired:
                    p.kill()
        if os.environ.get("BENCH_FLEET_KEEP") != "1":
            shutil.rmtree(run.scratch, ignore_errors=True)
        else:
            log(f"kept {run.scratch}")

    # ---- the table -------------------------------------------------------
    def reads(w):
        return f"{w['done']} of {w['expected']}"

    def cpu_read(cpu, n):
        return cpu * 1000 / n if n else float("nan")

    S, L = a.small, a.large
    f1 = small["fleet"]
    fleet_cpu1 = cpu_read(f1["cpu"], f1["done"])
    bb_cpu1 = cpu_read(small["bb_cpu"], small["bb_done"])
    q_cpu = cpu_read(quiet["cpu"], quiet["done"])
    s_cpu = cpu_read(scraped["cpu"], scraped["done"])
    worst_q = max(quiet["late"], default=float("nan"))
    worst_s = max(scraped["late"], default=float("nan"))
    scrapes = scraped["extra"][1]
    scrape_max = max((t for t, _ in scrapes), default=float("nan"))
    mib = lambda k: f"{k / 1024:.1f} MiB"
    yes = lambda ok: "yes" if ok else "NO"

    rows.append(["Measure", "Measured", "Against", "Target", "Met"])
    rows.append([f"{S} sites: PSS in all", mib(small["fleet_pss"]), f"exporter {mib(small['bb_pss'])}",
                 "below the exporter's", yes(small["fleet_pss"] < small["bb_pss"])])
    rows.append([f"{S} sites: PSS a site", f"{small['fleet_pss'] / S:.1f} KiB",
                 f"exporter {small['bb_pss'] / S:.1f} KiB", "", ""])
    rows.append([f"{S} sites: CPU a read", f"{fleet_cpu1:.3f} ms", f"exporter {bb_cpu1:.3f} ms a probe",
                 "below the exporter's", yes(fleet_cpu1 < bb_cpu1)])
    rows.append([f"{S} sites: reads done", reads(f1), f"exporter {small['bb_done']} of {small['bb_expected']}",
                 "all", yes(f1["done"] >= f1["expected"])])
    rows.append([f"{S} sites: lateness p99 / max", f"{ms(percentile(f1['late'], 99))} / {ms(max(f1['late'], default=float('nan')))}",
                 "the exporter keeps Prometheus's offsets, not the sites' slots", "", ""])
    rows.append([f"{L} sites: PSS in all", mib(large_pss),
                 f"{mib(large_pss_scraped)} after scrapes, {mib(large_pss_status)} after /status",
                 "at most 50 MiB", yes(max(large_pss, large_pss_scraped, large_pss_status) <= 50 * 1024)])
    rows.append([f"{L} sites: PSS a site", f"{large_pss / L:.2f} KiB",
                 f"{(large_pss - small['fleet_pss']) / (L - S):.2f} KiB a site more" if L > S else "", "", ""])
    rows.append([f"{L} sites: CPU a read", f"{q_cpu:.3f} ms", f"{s_cpu:.3f} ms with scrapes", "at most 0.3 ms",
                 yes(max(q_cpu, s_cpu) <= 0.3)])
    rows.append([f"{L} sites: reads done", reads(quiet), f"{reads(scraped)} with scrapes", "all",
                 yes(quiet["done"] >= quiet["expected"] and scraped["done"] >= scraped["expected"])])
    rows.append([f"{L} sites: lateness p99 / max", f"{ms(percentile(quiet['late'], 99))} / {ms(worst_q)}",
                 f"{ms(percentile(scraped['late'], 99))} / {ms(worst_s)} with scrapes", "max within 1 s",
                 yes(max(worst_q, worst_s) <= 1000)])
    rows.append([f"{L} sites: a full scrape of /metrics",
                 f"{timed['/metrics'][0] * 1000:.0f} ms, {timed['/metrics'][1] / 1e6:.1f} MB, CPU {timed['/metrics'][2] * 1000:.0f} ms",
                 f"{len(scrapes)} during the run, longest {scrape_max * 1000:.0f} ms", "under 1 s",
                 yes(timed["/metrics"][0] < 1 and scrape_max < 1)])
    rows.append([f"{L} sites: a full /status",
                 f"{timed['/status'][0] * 1000:.0f} ms, {timed['/status'][1] / 1e6:.1f} MB, CPU {timed['/status'][2] * 1000:.0f} ms",
                 "", "", ""])
    rows.append([f"{L} sites: the fleet's own late count", late_counter.group(1) if late_counter else "-",
                 "reads begun over 1 s after their slot", "0", yes(late_counter and late_counter.group(1) == "0")])
    rows.append(["Ends on SIGTERM", f"exit {small['fleet_exit']} and {large_exit}", "", "0", yes(small["fleet_exit"] == 0 and large_exit == 0)])
    for r in rows:
        print("\t".join(str(c) for c in r))
    warnings = [l for l in journal_lines if l.startswith(("<4>", "<3>"))]
    if warnings:
        log(f"{len(warnings)} warnings and errors in the journal of {L} sites, the first: {warnings[0]}")


if __name__ == "__main__":
    main()
