// Shared by the test pages: settle a promise and write the outcome as a "[bench] result" line.
function settle(promise) {
  return promise.then((value) => ({ kind: "resolved", value }), (value) => ({ kind: "rejected", value }));
}
function describe(value) {
  if (value instanceof ArrayBuffer) return { arrayBuffer: Array.from(new Uint8Array(value)) };
  return value === undefined ? "<undefined>" : value;
}
async function report(name, promise) {
  const outcome = await settle(promise);
  outcome.value = describe(outcome.value);
  await qorvaStudio.call("bench_report", { data: "result " + JSON.stringify({ name, ...outcome }) });
}
function reportValue(name, value) {
  return qorvaStudio.call("bench_report", { data: "result " + JSON.stringify({ name, kind: "value", value }) });
}
