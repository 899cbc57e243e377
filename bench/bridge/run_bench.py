"""Bridge benchmark: bench_report over the shell's scheme and message transports, side by side
with bare WebKitGTK programs doing the same work over the raw transports (bare_webview.c).

Every call time is measured by the page, per call (bench_page.js explains how it times single
calls with a millisecond clock). The UI process's peak memory growth around one large call is
measured here: at the page's first mark the driver resets the process's peak resident size
(/proc/<pid>/clear_refs, 5) and reads its resident size; at the second mark it reads the peak.

Runs alternate between the programs under one Xvfb, each run a fresh process, a transport's
programs next to each other in every round. The figures are medians over the runs; the goals are
judged on the median of each round's ratio (the machine is shared, and its speed drifts between
rounds), with the ratio of the medians and that of the best runs beside it. Peers:
  scheme   the shell's scheme transport against the raw custom-scheme program;
  message  the shell's message transport against the raw reply-capable message handler, and,
           for reference, against a raw message handler that replies by evaluating a script.

With --instructions, the driver also counts the user-space instructions that each program's UI
main thread and web process main thread spend per call while 16 calls are in flight (perf stat
on each thread, between two marks of the page, in a run of those calls after the timed one).
Unlike times, these counts hardly move with the machine's drift, so they show where a shortfall
lies.

  run_bench.py <qorva-studio-bridge-bench> <bare-webview> <frontend dir> [--rounds N] [--quick]
               [--instructions] [--world-request <world-request>]
"""

import argparse
import json
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from harness import Sandbox, Xvfb, refuse_broken_machine  # noqa: E402

RUN_TIMEOUT = 600
MIB = 1024 * 1024
SIZES = (64 * 1024, MIB, 16 * MIB)
PEERS = {"scheme": ("raw", "scheme"), "message": ("raw", "message")}
REFERENCE = {"message": ("raw-eval", "message-eval")}
MARK = b"[bench] benchmark "


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} for process {pid}")


class ControlLines:
    """Reads a program's standard output as fast as it is written (payload lines of megabytes
    included) and keeps only the benchmark's control lines."""

    def __init__(self, stream):
        self.fd = stream.fileno()
        self.pending = b""
        self.skipping = False

    def _lines(self, chunk):
        found = []
        start = 0
        while True:
            end = chunk.find(b"\n", start)
            piece = chunk[start:] if end < 0 else chunk[start:end]
            if not self.skipping:
                self.pending += piece
                # A line is kept only if it starts with the control prefix; others are dropped
                # as soon as that is known, so a payload line is never held whole.
                if len(self.pending) >= len(MARK) and not self.pending.startswith(MARK):
                    self.pending, self.skipping = b"", True
            if end < 0:
                return found
            if self.pending.startswith(MARK):
                found.append(self.pending[len(MARK):].decode())
            self.pending, self.skipping = b"", False
            start = end + 1

    def next(self, deadline):
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError("no control line before the deadline")
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.fd, 1 << 20)
            if not chunk:
                raise RuntimeError("the program ended before its result")
            for line in self._lines(chunk):
                yield line


def descendants(pid):
    found = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                children = [int(c) for c in f.read().split()]
        except OSError:
            continue
        for child in children:
            found += [child] + descendants(child)
    return found


def web_process(pid):
    """The program's web process (its main thread has the process's id), under the sandbox."""
    for child in descendants(pid):
        try:
            with open(f"/proc/{child}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    return child
        except OSError:
            continue
    raise RuntimeError(f"no web process under {pid}")


class InstructionCount:
    """User-space instructions of one thread, counted by perf stat from creation to stop()."""

    def __init__(self, tid):
        self.perf = subprocess.Popen(["perf", "stat", "-x", ",", "-e", "instructions:u", "-t", str(tid)],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)

    def stop(self):
        self.perf.send_signal(signal.SIGINT)
        _, err = self.perf.communicate(timeout=30)
        for line in err.splitlines():
            fields = line.split(",")
            if len(fields) > 2 and fields[2].startswith("instructions") and fields[0].isdigit():
                return int(fields[0])
        raise RuntimeError("perf stat counted no instructions: " + err.strip()[-200:])


def run_one(argv, env, counted_calls=0):
    process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    counters = {}
    try:
        lines = ControlLines(process.stdout)
        memory = {}
        instructions = {}
        deadline = time.monotonic() + RUN_TIMEOUT
        for line in lines.next(deadline):
            if line == "mark count-start":
                counters = {"ui": InstructionCount(process.pid), "web": InstructionCount(web_process(process.pid))}
            elif line == "mark count-end":
                instructions = {side: counter.stop() / counted_calls for side, counter in counters.items()}
                counters = {}
            elif line == "mark memory-start":
                seen = time.monotonic()
                with open(f"/proc/{process.pid}/clear_refs", "w") as f:
                    f.write("5")
                memory["before"] = status_kib(process.pid, "VmRSS")
                memory["late_ms"] = (time.monotonic() - seen) * 1000
            elif line == "mark memory-end":
                memory["peak"] = status_kib(process.pid, "VmHWM")
            elif line.startswith("result "):
                result = json.loads(line[len("result "):])
                if "peak" in memory:
                    result["memoryGrowthMiB"] = (memory["peak"] - memory["before"]) / 1024
                    if memory["late_ms"] > 500:
                        raise RuntimeError("the driver was too slow at the memory mark")
                if instructions:
                    result["instructionsPerCall"] = instructions
                return result
    finally:
        for counter in counters.values():
            counter.perf.kill()
            counter.perf.wait()
        try:
            os.killpg(process.pid, 9)
        except ProcessLookupError:
            pass
        process.wait(10)


def figures(result):
    """The per-run numbers the table is made of."""
    out = {
        "calls/s, one at a time": result["sequentialPerSecond"],
        f"calls/s, {result['inflight']} in flight": result["concurrentPerSecond"],
        "per call p50 ms, small": result["single"]["p50"],
        "per call p99 ms, small": result["single"]["p99"],
    }
    for size in SIZES:
        entry = result["sizes"].get(str(size))
        if entry:
            label = f"{size // 1024} KiB" if size < MIB else f"{size // MIB} MiB"
            out[f"per call ms at {label}"] = entry["p50"]
            out[f"per call p99 ms at {label}"] = entry["p99"]
    if "memoryGrowthMiB" in result:
        out["UI peak memory growth MiB, 16 MiB call"] = result["memoryGrowthMiB"]
    return out


def goal(name, ratio):
    if name.startswith("calls/s"):
        return "goal >= 0.90x", ratio >= 0.9
    if name.startswith("per call p50") or name.startswith("per call p99"):
        return "", None
    return "goal <= 1.25x", ratio <= 1.25


def print_table(transport, results, peer, note):
    higher_is_better = lambda name: name.startswith("calls/s")  # noqa: E731
    per_run = {who: [figures(r) for r in results[(transport, who)]] for who in ("shell", peer)}
    names = list(per_run["shell"][0])
    print(f"\n{transport} transport: shell against {note}")
    print(f"  {'figure':<40}{'shell':>10}{'peer':>10}{'ratio':>8}{'paired':>8}{'best':>8}  goal")
    for name in names:
        med = {who: statistics.median(run[name] for run in per_run[who]) for who in per_run}
        pick = max if higher_is_better(name) else min
        best = {who: pick(run[name] for run in per_run[who]) for who in per_run}
        ratio = med["shell"] / med[peer] if med[peer] else float("nan")
        # Runs of one round follow each other, so their ratio sees the same phase of a shared
        # machine; the median of those ratios holds up better than the ratio of the medians.
        paired = statistics.median(s[name] / p[name] if p[name] else float("nan")
                                   for s, p in zip(per_run["shell"], per_run[peer]))
        best_ratio = best["shell"] / best[peer] if best[peer] else float("nan")
        text, met = goal(name, paired)
        verdict = "" if met is None else ("met" if met else "NOT met")
        print(f"  {name:<40}{med['shell']:>10.3f}{med[peer]:>10.3f}{ratio:>7.2f}x{paired:>7.2f}x"
              f"{best_ratio:>7.2f}x  {text} {verdict}")


def print_instructions(results):
    names = {("scheme", "shell"): "scheme: shell", ("scheme", "raw"): "scheme: raw custom scheme",
             ("message", "shell"): "message: shell", ("message", "raw"): "message: raw with reply",
             ("message", "raw-eval"): "message: raw with evaluated reply"}
    print("\nUser-space instructions per call with 16 in flight, thousands (medians over the runs; "
          "each peer's row gives the shell's ratio to it):")
    print(f"  {'program':<36}{'UI main':>10}{'web main':>10}{'UI ratio':>10}{'web ratio':>10}")
    med = {key: {side: statistics.median(r["instructionsPerCall"][side] for r in runs) / 1000
                 for side in ("ui", "web")} for key, runs in results.items()}
    for key, name in names.items():
        row = f"  {name:<36}{med[key]['ui']:>10.1f}{med[key]['web']:>10.1f}"
        if key[1] != "shell":
            shell = med[(key[0], "shell")]
            row += f"{shell['ui'] / med[key]['ui']:>9.2f}x{shell['web'] / med[key]['web']:>9.2f}x"
        print(row)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("shell")
    parser.add_argument("bare")
    parser.add_argument("frontend")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--quick", action="store_true", help="fewer calls per phase (a smoke run)")
    parser.add_argument("--world-request", help="world-request program: WebKit's cost for a request "
                        "from an isolated world, printed after the tables")
    parser.add_argument("--instructions", action="store_true",
                        help="count each side's instructions per call with 16 in flight (needs perf)")
    args = parser.parse_args()
    concurrent = 600 if args.quick else 4000
    query = (f"warm=50&sequential=300&concurrent={concurrent}&single=200&sizecalls=20,8,3" if args.quick
             else f"warm=200&sequential=2000&concurrent={concurrent}&single=1000&sizecalls=200,40,8")
    counted = 0
    if args.instructions:
        if shutil.which("perf") is None:
            sys.exit("run_bench.py: --instructions needs perf (Debian package linux-perf)")
        query += "&count=1"
        counted = concurrent

    refuse_broken_machine()
    xvfb = Xvfb()
    sandbox = Sandbox(xvfb.display)
    env = dict(sandbox.env, GTK_A11Y="none", WEBKIT_A11Y_BUS_ADDRESS="")
    page_js = os.path.join(args.frontend, "bench_page.js")
    programs = {
        ("scheme", "shell"): ([args.shell], dict(env, QORVA_STUDIO_URL=f"qorva://localhost/scheme.html?{query}")),
        ("scheme", "raw"): ([args.bare, "scheme", query, page_js], env),
        ("message", "shell"): ([args.shell], dict(env, QORVA_STUDIO_URL=f"qorva://localhost/message.html?{query}")),
        ("message", "raw"): ([args.bare, "message", query, page_js], env),
        ("message", "raw-eval"): ([args.bare, "message-eval", query, page_js], env),
    }
    load_before = os.getloadavg()
    results = {}
    try:
        # A transport's programs run next to each other in every round, each first in turn, so
        # the runs a paired ratio compares see the same phase of the machine.
        groups = [[key for key in programs if key[0] == transport] for transport in ("scheme", "message")]
        for r in range(args.rounds):
            keys = []
            for group in groups[r % 2:] + groups[:r % 2]:
                keys += group[r % len(group):] + group[:r % len(group)]
            for key in keys:
                argv, run_env = programs[key]
                results.setdefault(key, []).append(run_one(argv, run_env, counted))
        world = None
        if args.world_request:
            world = subprocess.run([args.world_request, "3" if args.quick else "7"], env=env,
                                   stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                   timeout=RUN_TIMEOUT, check=True).stdout
    finally:
        sandbox.cleanup()
        xvfb.stop()
    load_after = os.getloadavg()

    step = results[("scheme", "shell")][0]["clockStepMs"]
    print(f"bench/bridge: {args.rounds} runs per program; medians, the ratio of the medians, the median "
          f"of each round's ratio (judged against the goal) and the best runs' ratio; "
          f"page clock step {step:.3f} ms, single calls timed by clock-step counting")
    print(f"load average before {load_before[0]:.2f} {load_before[1]:.2f}, after "
          f"{load_after[0]:.2f} {load_after[1]:.2f}; {os.cpu_count()} processors")
    print_table("scheme", results, "raw", "the raw custom-scheme program")
    print_table("message", results, "raw", "the raw reply-capable message handler")
    print_table("message", results, "raw-eval",
                "(reference) the raw message handler that replies by evaluating a script")
    if args.instructions:
        print_instructions(results)
    if world is not None:
        print("\nWebKit's cost for a request from an isolated world (bare program, no bridge script; "
              "the bridge's key lives in such a world):")
        for line in world.splitlines():
            print(f"  {line}")


if __name__ == "__main__":
    main()
