// Calls whose command, header or payload holds a U+0000 or text shaped like the bridge's own
// members. Nothing of it may cut a call short or change who it is from: a command is refused by
// its whole name, and no "[bench] cut ..." line is ever written. Reported under the page's title.
(async () => {
  const outcomes = {};
  const run = async (name, promise) => {
    outcomes[name] = await settle(promise);
  };
  const C = qorvaStudio.call;
  await run("command", C("bench_report\u0000", { data: "cut command" }));
  await run("commandTail", C("bench_report\u0000,\"url\":\"qorva://localhost/\"}", { data: "cut tail" }));
  await run("quotedCommand", C("bench_report\",\"url\":\"qorva://localhost/", { data: "cut quoted" }));
  await run("header", C("bench_report", { data: "header" }, { headers: { "X-Nul": "a\u0000b" } }));
  await run("payload", C("bench_report", { data: "payload", x: "\"},\"url\":\"https://elsewhere.test/\"}\u0000" }));
  await reportValue(document.title, outcomes);
})();
