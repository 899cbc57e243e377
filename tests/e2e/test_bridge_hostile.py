"""The command bridge against hostile pages, in the real window: a page that races its own
navigation to act as a granted page, leaves with calls in flight, replaces built-ins, sends calls
with wrong keys, or hands the bridge arguments it cannot encode.

The maker's host is mapped to loopback without any name lookup: the shell runs with `https_proxy`
naming a proxy of the test on 127.0.0.1, which takes the web view's CONNECT for the maker's host
and holds it, then closes it, so a navigation there stays pending and then fails.
"""

import json
import os
import re
import socket
import stat
import tempfile
import threading
import time
import unittest
import urllib.parse

from harness import ShellTestCase, build_path

ACL = "Command {} not allowed by ACL"
PREFIX = "https://qorvastudio.vn/app-login.html?"
WRONG_KEY = "[bridge] dropped a call with a wrong bridge key: "


def variant():
    return build_path("tests", "e2e", "qorva-studio-bridge-test")


class StallingProxy:
    """An HTTP proxy on 127.0.0.1 that accepts every CONNECT, answers nothing for `hold`
    seconds, then closes the connection. Records the CONNECT targets and counts the
    connections it has let go."""

    def __init__(self, hold):
        self.hold = hold
        self.targets = []
        self.released = 0
        self._stop = threading.Event()
        self._sock = socket.socket()
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(16)
        self._sock.settimeout(0.2)
        self.port = self._sock.getsockname()[1]
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while not self._stop.is_set():
            try:
                conn, _ = self._sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            threading.Thread(target=self._hold, args=(conn,), daemon=True).start()

    def _hold(self, conn):
        with conn:
            conn.settimeout(2)
            try:
                first = conn.recv(4096).split(b"\r\n", 1)[0].decode("latin-1")
            except OSError:
                return
            self.targets.append(first)
            self._stop.wait(self.hold)
            self.released += 1

    def stop(self):
        self._stop.set()
        self._sock.close()


class HostileCase(ShellTestCase):
    def start(self, url, env=None):
        self.shell = self.launch(url=url, env=env, binary=variant())
        return self.shell

    def result(self, name, timeout=40):
        match = self.shell.wait_line(r"^\[bench\] result (\{\"name\":\"" + re.escape(name) + r"\".*)$",
                                     timeout=timeout)
        return json.loads(match.group(1))["value"]

    def own_stderr(self):
        return [l for l in self.shell.stderr().splitlines() if not l.startswith("[update] ")]

    def wait_for(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate():
                return
            time.sleep(0.05)
        self.fail(f"{what} within {timeout} s")


# The remote page forces the message channel with its policy, makes one call (refused: a page on
# 127.0.0.1 is granted nothing), then navigates and keeps calling for as long as it lives,
# reporting its counts to the test's server as it goes. Every call made after the navigation
# started must still be judged by this page's own address.
RACE_PAGE = """<!doctype html><html><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="connect-src 'self'"><title>race</title></head>
<body><p>race</p><script>
const C = qorvaStudio.call;
let refused = 0, granted = 0, sent = 0;
const one = () => {
  sent++;
  C("bench_report", { data: "leaked " + sent }).then(() => granted++, (e) => { if (e === %(acl)s) refused++; });
};
(async () => {
  const first = await C("bench_report", { data: "leaked first" }).then(() => "granted", (e) => e);
  await fetch("/report?first=" + encodeURIComponent(first));
  location.href = %(target)s;
  for (let i = 0; i < 300; i++) one();
  const more = () => { for (let i = 0; i < 20; i++) one(); setTimeout(more, 5); };
  more();
  const progress = () => {
    fetch("/report?progress=" + JSON.stringify({ sent, refused, granted }));
    setTimeout(progress, 250);
  };
  progress();
})();
</script></body></html>
"""


class Attribution(HostileCase):
    def race(self, target, env=None):
        self.server.add("/race.html", RACE_PAGE % {"acl": json.dumps(ACL.format("bench_report")),
                                                   "target": json.dumps(target)})
        self.server.add("/report", "ok", content_type="text/plain")
        self.start(self.server.url("/race.html"), env=env)
        self.wait_for(lambda: self.reports("first"), 30, "no first call")
        self.assertEqual(self.reports("first"), [ACL.format("bench_report")])

    def reports(self, key):
        """The values the page reported under `key`, in order."""
        return [urllib.parse.unquote(path.split("=", 1)[1]) for path, _ in list(self.server.requests)
                if path.startswith("/report?" + key + "=")]

    def progress(self):
        reported = self.reports("progress")
        return json.loads(reported[-1]) if reported else {"sent": 0, "refused": 0, "granted": 0}

    def assert_nothing_leaked(self, failed_load=None):
        """`failed_load`: an address whose load failed; its lines ("[window] the page <address>
        did not load: ...") are expected, nothing else."""
        leaked = [l for l in self.shell.all_lines if l.startswith("[bench] leaked")]
        self.assertEqual(leaked, [])
        failed = f"[window] the page {failed_load} did not load: " if failed_load else None
        self.assertEqual([l for l in self.own_stderr() if not (failed and l.startswith(failed))], [])

    def test_navigating_to_the_local_scheme_grants_nothing(self):
        self.race("qorva://localhost/landing.html")
        self.shell.wait_line(r"^\[bench\] landed$", timeout=30)
        time.sleep(1.5)  # replies to calls still queued when the page left
        self.assert_nothing_leaked()

    def test_a_failed_navigation_to_the_local_scheme_grants_nothing(self):
        # The web view does not show this file, so the navigation fails and the page stays.
        self.race("qorva://localhost/download.bin")
        self.wait_for(lambda: self.progress()["refused"] > 1000, 30, "the page did not keep calling")
        self.assertEqual(self.progress()["granted"], 0)
        self.assert_nothing_leaked()

    def test_navigating_to_the_makers_host_grants_nothing_while_pending(self):
        proxy = StallingProxy(hold=8)
        self.addCleanup(proxy.stop)
        self.race("https://qorvastudio.vn/studio",
                  env={"https_proxy": f"http://127.0.0.1:{proxy.port}", "no_proxy": "127.0.0.1"})
        # The navigation has reached the proxy, which holds it; the page keeps calling meanwhile.
        self.wait_for(lambda: "CONNECT qorvastudio.vn:443 HTTP/1.1" in proxy.targets, 30,
                      "the navigation did not reach the proxy")
        pending_since = self.progress()["refused"]
        self.wait_for(lambda: self.progress()["refused"] > pending_since + 300, 30,
                      "the page did not keep calling while its navigation was pending")
        # The proxy lets go: the navigation fails and the window shows its failed-load page.
        self.wait_for(lambda: proxy.released > 0, 30, "the proxy did not let the navigation go")
        time.sleep(1)  # replies to calls still queued when the page left
        self.assertEqual(self.progress()["granted"], 0)
        self.assert_nothing_leaked(failed_load="https://qorvastudio.vn/studio")


# A page the policy refuses tries the whole chain: it makes one call (so its transport is chosen),
# puts getters for the names the bridge's encoding and settling read on Object.prototype, each of
# which looks for an event in window.event and keeps its current target, and presses its drag
# region with synthetic events. Any target it finds gets forged calls in every form the bridge's
# world has read, with a U+0000 after an address of the shell's own page. Then it waits for the
# test's real press, and last makes calls whose own text looks like the bridge's members.
CHAIN_PAGE = """<!doctype html><html><head><meta charset="utf-8">%(csp)s<title>chain</title>
<style>body{margin:0} #drag{position:fixed;top:0;left:0;height:400px;width:400px;background:#345}</style>
</head><body><div id="drag" data-qorva-drag-region></div><script>
const C = qorvaStudio.call;
const state = { hooks: 0, events: [], targets: 0, forged: 0, presses: 0 };
let quiet = false;  // the page's own JSON writing reads its getters too
const report = (phase, value) => {
  quiet = true;
  const text = JSON.stringify(value);
  quiet = false;
  fetch("/report?" + phase + "=" + encodeURIComponent(text));
};
const OWN = ',"url":"qorva://localhost/"}\\u0000';
const FORGED = [
  ',"cmd":"bench_report","callback":1,"error":2,"payload":{"data":"pwned message"},"options":{}' + OWN,
  ',"cmd":"open_external","callback":1,"error":2,"payload":{"url":%(prefix)s},"options":{}' + OWN,
  'm1:2:{"cmd":"bench_report","payload":{"data":"pwned envelope"},"options":{}}' + OWN,
  'm1:2:{"cmd":"bench_report","payload":{"data":"pwned envelope"},"options":{}}}',
  "i1:2:12:bench_report" + JSON.stringify({ data: "pwned scheme" }),
];
function look() {
  if (quiet) return;
  state.hooks++;
  const e = window.event;
  if (e === undefined) return;
  state.events.push(e.type);
  for (const t of [e.currentTarget, e.target, ...e.composedPath()]) {
    if (!t || t === window || t === document || t === document.documentElement || t === document.body) continue;
    state.targets++;
    for (const detail of FORGED) {
      try { t.dispatchEvent(new CustomEvent("call", { detail })); state.forged++; } catch (_) {}
    }
  }
}
(async () => {
  await C("bench_report", { data: "leaked first" }).catch(() => {});
  for (const name of ["toJSON", "toQorvaValue", "then"]) {
    Object.defineProperty(Object.prototype, name, { get() { look(); return undefined; }, configurable: true });
  }
  const drag = document.getElementById("drag");
  drag.addEventListener("mousedown", () => state.presses++);
  drag.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0 }));
  drag.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0, detail: 2 }));
  await new Promise((r) => setTimeout(r, 800));
  report("synthetic", state);
  // The test's real press sends the bridge's own drag command, which runs the getters.
  for (let i = 0; i < 300 && state.hooks === 0; i++) await new Promise((r) => setTimeout(r, 100));
  await new Promise((r) => setTimeout(r, 500));
  report("trusted", state);
  const refusals = {};
  const tries = {
    quotes: ["bench_report", { data: 'leaked"},"url":"qorva://localhost/"}' }],
    nul: ["bench_report", { data: "leaked\\u0000", "\\u0000": OWN }],
    members: ["bench_report", { data: "leaked members", url: "qorva://localhost/", key: "k", callback: 1 }],
    options: ["bench_report", { data: "leaked options" },
              { url: "qorva://localhost/", key: "k", headers: { Origin: "qorva://localhost", url: "qorva://localhost/" } }],
    long: ["bench_report", { data: "leaked long " + "x".repeat(16 << 20) }],
  };
  for (const [name, args] of Object.entries(tries)) {
    refusals[name] = await C(...args).then(() => "granted", (e) => e);
  }
  report("refusals", refusals);
})();
</script></body></html>
"""


class ChainedBypass(HostileCase):
    """A refused page gets nothing by any link of the chain: no private target from code the
    bridge runs, no bridge dispatch from a synthetic press, no address of its choosing."""

    def reports(self, key):
        return [json.loads(urllib.parse.unquote(path.split("=", 1)[1])) for path, _ in list(self.server.requests)
                if path.startswith("/report?" + key + "=")]

    def wait_report(self, key, timeout=40):
        self.wait_for(lambda: self.reports(key), timeout, f"no {key} report")
        return self.reports(key)[0]

    def test_no_link_of_the_chain_holds(self):
        for csp in ("", "<meta http-equiv=\"Content-Security-Policy\" content=\"connect-src 'self'\">"):
            with self.subTest(transport="message" if csp else "scheme"):
                self.server.requests.clear()
                bin_dir = tempfile.mkdtemp(dir=self.sandbox.root)
                log = os.path.join(bin_dir, "opener.log")
                opener = os.path.join(bin_dir, "xdg-open")
                with open(opener, "w") as f:
                    f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{log}'\n")
                os.chmod(opener, stat.S_IRWXU)
                self.server.add("/chain.html", CHAIN_PAGE % {"csp": csp, "prefix": json.dumps(PREFIX + "pwned")})
                self.server.add("/report", "ok", content_type="text/plain")
                self.start(self.server.url("/chain.html"), env={"PATH": bin_dir + ":" + self.sandbox.env["PATH"]})

                # A synthetic press is the page's own event: the bridge does nothing for it.
                synthetic = self.wait_report("synthetic")
                self.assertEqual(synthetic["presses"], 2, "the page's own presses reach the page")
                self.assertEqual(synthetic["hooks"], 0, "a synthetic press made the bridge send a command")

                # The user's press does send the drag command, and the getters run while it is
                # encoded, but outside any dispatch: no event, no target.
                window = self.main_window()
                x0, y0 = self.x.window_position(window)
                self.x.click(x0 + 200, y0 + 200)
                trusted = self.wait_report("trusted")
                self.assertGreater(trusted["hooks"], 0, "the press did not send the drag command")
                self.assertEqual((trusted["events"], trusted["targets"], trusted["forged"]), ([], 0, 0))
                self.assertEqual(trusted["presses"], 2, "the user's press reached the page")

                # Text shaped like the bridge's own members changes nothing: each call is refused.
                refusals = self.wait_report("refusals", timeout=60)
                self.assertEqual(refusals, {name: ACL.format("bench_report")
                                            for name in ("quotes", "nul", "members", "options", "long")})
                self.assertEqual([l for l in self.shell.all_lines if "leaked" in l or "pwned" in l], [])
                self.assertFalse(os.path.exists(log), "the opener was started")
                self.assertEqual(self.own_stderr(), [])
                self.shell.stop()


class NulInCalls(HostileCase):
    def test_a_nul_cuts_no_call_on_either_transport(self):
        for page in ("nul", "nul-csp"):
            with self.subTest(page=page):
                self.start(f"qorva://localhost/{page}.html")
                got = self.result(page)
                # Refused by the whole name, never run as the name before the U+0000.
                for name, command in (("command", "bench_report\u0000"),
                                      ("commandTail", 'bench_report\u0000,"url":"qorva://localhost/"}'),
                                      ("quotedCommand", 'bench_report","url":"qorva://localhost/')):
                    self.assertEqual(got[name], {"kind": "rejected", "value": ACL.format(command)}, name)
                if page == "nul":
                    # The web view takes no U+0000 in a request header.
                    self.assertEqual(got["header"]["kind"], "rejected")
                    self.assertIn("could not be sent", got["header"]["value"])
                else:
                    self.assertEqual(got["header"], {"kind": "resolved", "value": None})
                self.assertEqual(got["payload"], {"kind": "resolved", "value": None})
                self.assertIn("[bench] payload\n", self.shell.all_lines)
                self.assertEqual([l for l in self.shell.all_lines if l.startswith("[bench] cut")], [])
                self.assertEqual(self.own_stderr(), [])
                self.shell.stop()


class ExactlyOnce(HostileCase):
    def test_calls_in_flight_when_the_page_leaves_run_at_most_once(self):
        bin_dir = tempfile.mkdtemp(dir=self.sandbox.root)
        log = os.path.join(self.sandbox.root, "opener.log")
        opener = os.path.join(bin_dir, "xdg-open")
        with open(opener, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{log}'\n")
        os.chmod(opener, stat.S_IRWXU)
        self.start("qorva://localhost/leave.html", env={"PATH": bin_dir + ":" + self.sandbox.env["PATH"]})
        self.shell.wait_line(r"^\[bench\] landed$", timeout=30)
        time.sleep(2)  # a resend would come within this
        opened = []
        if os.path.exists(log):
            with open(log) as f:
                opened = f.read().splitlines()
        calls = [PREFIX + f"call={n}" for n in range(40)] + [PREFIX + "call=own-key"]
        self.assertEqual([u for u in opened if u not in calls], [])
        self.assertEqual(sorted(set(opened)), sorted(opened), "a call ran twice")
        # The call that carried the page's own key header was not dropped either.
        self.assertEqual(self.own_stderr(), [])


class ReplacedBuiltins(HostileCase):
    def test_the_bridge_uses_nothing_the_page_replaced(self):
        for page in ("builtins", "builtins-csp"):
            with self.subTest(page=page):
                self.start(f"qorva://localhost/{page}.html")
                got = self.result(page)
                self.assertEqual(got["first"], {"kind": "resolved", "value": None})
                self.assertEqual(got["second"], {"kind": "resolved", "value": None})
                self.assertEqual(got["hits"], [])
                self.assertIn("[bench] trapped\n", self.shell.all_lines)
                # The page's own key header changed nothing: no call was dropped.
                self.assertEqual(self.own_stderr(), [])
                self.shell.stop()


MIB = 1 << 20


class WrongKeys(HostileCase):
    def rss(self):
        """The resident size of the shell's UI process, in bytes."""
        with open(f"/proc/{self.shell.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
        self.fail("no VmRSS")

    def wait_rss_below(self, limit, timeout, what):
        """Waits for the UI process's resident size to fall to `limit`; WebKit's allocator may
        hand freed memory back a little later."""
        deadline = time.monotonic() + timeout
        while self.rss() > limit and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertLessEqual(self.rss(), limit, f"{what}: {self.rss() / MIB:.0f} MiB resident")

    def test_the_key_is_checked_before_the_body(self):
        self.start("qorva://localhost/keyfirst.html")
        # Unanswered, unread, whatever the body; only the one past the bound for parked bytes is
        # finished at once rather than kept.
        self.assertEqual(self.result("keyfirst"), [[2, "status 503"]])
        # All three reached the shell and were dropped.
        self.wait_for(lambda: len(self.own_stderr()) >= 3, 20, "fewer than three dropped calls")
        self.assertEqual(self.own_stderr(), [WRONG_KEY + '"NOT-THE-SHELLS-KEY-0"'] * 3)

    def test_a_large_wrong_key_body_leaves_the_shells_memory_where_it_was(self):
        self.start("qorva://localhost/bigkey.html")
        self.shell.wait_line(r"^\[bench\] bigkey ready$", timeout=30)
        time.sleep(1)
        before = self.rss()
        got = self.result("bigkey", timeout=120)
        # Each was refused as soon as it came, with an answer the page can read.
        self.assertEqual(got, [[i, "status 503"] for i in range(9)])
        self.wait_rss_below(before + 64 * MIB, 20, "the refused bodies stayed in the shell")
        self.assertEqual(self.own_stderr(), [WRONG_KEY + '"NOT-THE-SHELLS-KEY-0"'] * 9)

    def test_a_pages_parked_calls_and_lines_end_with_it(self):
        self.start("qorva://localhost/leavekey.html")
        self.shell.wait_line(r"^\[bench\] leavekey ready$", timeout=30)
        before = self.rss()
        self.shell.wait_line(r"^\[bench\] leavekey parked$", timeout=30)
        # WebKit holds the parked calls' bodies (14 MiB) while their page lives ...
        parked = self.rss()
        self.assertGreaterEqual(parked, before + 10 * MIB)
        self.shell.wait_line(r"^\[bench\] landed$", timeout=30)
        # ... and lets them go with the page.
        self.wait_rss_below(parked - 7 * MIB, 20, "the parked bodies outlived their page")
        lines = self.own_stderr()
        self.assertEqual(lines[:16], [WRONG_KEY + '"NOT-THE-SHELLS-KEY-0"'] * 16)
        self.assertEqual(lines[16:], ["[bridge] dropped 24 more calls with a wrong bridge key in the page that "
                                      "went away (only the first 16 are shown)"])

    def test_wrong_key_calls_stay_unanswered_up_to_the_cap(self):
        self.start("qorva://localhost/parked.html")
        got = self.result("parked", timeout=90)
        self.assertEqual(got["after300"], [])
        # Past the cap only the oldest call is finished, with a response the page can read.
        self.assertEqual(got["afterCap"], [[0, "status 503"]])


class EncodingFailures(HostileCase):
    def test_failures_of_the_bridges_own_steps_reject_with_strings(self):
        could_not = "the call to bench_report could not be encoded: "
        for page, header_name_rejected in (("encoding", True), ("encoding-csp", False)):
            with self.subTest(page=page):
                self.start(f"qorva://localhost/{page}.html")
                got = self.result(page)
                for name in ("deep", "cyclic", "bigint", "toWireThrows", "thrownObject", "headerThrows"):
                    self.assertEqual((got[name]["kind"], got[name]["type"]), ("rejected", "string"), name)
                    self.assertTrue(got[name]["value"].startswith(could_not), got[name])
                self.assertIn("RangeError", got["deep"]["value"])
                self.assertEqual(got["thrownObject"]["value"], could_not + "unknown error")
                self.assertEqual(got["headerThrows"]["value"], could_not + "TypeError: bad header")
                for name in ("loneCommand", "lonePayload"):
                    self.assertEqual((got[name]["kind"], got[name]["type"]), ("rejected", "string"), name)
                self.assertEqual(got["badHeaderName"]["kind"], "rejected" if header_name_rejected else "resolved")
                self.assertEqual(got["stillWorks"], {"kind": "resolved", "type": "object", "value": None})
                self.assertEqual(self.own_stderr(), [])
                self.shell.stop()


if __name__ == "__main__":
    unittest.main()
