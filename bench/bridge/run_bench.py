"""Bridge benchmark: calls per second and p50/p99 latency of bench_report as the page sees them,
over the scheme transport and the message transport, side by side with a bare WebKitGTK program
whose custom scheme answers "null" (and whose message handler answers by evaluating a script).
Every figure is measured by the page; runs alternate between the two programs; medians are
printed with the ratios shell/bare.

  run_bench.py <qorva-studio-bridge-bench> <bare-webview> <frontend dir> [calls] [rounds]
"""

import json
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from harness import Sandbox, Xvfb, refuse_broken_machine  # noqa: E402

TIMEOUT = 120


def run_shell(binary, env, mode, calls, warm, out_dir):
    """Standard output goes to a file, as a harness that logs the lines would have it; every
    bench_report call still writes its line there."""
    full = dict(env)
    full["QORVA_STUDIO_URL"] = f"qorva://localhost/{mode}.html?calls={calls}&warm={warm}"
    out_path = os.path.join(out_dir, f"shell-{mode}.out")
    with open(out_path, "wb") as out:
        shell = subprocess.Popen([binary], env=full, stdin=subprocess.DEVNULL, stdout=out,
                                 stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            with open(out_path, "rb") as f:
                match = re.search(rb"^\[bench\] benchresult (.*)$", f.read(), re.M)
            if match:
                return json.loads(match.group(1))
            time.sleep(0.2)
        raise RuntimeError(f"no result from the shell within {TIMEOUT} s")
    finally:
        os.killpg(shell.pid, 9)
        shell.wait(10)


def run_bare(binary, env, mode, calls, warm, page_js):
    out = subprocess.run([binary, mode, str(calls), str(warm), page_js], env=env,
                         capture_output=True, text=True, timeout=TIMEOUT, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    shell_bin, bare_bin, frontend = sys.argv[1:4]
    calls = int(sys.argv[4]) if len(sys.argv) > 4 else 2000
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 3
    warm = max(50, calls // 10)
    refuse_broken_machine()
    xvfb = Xvfb()
    sandbox = Sandbox(xvfb.display)
    page_js = os.path.join(frontend, "bench_page.js")
    results = {}
    try:
        for mode in ("scheme", "message"):
            for r in range(rounds):
                order = ("shell", "bare") if r % 2 == 0 else ("bare", "shell")
                for who in order:
                    if who == "shell":
                        got = run_shell(shell_bin, sandbox.env, mode, calls, warm, sandbox.root)
                    else:
                        got = run_bare(bare_bin, sandbox.env, mode, calls, warm, page_js)
                    results.setdefault((mode, who), []).append(got)
    finally:
        sandbox.cleanup()
        xvfb.stop()

    step = results[("scheme", "shell")][0].get("clockStepMs")
    batch = results[("scheme", "shell")][0].get("batch")
    print(f"bench/bridge: {calls} sequential calls per run, {rounds} runs each, medians; latency "
          f"per call averaged over batches of {batch} (page clock step {step} ms)")
    # The machine is shared: besides the medians, the best run of each (most calls per second,
    # lowest p99), which the least disturbed runs give.
    print(f"{'transport':<10}{'program':<8}{'calls/s':>10}{'p50 ms':>9}{'p99 ms':>9}"
          f"{'best c/s':>10}{'best p99':>10}")
    for mode in ("scheme", "message"):
        med, best = {}, {}
        for who in ("shell", "bare"):
            runs = results[(mode, who)]
            med[who] = {k: statistics.median(run[k] for run in runs) for k in ("perSecond", "p50", "p99")}
            best[who] = {"perSecond": max(run["perSecond"] for run in runs),
                         "p99": min(run["p99"] for run in runs)}
            m, b = med[who], best[who]
            print(f"{mode:<10}{who:<8}{m['perSecond']:>10.0f}{m['p50']:>9.3f}{m['p99']:>9.3f}"
                  f"{b['perSecond']:>10.0f}{b['p99']:>10.3f}")

        def ratios(table):
            cps = table["shell"]["perSecond"] / table["bare"]["perSecond"]
            p99 = table["shell"]["p99"] / table["bare"]["p99"] if table["bare"]["p99"] > 0 else float("nan")
            return f"calls/s {cps:.2f}x (goal >= 0.80x), p99 {p99:.2f}x (goal <= 1.25x)"

        print(f"{mode:<10}ratio   medians: {ratios(med)}; best runs: {ratios(best)}")


if __name__ == "__main__":
    main()
