// Measures one transport from inside the page: `callOnce` makes one call and resolves when its
// reply has arrived. Sequential calls after a warm-up; per-call latency from performance.now().
async function measureCalls(callOnce, count, warmUp) {
  for (let i = 0; i < warmUp; i++) await callOnce();
  const latency = new Float64Array(count);
  const start = performance.now();
  for (let i = 0; i < count; i++) {
    const t = performance.now();
    await callOnce();
    latency[i] = performance.now() - t;
  }
  const total = performance.now() - start;
  latency.sort();
  const at = (q) => latency[Math.min(count - 1, Math.floor(count * q))];
  return { calls: count, perSecond: (count * 1000) / total, p50: at(0.5), p99: at(0.99) };
}
