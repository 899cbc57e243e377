"""Command bridge end to end: a test build of the shell embeds tests/e2e/bridge_frontend, whose
pages on the local scheme make real calls through the page bridge and write what they got back
as "[bench] result {...}" lines (local pages are granted bench_report by the shipped policy).
Pages on 127.0.0.1 are refused, so they report by fetching /report from the test's server.
"""

import json
import os
import re
import time
import unittest
import urllib.parse

from harness import ShellTestCase, build_path

PREFIX = "https://qorvastudio.vn/app-login.html?"
ACL = "Command {} not allowed by ACL"


def variant():
    return build_path("tests", "e2e", "qorva-studio-bridge-test")


class BridgeCase(ShellTestCase):
    def start(self, page, env=None):
        self.shell = self.launch(url="qorva://localhost/" + page, env=env, binary=variant())
        return self.shell

    def results(self, until, timeout=30.0):
        """Every result line up to the line "[bench] <until>", by name."""
        found = {}
        deadline = time.monotonic() + timeout
        while True:
            line = self.shell.read_line(max(0.1, deadline - time.monotonic()))
            self.assertIsNotNone(line, "the shell ended early")
            if line == f"[bench] {until}\n":
                return found
            match = re.match(r"\[bench\] result (.*)$", line)
            if match:
                result = json.loads(match.group(1))
                found[result["name"]] = result

    def own_stderr(self):
        """Standard error without the update task's line (the feed is out of reach here)."""
        return [line for line in self.shell.stderr().splitlines() if not line.startswith("[update] ")]

    def assertRejected(self, result, text):
        self.assertEqual((result["kind"], result["value"]), ("rejected", text), result["name"])


class LocalPageCalls(BridgeCase):
    def test_results_and_rejections_on_the_scheme_transport(self):
        self.start("calls.html")
        r = self.results("calls done")
        for name in ("plain", "extraMembers", "empty", "multiline", "extraHeaders", "sized"):
            self.assertEqual((r[name]["kind"], r[name]["value"]), ("resolved", None), name)
        missing = "invalid args `data` for command `bench_report`: command bench_report missing required key data"
        self.assertRejected(r["dataNull"], "invalid args `data` for command `bench_report`: "
                                           "invalid type: null, expected a string")
        self.assertRejected(r["urlNumber"], "invalid args `url` for command `open_external`: "
                                            "invalid type: integer `5`, expected a string")
        for name in ("argNull", "argString", "argNumber", "noKey"):
            self.assertRejected(r[name], missing)
        bytes_text = ("invalid args `data` for command `bench_report`: command bench_report expected "
                      "a value for key data but the IPC call used a bytes payload")
        self.assertRejected(r["argArray"], bytes_text)
        self.assertRejected(r["argBytes"], bytes_text)
        self.assertRejected(r["nestedMap"], "invalid args `data` for command `bench_report`: "
                                            "invalid type: map, expected a string")
        self.assertEqual(r["toWire"]["kind"], "resolved")
        self.assertRejected(r["bytesMember"], "invalid args `data` for command `bench_report`: "
                                              "invalid type: sequence, expected a string")
        self.assertEqual(r["protoToWire"]["kind"], "resolved")
        self.assertRejected(r["wrongCase"], ACL.format("Bench_Report"))
        self.assertRejected(r["unknown"], ACL.format("nope"))
        self.assertRejected(r["builtin"], ACL.format("plugin:window|set_title"))
        self.assertRejected(r["updater"], ACL.format("plugin:updater|check"))
        self.assertRejected(r["print"], ACL.format("plugin:webview|print"))
        self.assertRejected(r["urlRefused"], "url not allowed")
        want = [("resolved:null" if i % 2 == 0 else "rejected:url not allowed") for i in range(12)]
        self.assertEqual(r["inFlight"]["value"], want)
        surface = r["surface"]["value"]
        self.assertEqual(surface["keys"], ["call", "runCallback", "webviewLabel", "windowLabel"])
        self.assertTrue(surface["frozen"])
        self.assertTrue(surface["replaced"])
        self.assertTrue(surface["unknownId"])
        self.assertFalse(surface["frameHasBridge"])
        self.assertEqual((surface["windowLabel"], surface["webviewLabel"]), ("main", "main"))

        lines = self.shell.all_lines
        self.assertIn("[bench] plain\n", lines)
        self.assertIn("[bench] wired\n", lines)
        self.assertIn("[bench] proto wired\n", lines)
        self.assertNotIn("[bench] plain, not wired\n", lines)
        self.assertIn("[bench] \n", lines)
        # A line break in the data makes two physical lines, the second without a tag.
        i = lines.index("[bench] one\n")
        self.assertEqual(lines[i + 1], "two\n")
        for i in range(0, 12, 2):
            self.assertIn(f"[bench] f{i}\n", lines)
        for i, n in enumerate((16373, 16374, 3, 40000, 16373)):
            self.assertIn("[bench] " + "abcde"[i] * n + "\n", lines)
        self.assertEqual(self.own_stderr(), [])

    def test_csp_page_falls_back_to_messages_until_reload(self):
        self.start("csp.html")
        r = {}
        deadline = time.monotonic() + 30
        while len(r) < 2 and time.monotonic() < deadline:
            match = self.shell.wait_line(r"^\[bench\] result (\{\"name\":\"csp\d.*)$",
                                         timeout=deadline - time.monotonic())
            result = json.loads(match.group(1))
            r[result["name"]] = result
        for name in ("csp1", "csp2"):
            res = r[name]
            self.assertEqual(res["first"], {"kind": "resolved", "value": None}, name)
            # On the message transport an Array arrives as a JSON array, not as bytes.
            self.assertEqual(res["array"], {"kind": "rejected", "value":
                             "invalid args `data` for command `bench_report`: command bench_report "
                             "missing required key data"}, name)
            self.assertEqual(res["wrongType"]["value"], "invalid args `url` for command "
                             "`open_external`: invalid type: integer `5`, expected a string")
            # The scheme was tried exactly once on each load: later calls went straight to the
            # message channel, and the reload started again with the scheme.
            self.assertEqual(res["violations"], 1, name)
        self.assertIn("[bench] csp first\n", self.shell.all_lines)


class WrongKeyAndRemote(BridgeCase):
    def test_wrong_key_calls_never_settle(self):
        self.start("wrongkey.html")
        match = self.shell.wait_line(r"^\[bench\] result (.*)$", timeout=30)
        # The scheme call never settles; the message channel is not even visible to the page.
        self.assertEqual(json.loads(match.group(1))["value"], {"settled": [], "channelVisible": False})
        self.assertNotIn("leaked", "".join(self.shell.all_lines))
        # One line for the dropped call and nothing else on standard error.
        self.assertEqual(self.own_stderr(),
                         ['[bridge] dropped a call with a wrong bridge key: "WRONGSCHEMEKEY123456"'])

    def test_page_on_loopback_http_is_refused(self):
        self.server.add("/remote.html", "<!doctype html><meta charset=utf-8><title>remote</title><script>"
                        "qorvaStudio.call('bench_report', {data: 'remote'}).then("
                        "() => fetch('/report?resolved'),"
                        "(e) => fetch('/report?' + encodeURIComponent(e)));</script>")
        self.server.add("/report", "ok", content_type="text/plain")
        self.shell = self.launch(url=self.server.url("/remote.html"), binary=variant())
        self.server.wait_request("/report", timeout=30)
        paths = [p for (p, _) in self.server.requests if p.startswith("/report")]
        self.assertEqual([urllib.parse.unquote(p.split("?", 1)[1]) for p in paths],
                         [ACL.format("bench_report")])
        self.assertNotIn("[bench] remote\n", self.shell.all_lines)


class OpenExternal(BridgeCase):
    def test_the_opener_gets_the_whole_address_as_one_argument(self):
        path, log = self.fake_opener()
        self.start("opener.html", env={"PATH": path})
        r = self.results("opener done")
        self.assertEqual(r["withQuery"]["kind"], "resolved")
        self.assertEqual(r["exactPrefix"]["kind"], "resolved")
        self.assertRejected(r["oneShort"], "url not allowed")
        self.assertRejected(r["nul"], "nul byte found in provided data")
        want = ("argc=1\narg=" + PREFIX + "next=/studio a b ?? 'q' \"d\" $(x)\n"
                "argc=1\narg=" + PREFIX + "\n")
        deadline = time.monotonic() + 10
        got = ""
        while time.monotonic() < deadline:
            if os.path.exists(log):
                with open(log) as f:
                    got = f.read()
                if got.count("argc=") >= 2:
                    break
            time.sleep(0.05)
        self.assertEqual(sorted(got.splitlines()), sorted(want.splitlines()))


class DragRegions(BridgeCase):
    def test_presses_on_marked_elements_are_swallowed(self):
        self.start("drag.html")
        self.shell.wait_line(r"^\[bench\] drag ready$", timeout=30)
        window = self.main_window()
        x0, y0 = self.x.window_position(window)
        self.x.wait_geometry(window, (1440, 900))
        # The page's top is below the menu bar; 200 px down is well inside both elements.
        self.x.click(x0 + 200, y0 + 200)
        self.x.run("xdotool", "click", "--repeat", "2", "--delay", "80", "1")
        time.sleep(0.5)
        self.x.click(x0 + 700, y0 + 200)
        match = self.shell.wait_line(r"^\[bench\] result (.*)$", timeout=20)
        seen = json.loads(match.group(1))["value"]
        self.assertEqual(seen, {"drag": 0, "plain": 1})
        self.assertEqual(self.x.window_position(window), (x0, y0))


if __name__ == "__main__":
    unittest.main()
