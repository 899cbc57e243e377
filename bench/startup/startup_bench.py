#!/usr/bin/env python3
"""Start-up benchmark: the shell against a bare GTK 4 + WebKitGTK 6.0 program of ours.

For each program, several runs in alternation under one private Xvfb, same local page from a
127.0.0.1 server, same environment:
  - time from exec to the first page-load line on standard output;
  - total resident memory (sum of VmRSS, and of Pss) over the program's process tree, its
    WebKit processes included, measured after the load has settled.
Prints the medians and the ratios shell / bare. Goal: time <= 1.05x, memory <= 1.05x.

    startup_bench.py --shell build/release/src/startup/qorva-studio \
                     --bare build/release/bench/startup/bare-webview-startup [--runs 7]
"""

import argparse
import http.server
import os
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PAGE = (b"<!doctype html><html><head><meta charset='utf-8'><title>bench</title></head>"
        b"<body><h1>Start-up benchmark</h1><p>A small local page.</p></body></html>")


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


def one_run(argv, env, marker, settle):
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
        time.sleep(settle)
        rss, pss, processes = memory_kib(process.pid)
        return elapsed_ms, rss, pss, processes
    finally:
        stop(process)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--runs", type=int, default=7)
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
    programs = {
        "shell": ([args.shell], dict(env, QORVA_STUDIO_URL=url), b'"phase":"page_load"'),
        "bare": ([args.bare, url], env, b"page_load"),
    }
    results = {name: [] for name in programs}
    try:
        for name, (argv, e, marker) in programs.items():  # warm the caches once each
            one_run(argv, e, marker, 0.2)
        for i in range(args.runs):
            order = list(programs) if i % 2 == 0 else list(reversed(programs))
            for name in order:
                argv, e, marker = programs[name]
                results[name].append(one_run(argv, e, marker, args.settle))
    finally:
        stop(xvfb)
        server.shutdown()

    def median(name, index):
        return statistics.median(r[index] for r in results[name])

    print(f"start-up benchmark, {args.runs} runs each, medians (page {url})")
    print(f"{'':8}{'exec->page_load':>18}{'RSS sum':>14}{'PSS sum':>14}{'processes':>11}")
    for name in programs:
        print(f"{name:8}{median(name, 0):15.0f} ms{median(name, 1) / 1024:10.1f} MiB"
              f"{median(name, 2) / 1024:10.1f} MiB{median(name, 3):11.0f}")
    time_ratio = median("shell", 0) / median("bare", 0)
    rss_ratio = median("shell", 1) / median("bare", 1)
    pss_ratio = median("shell", 2) / median("bare", 2)
    print(f"ratio shell/bare: time {time_ratio:.3f}x (goal <= 1.05), RSS {rss_ratio:.3f}x "
          f"(goal <= 1.05), PSS {pss_ratio:.3f}x")
    print("all runs (ms, RSS KiB):")
    for name in programs:
        print(f"  {name}: " + ", ".join(f"{r[0]:.0f}/{r[1]}" for r in results[name]))


if __name__ == "__main__":
    main()
