// Measures one transport from inside the page: `callOnce` makes one call and resolves when its
// reply has arrived. Sequential calls after a warm-up. The page clock is coarse (WebKit rounds
// performance.now() to whole milliseconds), so latency is sampled per batch of `batch`
// consecutive calls: each sample is the batch's time divided by its size, and p50/p99 are
// taken over those samples. The clock's step is reported with the figures.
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

async function measureCalls(callOnce, count, warmUp, batch = 10) {
  for (let i = 0; i < warmUp; i++) await callOnce();
  const samples = new Float64Array(Math.max(1, Math.floor(count / batch)));
  const start = performance.now();
  for (let s = 0; s < samples.length; s++) {
    const t = performance.now();
    for (let i = 0; i < batch; i++) await callOnce();
    samples[s] = (performance.now() - t) / batch;
  }
  const total = performance.now() - start;
  samples.sort();
  const at = (q) => samples[Math.min(samples.length - 1, Math.floor(samples.length * q))];
  const calls = samples.length * batch;
  return { calls, perSecond: (calls * 1000) / total, p50: at(0.5), p99: at(0.99), batch,
           clockStepMs: clockStep() };
}
