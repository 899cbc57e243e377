// Raw requests on the command scheme with a key that is not the shell's, as a hostile page or
// frame would send them. Each records when and how it settled.
function wrongKeyCall(index, headers, body) {
  const outcome = { index, settled: null };
  fetch("qorva-ipc://localhost/bench_report", {
    method: "POST",
    headers: Object.assign({ "Qorva-Callback": "1", "Qorva-Error": "2", "Qorva-Bridge-Key": "NOT-THE-SHELLS-KEY-0" }, headers),
    body,
  }).then((r) => { outcome.settled = "status " + r.status; }, () => { outcome.settled = "network error"; });
  return outcome;
}
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const settledOnes = (outcomes) => outcomes.filter((o) => o.settled !== null).map((o) => [o.index, o.settled]);
