// The measuring half of the bridge benchmark, shared by the shell's pages and the bare peer's
// page. `runBench(callOnce, report)` drives one run:
//   callOnce(data) makes one call carrying the text `data` and resolves when its reply is back;
//   report(text) hands a control line to the driver (the shell writes it as "[bench] <text>").
// Parameters come from the page's query string (see `settings`). The phases, in order:
//   warm-up; calls per second one at a time; calls per second with several in flight; the time
//   of each single small call (p50/p99); the UI process's memory around one large call (the
//   driver measures it between two marks); the time of each call at every payload size.
//
// The page clock steps in whole milliseconds (WebKit coarsens performance.now()), far too coarse
// for one call of half a millisecond. Each timed call therefore starts on a clock step, and its
// end is placed inside its step by counting clock reads until the next step, against a count
// over one whole step taken right after (see `timeOne`). That gives each call its own time to
// a few microseconds, so percentiles are over single calls.
"use strict";

function settings() {
  const query = new URLSearchParams(location.search);
  const number = (name, fallback) => (query.has(name) ? Number(query.get(name)) : fallback);
  return {
    warm: number("warm", 200),
    sequential: number("sequential", 2000),
    inflight: number("inflight", 16),
    concurrent: number("concurrent", 4000),
    single: number("single", 1000),
    memory: number("memory", 16 * 1024 * 1024),
    sizes: (query.get("sizes") || "65536,1048576,16777216").split(",").filter(Boolean).map(Number),
    sizeCalls: (query.get("sizecalls") || "200,40,8").split(",").map(Number),
    pause: number("pause", 1500),
    count: query.has("count"),
  };
}

function clockStep() {
  let step = Infinity;
  for (let i = 0; i < 20; i++) {
    const a = performance.now();
    let b = a;
    while (b === a) b = performance.now();
    step = Math.min(step, b - a);
  }
  return step;
}

// Reads the clock until it steps; returns the new reading and the number of reads it took.
function spinToStep() {
  const from = performance.now();
  let reads = 0;
  let now = from;
  while (now === from) {
    now = performance.now();
    reads++;
  }
  return [now, reads];
}

function makeTimer(step) {
  if (step <= 0.05) {
    // A fine clock (cross-origin isolated pages get one): read it directly.
    return async (call) => {
      const start = performance.now();
      await call();
      return performance.now() - start;
    };
  }
  const recent = [];  // reads per whole step, the last few, for a median that ignores preemption
  const readsPerStep = () => {
    const sorted = [...recent].sort((a, b) => a - b);
    return sorted[sorted.length >> 1];
  };
  for (let i = 0; i < 9; i++) {
    spinToStep();
    recent.push(spinToStep()[1]);
  }
  return async (call) => {
    const [start] = spinToStep();
    await call();
    const [edge, toEdge] = spinToStep();
    recent.push(spinToStep()[1]);
    if (recent.length > 15) recent.shift();
    const fraction = Math.min(1, toEdge / readsPerStep());
    return edge - start - fraction * step;
  };
}

function percentile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))];
}

function summary(times) {
  const sorted = Float64Array.from(times).sort();
  return { p50: percentile(sorted, 0.5), p99: percentile(sorted, 0.99), count: sorted.length };
}

async function callsPerSecond(callOnce, count, inFlight) {
  let started = 0;
  const worker = async () => {
    while (started < count) {
      started++;
      await callOnce("");
    }
  };
  const begin = performance.now();
  await Promise.all(Array.from({ length: inFlight }, worker));
  return (count * 1000) / (performance.now() - begin);
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function runBench(callOnce, report) {
  const p = settings();
  const step = clockStep();
  const timeOne = makeTimer(step);
  const result = { clockStepMs: step, inflight: p.inflight };

  for (let i = 0; i < p.warm; i++) await callOnce("");
  result.sequentialPerSecond = await callsPerSecond(callOnce, p.sequential, 1);
  result.concurrentPerSecond = await callsPerSecond(callOnce, p.concurrent, p.inflight);
  // With "count", the same calls in flight run once more between two marks, at which the driver
  // starts (within `pause`) and stops counting each process's instructions. Counting slows the
  // threads it counts, so this run is not the one timed above.
  if (p.count) {
    await report("benchmark mark count-start");
    await pause(p.pause);
    await callsPerSecond(callOnce, p.concurrent, p.inflight);
    await report("benchmark mark count-end");
  }

  const single = [];
  for (let i = 0; i < p.single; i++) single.push(await timeOne(() => callOnce("")));
  result.single = summary(single);

  // One large call between two marks; the driver reads the UI process's memory at each mark
  // and waits less than `pause` to do so.
  if (p.memory > 0) {
    const big = "x".repeat(p.memory);
    await report("benchmark mark memory-start");
    await pause(p.pause);
    await callOnce(big);
    await report("benchmark mark memory-end");
    await pause(p.pause);
  }

  result.sizes = {};
  for (let s = 0; s < p.sizes.length; s++) {
    const data = "x".repeat(p.sizes[s]);
    for (let i = 0; i < 2; i++) await callOnce(data);
    const times = [];
    for (let i = 0; i < (p.sizeCalls[s] || 8); i++) times.push(await timeOne(() => callOnce(data)));
    result.sizes[p.sizes[s]] = summary(times);
  }
  await report("benchmark result " + JSON.stringify(result));
}
