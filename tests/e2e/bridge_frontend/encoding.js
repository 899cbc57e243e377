// Failures of the bridge's own steps (encoding the call) reject with a string, on either
// transport. Reports each outcome with the type of the rejection value.
(async () => {
  const C = qorvaStudio.call;
  const outcomes = {};
  const take = async (name, promise) => {
    const o = await settle(promise);
    outcomes[name] = { kind: o.kind, type: typeof o.value, value: typeof o.value === "string" ? o.value : null };
  };
  let deep = [];
  for (let i = 0; i < 100000; i++) deep = [deep];
  const cyclic = {};
  cyclic.self = cyclic;
  await take("deep", C("bench_report", { data: deep }));
  await take("cyclic", C("bench_report", { data: cyclic }));
  await take("bigint", C("bench_report", { data: 10n }));
  await take("toWireThrows", C("bench_report", { data: { toQorvaValue() { throw new Error("nope"); } } }));
  await take("thrownObject", C("bench_report", { data: { toQorvaValue() { throw { toString() { throw 1; } }; } } }));
  await take("headerThrows", C("bench_report", { data: "x" }, { headers: { "X-A": { toString() { throw new TypeError("bad header"); } } } }));
  await take("badHeaderName", C("bench_report", { data: "x" }, { headers: { "bad name": "1" } }));
  await take("loneCommand", C("bench_\ud800", {}));
  await take("lonePayload", C("bench_report", { data: "\udc00" }));
  await take("stillWorks", C("bench_report", { data: "after failures" }));
  await reportValue(document.title, outcomes);
})();
