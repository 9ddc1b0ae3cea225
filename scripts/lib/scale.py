#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Many service instances against a few simulated sites, on loopback only.

Started by scripts/scale.sh, which says what the settings mean. Each instance
runs `kx53 --headless` in a folder of its own with a metrics listener on a
loopback port the system picks; the time each read begins is taken from the
instance's "<7>Read begun" line as it arrives. At the end every instance is
scraped once and ended with SIGTERM.
"""
import argparse
import os
import re
import selectors
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

MAX_INSTANCES = 200
MAX_SECONDS = 1800


def log(*args):
    print("scale:", *args, file=sys.stderr, flush=True)


def proc_cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def proc_memory_kib(pid):
    rss = pss = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                pss = int(line.split()[1])
    return rss, pss


def percentile(values, p):
    if not values:
        return float("nan")
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kx53", required=True)
    ap.add_argument("--site", required=True)
    ap.add_argument("--instances", type=int, default=100)
    ap.add_argument("--sites", type=int, default=10)
    ap.add_argument("--seconds", type=int, default=600)
    ap.add_argument("--divisor", type=int, default=12)
    ap.add_argument("--late-ms", type=int, default=1000)
    a = ap.parse_args()
    if not (1 <= a.instances <= MAX_INSTANCES and 1 <= a.sites <= a.instances and 10 <= a.seconds <= MAX_SECONDS):
        sys.exit(f"scale: instances 1..{MAX_INSTANCES}, sites 1..instances, seconds 10..{MAX_SECONDS}")
    interval = 120.0 / a.divisor

    scratch = tempfile.mkdtemp(prefix="kx53-scale.")
    sites, services = [], []
    try:
        site_ports = []
        for i in range(a.sites):
            # The site prints a line per request, to a file: a pipe nobody
            # read would fill, and a closed one would end the site.
            out_name = os.path.join(scratch, f"kx53-site{i}.log")
            with open(out_name, "wb") as out:
                p = subprocess.Popen([a.site, "--listen", "127.0.0.1", "--port", "0"], stdout=out,
                                     stderr=subprocess.STDOUT)
            sites.append(p)
            m = None
            for _ in range(200):
                with open(out_name) as f:
                    m = re.search(r":(\d+)/", f.readline())
                if m:
                    break
                time.sleep(0.05)
            if not m:
                sys.exit("scale: kx53-site did not start")
            site_ports.append(int(m.group(1)))

        env = dict(os.environ, KX53_TEST_TIMER_DIVISOR=str(a.divisor))
        for key in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM"):
            env.pop(key, None)
        sel = selectors.DefaultSelector()
        for i in range(a.instances):
            folder = os.path.join(scratch, f"site{i:03d}")
            os.mkdir(folder)
            with open(os.path.join(folder, "KX53ini.txt"), "wb") as f:
                f.write(b"[IP Settings]\r\nPort=80\r\nToMonitor=127.0.0.1:%d/\r\n[Watch]\r\nChannel=1\r\n"
                        b"Temperature=58\r\n[Time Zone]\r\nDiff=0\r\n[Metrics]\r\nListen=127.0.0.1:0\r\n"
                        % site_ports[i % a.sites])
            p = subprocess.Popen([a.kx53, "--headless"], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
            s = {"proc": p, "starts": [], "buffer": b"", "port": None, "errors": 0, "alarms": 0, "warnings": 0}
            services.append(s)
            os.set_blocking(p.stderr.fileno(), False)
            sel.register(p.stderr, selectors.EVENT_READ, s)
        log(f"{a.instances} instances against {a.sites} sites, a read every {interval:g} s, {a.seconds} s")

        def pump(timeout):
            for key, _ in sel.select(timeout):
                s = key.data
                now = time.monotonic()
                chunk = key.fileobj.read()
                if not chunk:
                    sel.unregister(key.fileobj)
                    continue
                s["buffer"] += chunk
                *lines, s["buffer"] = s["buffer"].split(b"\n")
                for line in lines:
                    if line == b"<7>Read begun":
                        s["starts"].append(now)
                    elif line.startswith(b"<3>"):
                        s["errors"] += 1
                    elif line.startswith(b"<2>"):
                        s["alarms"] += 1
                    elif line.startswith(b"<4>"):
                        s["warnings"] += 1
                    elif s["port"] is None:
                        m = re.search(rb"metrics at http://127\.0\.0\.1:(\d+)/metrics", line)
                        if m:
                            s["port"] = int(m.group(1))

        t_start = time.monotonic()
        while time.monotonic() - t_start < 60 and any(not s["starts"] for s in services):
            pump(0.5)
        if any(not s["starts"] for s in services):
            sys.exit("scale: some instances never began a read")
        log(f"all instances reading after {time.monotonic() - t_start:.1f} s")
        cpu0 = sum(proc_cpu_seconds(s["proc"].pid) for s in services)
        site_cpu0 = sum(proc_cpu_seconds(p.pid) for p in sites)
        t0 = time.monotonic()
        memory = []
        next_sample = t0
        while time.monotonic() - t0 < a.seconds:
            pump(0.5)
            if time.monotonic() >= next_sample:
                rss = pss = 0
                for s in services:
                    r, q = proc_memory_kib(s["proc"].pid)
                    rss += r
                    pss += q
                memory.append((rss, pss))
                next_sample += 60
        t1 = time.monotonic()
        cpu1 = sum(proc_cpu_seconds(s["proc"].pid) for s in services)
        site_cpu1 = sum(proc_cpu_seconds(p.pid) for p in sites)
        rss_end, pss_end = memory[-1]
        one_rss, one_pss = proc_memory_kib(services[0]["proc"].pid)

        scraped_reads = scraped_failed = 0
        for s in services:
            with urllib.request.urlopen(f"http://127.0.0.1:{s['port']}/metrics", timeout=30) as r:
                text = r.read().decode()
            scraped_reads += int(re.search(r"^kx53_reads_total (\d+)$", text, re.M).group(1))
            scraped_failed += int(re.search(r"^kx53_failed_reads_total (\d+)$", text, re.M).group(1))

        for s in services:
            s["proc"].send_signal(signal.SIGTERM)
        clean = 0
        for s in services:
            try:
                clean += s["proc"].wait(timeout=60) == 0
            except subprocess.TimeoutExpired:
                s["proc"].kill()
        drain_until = time.monotonic() + 10
        while sel.get_map() and time.monotonic() < drain_until:
            pump(0.1)

        # Each read against the one before: a gap longer than the interval is
        # a late (or, past two intervals, missed) read, a shorter one an early one.
        lateness, missed, early, reads = [], 0, 0, 0
        for s in services:
            starts = [t for t in s["starts"] if t <= t1]
            reads += len(starts)
            for before, after in zip(starts[1:-1], starts[2:]):
                gap = (after - before) * 1000 - interval * 1000
                lateness.append(gap)
                missed += int(gap > interval * 1000 / 2)
                early += int(gap < -a.late_ms)
        late = sum(1 for v in lateness if v > a.late_ms)
        elapsed = t1 - t0
        cpu = cpu1 - cpu0
        print(f"instances                     {a.instances} (against {a.sites} kx53-site), interval {interval:g} s, "
              f"{elapsed:.0f} s measured")
        print(f"reads begun                   {reads} (scraped kx53_reads_total {scraped_reads}, "
              f"failed {scraped_failed})")
        print(f"missed reads                  {missed} (a gap of 1.5 intervals or more)")
        print(f"late / early reads (> {a.late_ms} ms) {late} / {early}")
        print(f"gap between reads - interval, ms  median {statistics.median(lateness):.1f}, "
              f"p99 {percentile(lateness, 99):.1f}, max {max(lateness):.1f}")
        print(f"errors / alarms / warnings    {sum(s['errors'] for s in services)} / "
              f"{sum(s['alarms'] for s in services)} / {sum(s['warnings'] for s in services)}")
        print(f"resident memory, all          VmRSS {rss_end / 1024:.1f} MiB, PSS {pss_end / 1024:.1f} MiB "
              f"(first sample PSS {memory[0][1] / 1024:.1f} MiB)")
        print(f"resident memory, one          VmRSS {one_rss / 1024:.1f} MiB, PSS {one_pss / 1024:.1f} MiB")
        print(f"CPU, all instances            {cpu:.1f} s in {elapsed:.0f} s = {cpu / elapsed * 100:.2f} % "
              f"of one core; {cpu / max(1, reads) * 1000:.2f} ms per read")
        print(f"CPU, the sites                {site_cpu1 - site_cpu0:.1f} s")
        print(f"ended cleanly by SIGTERM      {clean} of {a.instances}")
        per_read_ms = cpu / max(1, reads) * 1000
        idle_share = cpu / elapsed / a.instances
        print("for 1,000 sites at 2 minutes  "
              f"memory ~{pss_end / a.instances * 1000 / 1024 / 1024:.1f} GiB PSS; "
              f"CPU ~{per_read_ms * 1000 / 120 / 10:.2f} % of one core for the reads "
              f"({per_read_ms:.2f} ms each, 1000 per 120 s) + idle "
              f"(measured share per instance here {idle_share * 100:.3f} %, reads included)")
    finally:
        for s in services:
            if s["proc"].poll() is None:
                s["proc"].kill()
        for p in sites:
            p.terminate()
        for p in sites:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        subprocess.run(["rm", "-rf", scratch])


if __name__ == "__main__":
    main()
