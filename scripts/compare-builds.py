#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs two builds of the windowless Watcher side by side on the same pages
and says where what they write differs: the journal's lines of the first
reads (their times, ports and folders blanked), the data file's bytes, the
/metrics and /status bodies, the settings file's bytes (never written).

Usage: scripts/compare-builds.py OLD_BUILD NEW_BUILD [--known FILE]
Each BUILD holds src/kx53-headless. The pages come from a small server of
this script's, each scenario's page fixed, so that both builds read the
very same bytes. Lines that differ by what a known change says (a regular
expression a line, in --known) are counted apart from the differences
nobody explained.
"""
import http.server
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

PAGE_LINES = ["<html>", "<head><title>Site status</title></head>", "<body>", "<h1>Status</h1>", "<p>Site time:</p>"]


def page(date_time, ttures):
    lines = PAGE_LINES + [date_time] + ["<p>line %d</p>" % n for n in range(7, 17)] + [ttures, "</body>", "</html>"]
    return ("\r\n".join(lines) + "\r\n").encode()


class Scenario:
    def __init__(self, name, status=200, body=None, redirects=0, settings_extra="", reload_extra=None, full=False,
                 exit_change=None):
        self.name, self.status, self.body, self.redirects = name, status, body, redirects
        self.settings_extra, self.reload_extra, self.full = settings_extra, reload_extra, full
        # Why the exit status is meant to differ, if it is.
        self.exit_change = exit_change


def serve(scenario, tls_files=None):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *args):
            pass

        def do_GET(self):
            hop = int(self.path.rsplit("/", 1)[-1] or 0) if self.path.startswith("/hop/") else None
            if scenario.redirects and (hop is None or hop < scenario.redirects):
                nxt = 1 if hop is None else hop + 1
                self.send_response(302)
                self.send_header("Location", "/hop/%d" % nxt)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            body = scenario.body if scenario.body is not None else page("07-Mar-2026  09:05", "51.5  62.0")
            self.send_response(scenario.status)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if tls_files:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*tls_files)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def normalise(text, folder):
    text = text.replace(folder, "<folder>")
    text = re.sub(r"127\.0\.0\.1:\d+", "127.0.0.1:<port>", text)
    text = re.sub(r"localhost:\d+", "localhost:<port>", text)
    text = re.sub(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?([+-]\d\d:\d\d|Z)?", "<time>", text)
    text = re.sub(r"KX53d\d{12}\.txt", "KX53d<stamp>.txt", text)
    text = re.sub(r"Clocks differ by: [0-9.E]+ hour", "Clocks differ by: <h> hour", text)
    text = re.sub(r"(timestamp_seconds|duration_seconds|offset_seconds)(\{[^}]*\})? [0-9.e+-]+", r"\1\2 <n>", text)
    text = re.sub(r'("(last_read_duration_seconds|site_clock_offset_seconds)"):[0-9.e+-]+', r"\1:<n>", text)
    text = re.sub(r"clock is [0-9.]+ h", "clock is <h> h", text)
    return text


def reads(lines, n):
    """The journal from the first line to the end of the n-th read."""
    out, begun = [], 0
    for line in lines:
        if line.startswith("<7>Read begun"):
            begun += 1
            if begun > n:
                break
        out.append(line)
    return out


def fetch(port, path):
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=10) as r:
            return r.read().decode()
    except Exception as e:  # a build that serves nothing
        return "<no answer: %s>" % e


def run(build, scenario, work, tls_ca=None, site_port=None, scheme="http"):
    folder = tempfile.mkdtemp(prefix="kx53-compare-", dir=work)
    metrics_port = free_port()
    settings = ("[IP Settings]\r\nPort=80\r\nToMonitor=%s127.0.0.1:%d/\r\n" % ("https://" if scheme == "https" else "",
                                                                          site_port)
                + ("TrustedCertificate=%s\r\n" % tls_ca if tls_ca else "")
                + "[Watch]\r\nChannel=1\r\nTemperature=58\r\n[Time Zone]\r\nDiff=0\r\n" + scenario.settings_extra)
    with open(os.path.join(folder, "KX53ini.txt"), "w", newline="") as f:
        f.write(settings)
    if scenario.full:
        stamp = time.strftime("%Y%m%d%H%M")
        for minute_ahead in range(3):
            t = time.localtime(time.time() + 60 * minute_ahead)
            os.symlink("/dev/full", os.path.join(folder, "KX53d%s.txt" % time.strftime("%Y%m%d%H%M", t)))
    env = dict(os.environ, KX53_TEST_TIMER_DIVISOR="600", DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent")
    env.pop("DISPLAY", None)
    proc = subprocess.Popen([os.path.join(build, "src", "kx53-headless"), "--headless", "--metrics",
                             "127.0.0.1:%d" % metrics_port], cwd=folder, env=env, stderr=subprocess.PIPE, text=True)
    lines = []
    reader = threading.Thread(target=lambda: lines.extend(proc.stderr), daemon=True)
    reader.start()
    wanted = 3
    deadline = time.time() + 60
    while time.time() < deadline and sum(l.startswith("<7>Read begun") for l in lines) <= wanted:
        time.sleep(0.05)
    metrics = fetch(metrics_port, "/metrics")
    status = fetch(metrics_port, "/status")
    if scenario.reload_extra is not None:
        with open(os.path.join(folder, "KX53ini.txt"), "w", newline="") as f:
            f.write(settings.replace("Temperature=58", scenario.reload_extra))
        proc.send_signal(signal.SIGHUP)
        time.sleep(1.0)
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=30)
    reader.join(timeout=5)
    data = b""
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if name.startswith("KX53d") and os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as f:
                data = f.read()
    with open(os.path.join(folder, "KX53ini.txt"), "rb") as f:
        settings_after = f.read()
    journal = [l.rstrip("\n") for l in lines]
    head = reads(journal, wanted)
    tail = [l for l in journal if "Settings read again" in l or l.startswith("<6>Stopped")]
    # The records of the first reads only: both builds read at least that many.
    records = b"".join(data.splitlines(keepends=True)[:wanted])
    return {
        "journal": [normalise(l, folder) for l in head + tail],
        "data file": records,
        "metrics": normalise(metrics, folder),
        "status": normalise(status, folder),
        "settings": settings_after,
        "exit": proc.returncode,
    }


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    old, new = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    known = []
    if "--known" in sys.argv:
        with open(sys.argv[sys.argv.index("--known") + 1]) as f:
            known = [re.compile(l.rstrip("\n")) for l in f if l.strip() and not l.startswith("#")]
    work = tempfile.mkdtemp(prefix="kx53-compare-")
    try:
        ca = os.path.join(work, "ca.pem")
        key, cert = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", os.path.join(work, "cakey.pem"),
                        "-out", ca, "-days", "2", "-subj", "/CN=compare CA", "-addext", "basicConstraints=critical,CA:TRUE"],
                       check=True, capture_output=True)
        subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", os.path.join(work, "req.pem"),
                        "-subj", "/CN=127.0.0.1"], check=True, capture_output=True)
        with open(os.path.join(work, "ext"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=critical,CA:FALSE\n")
        # Far from its end: a certificate that expires soon is warned of now.
        subprocess.run(["openssl", "x509", "-req", "-in", os.path.join(work, "req.pem"), "-CA", ca, "-CAkey",
                        os.path.join(work, "cakey.pem"), "-CAcreateserial", "-out", cert, "-days", "400", "-extfile",
                        os.path.join(work, "ext")], check=True, capture_output=True)
        scenarios = [
            (Scenario("a normal page (cold, the site's clock off ours)"), None),
            (Scenario("failures (503)", status=503, body=b"<html>busy</html>"), None),
            (Scenario("a page that is no number", body=page("xx-Mar-2026  25:61", "abc  19.2")), None),
            (Scenario("redirections (3)", redirects=3), None),
            (Scenario("https, an authority file"), "https"),
            (Scenario("a full data-file device", full=True,
                      exit_change="the data file is written through at each record: a stop has nothing left to write"),
             None),
            (Scenario("a reload with a new threshold", reload_extra="Temperature=40"), None),
        ]
        unexplained = explained = 0
        for scenario, scheme in scenarios:
            server = serve(scenario, (cert, key) if scheme == "https" else None)
            port = server.server_address[1]
            results = [run(b, scenario, work, ca if scheme else None, port, scheme or "http") for b in (old, new)]
            server.shutdown()
            print("== %s" % scenario.name)
            for what in ("journal", "data file", "metrics", "status", "settings", "exit"):
                a, b = results[0][what], results[1][what]
                if a == b:
                    print("   %-9s same (%s)" % (what, describe(a)))
                    continue
                if what == "exit" and scenario.exit_change:
                    explained += 1
                    print("   exit      %s -> %s, known: %s" % (a, b, scenario.exit_change))
                    continue
                if what in ("journal", "metrics"):
                    if what == "metrics":
                        a, b = a.splitlines(), b.splitlines()
                    gone = [l for l in a if l not in b]
                    came = [l for l in b if l not in a]
                    explain = [l for l in came if any(k.search(l) for k in known)]
                    explained += len(explain)
                    rest = [l for l in came if l not in explain]
                    unexplained += len(rest) + (len(gone) if rest or not explain else 0)
                    print("   %-9s differs: %d lines only in the old, %d only in the new (%d of them known changes)"
                          % (what, len(gone), len(came), len(explain)))
                    for l in gone:
                        print("     - " + l)
                    for l in came:
                        print("     + " + l + ("   [known]" if l in explain else ""))
                elif what == "status" and strip_rules(a) == strip_rules(b):
                    explained += 1
                    print("   status    same but for the rules the new build lists (known)")
                else:
                    unexplained += 1
                    print("   %-9s DIFFERS" % what)
                    print("     old: " + describe(a, 400))
                    print("     new: " + describe(b, 400))
        print("\n%d journal lines explained by known changes, %d differences unexplained" % (explained, unexplained))
        return 1 if unexplained else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def strip_rules(status):
    # The operator's own rules, new in this build: the certificate's when a
    # read met one.
    return re.sub(r'"rules":\[[^\]]*\],', "", status)


def describe(value, limit=60):
    if isinstance(value, list):
        return "%d lines" % len(value)
    if isinstance(value, bytes):
        return "%d bytes" % len(value) if limit <= 60 else repr(value[:limit])
    if isinstance(value, int):
        return str(value)
    return "%d bytes" % len(value) if limit <= 60 else value[:limit].replace("\n", "\\n")


if __name__ == "__main__":
    sys.exit(main())
