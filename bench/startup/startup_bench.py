#!/usr/bin/env python3
"""Start-up benchmark: the shell against a bare GTK 4 + WebKitGTK 6.0 program of ours.

Both open one 1440x900 window (the size is checked and printed) and load the same small page
from a 127.0.0.1 server, under one private Xvfb, with the same environment, in alternating runs:
  - time from exec to the first page-load line on standard output;
  - memory summed over the program's whole process tree (the WebKit web, network and GPU
    processes included) shortly after the load: resident (VmRSS) and proportional (Pss) sizes;
  - time from exec to main, in separate runs with premain_probe.so preloaded: the dynamic
    loader's work and the libraries' constructors, and how many objects were loaded.
Prints medians, the best runs, the ratios shell / bare and the machine's load.

    startup_bench.py --shell build/release/src/startup/qorva-studio \
                     --bare build/release/bench/startup/bare-webview-startup \
                     --probe build/release/bench/startup/premain_probe.so \
                     --settings build/release/bench/startup/startup-bench.json --feed-port 18391
"""

import argparse
import http.server
import os
import json
import select
import shutil
import signal
import ssl
import statistics
import subprocess
import tempfile
import threading
import time

PAGE = (b"<!doctype html><html><head><meta charset='utf-8'><title>bench</title></head>"
        b"<body><h1>Start-up benchmark</h1><p>A small local page.</p></body></html>")
WINDOW = (1440, 900)


def start_server():
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(PAGE)))
            self.end_headers()
            self.wfile.write(PAGE)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def start_feed(port, root):
    """The release feed of the benchmark's shell: HTTPS on 127.0.0.1, no update (204). Returns
    the server, the certificate to trust and a list that counts the checks."""
    cert, key = os.path.join(root, "feed-cert.pem"), os.path.join(root, "feed-key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-keyout", key, "-out", cert, "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    checks = []

    class Feed(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            checks.append(self.path)
            self.send_response(204)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Feed)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, cert, checks


def make_bundle(shell, settings_file, root, name="bundle", with_update=True):
    """The shell installed as a bundle of its own (the shell, its update process from beside it,
    the bundle marker), as `cmake --install` makes one: only an installed bundle checks for
    updates. Without `with_update` the bundle lacks the update process, so the update task ends
    at once without starting anything: the shell as it is before any check. (An older build's
    lib/qorva-studio-update.so module is copied likewise, to measure that build.) Returns the
    shell's path there."""
    with open(settings_file, encoding="utf-8") as f:
        settings = json.load(f)
    bundle = os.path.join(root, name)
    os.makedirs(bundle)
    exe = os.path.join(bundle, "qorva-studio")
    shutil.copy2(shell, exe)
    for part in ("qorva-studio-update", "lib/qorva-studio-update.so"):
        source = os.path.join(os.path.dirname(shell), part)
        if with_update and os.path.exists(source):
            os.makedirs(os.path.dirname(os.path.join(bundle, part)), exist_ok=True)
            shutil.copy2(source, os.path.join(bundle, part))
    with open(os.path.join(bundle, "qorva-bundle.json"), "w", encoding="utf-8") as f:
        json.dump({"identifier": settings["identifier"], "version": settings["version"], "installer": "app"}, f)
    return exe


def start_xvfb():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1200x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    os.close(write_fd)
    number = b""
    deadline = time.monotonic() + 10
    while not number.endswith(b"\n"):
        ready, _, _ = select.select([read_fd], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            raise SystemExit("Xvfb did not start")
        number += os.read(read_fd, 16)
    os.close(read_fd)
    return xvfb, ":" + number.decode().strip()


def tree(pid):
    """pid and all its descendants."""
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/children") as f:
                    todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return found


def main_rss_kib(pid):
    """VmRSS of the program's own (window's) process alone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def memory_kib(pid):
    rss = pss = 0
    processes = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        rss += int(line.split()[1])
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
            processes += 1
        except OSError:
            pass
    return rss, pss, processes


def window_size(display, pid):
    """Width x height of the program's visible top-level window, as the X server has it."""
    env = {"DISPLAY": display, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    try:
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env,
                             capture_output=True, text=True, timeout=10).stdout.split()
        for window in ids:
            out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env,
                                 capture_output=True, text=True, timeout=10).stdout
            values = dict(line.split("=", 1) for line in out.split() if "=" in line)
            if "WIDTH" in values:
                return int(values["WIDTH"]), int(values["HEIGHT"])
    except (OSError, subprocess.TimeoutExpired, ValueError):
        pass
    return None


def stop(process):
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(5)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait(5)


def load_run(argv, env, marker, settle, display, checks=None):
    """One run to the first page load; memory `settle` s later (and, with `checks`, once the
    feed has answered this run's update check and its process has ended)."""
    asked = len(checks) if checks is not None else 0
    started = time.monotonic()
    process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        deadline = started + 30
        buffer = b""
        while marker not in buffer:
            ready, _, _ = select.select([process.stdout], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                raise SystemExit(f"{argv[0]}: no page-load line within 30 s")
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                raise SystemExit(f"{argv[0]}: exited before loading")
            buffer += chunk
        elapsed_ms = (time.monotonic() - started) * 1000
        while checks is not None and len(checks) == asked and time.monotonic() < deadline:
            time.sleep(0.02)
        time.sleep(settle)
        rss, pss, processes = memory_kib(process.pid)
        return {"ms": elapsed_ms, "rss": rss, "pss": pss, "processes": processes,
                "main": main_rss_kib(process.pid), "window": window_size(display, process.pid)}
    finally:
        stop(process)


def premain_run(argv, env, probe):
    run_env = dict(env, LD_PRELOAD=probe, QORVA_PROBE_T0=str(time.monotonic_ns()))
    out = subprocess.run(argv, env=run_env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, timeout=30).stderr
    for line in out.splitlines():
        if line.startswith("premain "):
            _, ms, objects = line.split()
            return {"ms": float(ms), "objects": int(objects)}
    raise SystemExit(f"{argv[0]}: the probe wrote nothing")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--probe", help="premain_probe.so (exec-to-main rows)")
    parser.add_argument("--settings", help="the shell's settings source: it then runs from a bundle")
    parser.add_argument("--feed-port", type=int,
                        help="the port of the shell's compiled-in loopback release feed")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--settle", type=float, default=1.5, help="seconds after load before memory")
    args = parser.parse_args()
    if os.path.exists("/.flatpak-info"):
        raise SystemExit("/.flatpak-info exists: remove it first")

    server = start_server()
    xvfb, display = start_xvfb()
    url = f"http://127.0.0.1:{server.server_address[1]}/bench"
    root = tempfile.mkdtemp(prefix="qorva-bench-")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "DISPLAY": display,
           "HOME": root, "TMPDIR": root, "XDG_RUNTIME_DIR": root,
           # Both programs run without accessibility, as the shell does when there is no bus.
           "GTK_A11Y": "none", "WEBKIT_A11Y_BUS_ADDRESS": ""}
    # Both draw with GTK's choice of renderer unless GSK_RENDERER names one for both.
    renderer = os.environ.get("GSK_RENDERER")
    if renderer:
        env["GSK_RENDERER"] = renderer
    shell_env = dict(env, QORVA_STUDIO_URL=url)
    feed = checks = None
    if args.feed_port:
        feed, cert, checks = start_feed(args.feed_port, root)
        shell_env["SSL_CERT_FILE"] = cert
    shell = make_bundle(args.shell, args.settings, root) if args.settings else args.shell
    programs = {
        "shell": ([shell], shell_env, b'"phase":"page_load"'),
        "bare": ([args.bare, url], env, b"page_load"),
    }
    if args.settings:
        # The same shell from a bundle without its update process: no check at all.
        unchecked = make_bundle(args.shell, args.settings, root, "bundle-no-update", with_update=False)
        programs["no check"] = ([unchecked], shell_env, b'"phase":"page_load"')
    load_before = os.getloadavg()
    loads = {name: [] for name in programs}
    premain = {name: [] for name in programs}
    try:
        for name, (argv, e, marker) in programs.items():  # warm the caches once each
            load_run(argv, e, marker, 0.2, display)
        for i in range(args.runs):
            order = list(programs) if i % 2 == 0 else list(reversed(programs))
            for name in order:
                argv, e, marker = programs[name]
                loads[name].append(load_run(argv, e, marker, args.settle, display,
                                            checks if name == "shell" else None))
                if args.probe:
                    premain[name].append(premain_run(argv, e, args.probe))
    finally:
        stop(xvfb)
        server.shutdown()
        if feed:
            feed.shutdown()
    load_after = os.getloadavg()

    def median(table, name, key):
        return statistics.median(r[key] for r in table[name])

    def best(table, name, key):
        return min(r[key] for r in table[name])

    print(f"start-up benchmark, {args.runs} runs each, alternating; medians, best run in brackets")
    print(f"load average before {load_before[0]:.2f} {load_before[1]:.2f}, after "
          f"{load_after[0]:.2f} {load_after[1]:.2f}; {os.cpu_count()} processors; page {url}")
    print("  renderer: " + (renderer or "each program's own choice (GSK_RENDERER unset)"))
    for name in programs:
        sizes = sorted({r["window"] for r in loads[name]}, key=str)
        print(f"  {name}: window {', '.join('x'.join(map(str, s)) if s else '?' for s in sizes)}"
              f" (asked for {WINDOW[0]}x{WINDOW[1]})")
    print(f"  {'figure':<46}{'shell':>14}{'bare':>14}{'ratio':>9}  goal")

    def row(label, table, key, scale, unit, goal=None, peer="bare"):
        s, b = median(table, "shell", key) / scale, median(table, peer, key) / scale
        sb, bb = best(table, "shell", key) / scale, best(table, peer, key) / scale
        ratio = s / b
        verdict = ""
        if goal is not None:
            verdict = goal + (" met" if ratio <= float(goal.split()[-1].rstrip("x")) else " NOT met")
        print(f"  {label:<46}{s:>8.1f} {unit:<5}{b:>8.1f} {unit:<5}{ratio:>8.3f}x  {verdict}")
        print(f"  {'  best run':<46}{sb:>8.1f} {unit:<5}{bb:>8.1f} {unit:<5}{sb / bb:>8.3f}x")

    row("exec to first page load", loads, "ms", 1, "ms", "<= 1.00x")
    print(f"  {'  (moonshot: <= 0.85x)':<46}")
    row("memory at load, RSS summed over processes", loads, "rss", 1024, "MiB", "<= 1.03x")
    row("memory at load, PSS summed over processes", loads, "pss", 1024, "MiB", "<= 1.03x")
    row("window's process alone, RSS", loads, "main", 1024, "MiB")
    print(f"  {'processes':<46}{median(loads, 'shell', 'processes'):>8.0f}      "
          f"{median(loads, 'bare', 'processes'):>8.0f}")
    if "no check" in programs:
        # What a completed update check leaves behind: the shell after it against the same
        # shell that made none (peer column). Goal: the window's process within 1 MiB.
        print(f"  {'after the check vs. no check':<46}{'shell':>14}{'no check':>14}")
        row("  window's process alone, RSS", loads, "main", 1024, "MiB", peer="no check")
        row("  RSS summed over processes", loads, "rss", 1024, "MiB", peer="no check")
        row("  PSS summed over processes", loads, "pss", 1024, "MiB", peer="no check")
        grown = (median(loads, "shell", "main") - median(loads, "no check", "main")) / 1024
        print(f"  {'  window process grown by the check':<46}{grown:>8.1f} MiB  goal <= 1.0 MiB "
              + ("met" if grown <= 1.0 else "NOT met"))
    if args.probe:
        row("exec to main (loader and library constructors)", premain, "ms", 1, "ms")
        print(f"  {'objects loaded at main':<46}{median(premain, 'shell', 'objects'):>8.0f}      "
              f"{median(premain, 'bare', 'objects'):>8.0f}")
    if checks is not None:
        print(f"  update checks the loopback feed answered: {len(checks)}")
    print("all runs, exec to load ms / RSS MiB / window's process MiB:")
    for name in programs:
        print(f"  {name}: " + ", ".join(f"{r['ms']:.0f}/{r['rss'] / 1024:.0f}/{r['main'] / 1024:.1f}"
                                        for r in loads[name]))


if __name__ == "__main__":
    main()
