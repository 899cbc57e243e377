"""The portable shell API's web-view extension points, through a probe program on the real
GTK/WebKit backend: custom schemes, document-start scripts, script messages, evaluation."""

import json
import os
import time
import unittest
import urllib.parse

import harness

PAGE = r"""
(async () => {
  const out = {start: window.__probeStart};
  const r = await fetch('qorvaprobe://localhost/path?q=1', {
    method: 'POST', headers: {'X-Test': 't1', 'Content-Type': 'text/plain'}, body: 'abc'});
  out.status = r.status;
  out.ctype = r.headers.get('Content-Type');
  out.probe = r.headers.get('X-Probe');
  out.echo = await r.json();
  out.later = await (await fetch('qorvalater://localhost/')).text();
  try { out.drop = (await fetch('qorvadrop://localhost/')).status; } catch (e) { out.drop = 'rejected'; }
  window.__probeReply = (t) => fetch('/reply?' + encodeURIComponent(t));
  window.webkit.messageHandlers.probe.postMessage('plain "text"');
  window.webkit.messageHandlers.probe.postMessage({a: [1, 2], b: null});
  // A U+0000 is one more character of the text, never its end.
  window.webkit.messageHandlers.probe.postMessage('cut\u0000here "é"\u0000');
  fetch('/result?' + encodeURIComponent(JSON.stringify(out)));
})();
"""
FRAME = "fetch('/frame-result?' + typeof window.__probeStart);"


class ShellApi(harness.ShellTestCase):

    def query_of(self, path):
        self.server.wait_request(path)
        for p, _ in self.server.requests:
            if p.split("?", 1)[0] == path:
                return urllib.parse.unquote(p.split("?", 1)[1]) if "?" in p else ""
        raise AssertionError(path)

    def test_extension_points(self):
        self.server.add("/probe", harness.page(PAGE, "probe") .replace(
            "</body>", "<iframe src='/frame'></iframe></body>"))
        self.server.add("/frame", harness.page(FRAME, "frame"))
        url = self.server.url("/probe")
        probe = self.launch(env={"QORVA_PROBE_URL": url}, binary=os.environ["QORVA_PROBE_BIN"])

        result = json.loads(self.query_of("/result"))
        # Document-start script: ran before the page's own script, in the top frame only.
        self.assertEqual(result["start"], "loading:true")
        self.assertEqual(self.query_of("/frame-result"), "undefined")
        # The scheme handler saw the whole request and its answer arrived whole.
        self.assertEqual(result["status"], 202)
        self.assertEqual(result["ctype"], "application/json")
        self.assertEqual(result["probe"], "yes")
        echo = result["echo"]
        self.assertEqual(echo["method"], "POST")
        self.assertEqual(echo["uri"], "qorvaprobe://localhost/path?q=1")
        self.assertEqual(echo["body"], "abc")
        self.assertEqual(echo["headers"].get("Origin"), f"http://127.0.0.1:{self.server.port}")
        self.assertEqual(echo["headers"].get("X-Test"), "t1")
        self.assertEqual(echo["view"], {"alive": True, "current": url, "created": url,
                                        "window": "probe-window", "label": "probe-window"})
        # Answered later from a posted main-thread task.
        self.assertEqual(result["later"], "later")
        # A dropped responder still finishes the request (with a 500 that grants no CORS
        # access, so this cross-origin fetch rejects); an unfinished one would hang the page.
        self.assertEqual(result["drop"], "rejected")

        # Script messages: a string as it is, anything else as JSON; evaluation replies.
        messages = []
        while len(messages) < 3:
            line = probe.wait_line(r"^message (.*)$").group(1)
            messages.append(json.loads(line))
        # (The posted object reaches the shell as a copy whose member order WebKit may change.)
        self.assertEqual(messages[0]["text"], 'plain "text"')
        self.assertEqual(json.loads(messages[1]["text"]), {"a": [1, 2], "b": None})
        self.assertEqual(messages[2]["text"], 'cut\x00here "\u00e9"\x00')
        self.assertEqual(messages[0]["view"]["label"], "probe-window")
        self.server.wait_request("/reply")
        replies = [urllib.parse.unquote(p.split("?", 1)[1])
                   for p, _ in self.server.requests if p.startswith("/reply")]
        deadline = time.monotonic() + 10
        while len(replies) < 3 and time.monotonic() < deadline:
            time.sleep(0.05)
            replies = [urllib.parse.unquote(p.split("?", 1)[1])
                       for p, _ in self.server.requests if p.startswith("/reply")]
        self.assertEqual(sorted(replies), sorted(m["text"] for m in messages))

        lines = list(probe.all_lines)
        self.assertIn("posted main=1\n", lines)
        self.assertIn("twin a window with the label `probe-window` already exists\n", lines)
        self.assertIn(f"load started probe-window {url}\n", lines)
        self.assertIn(f"load finished probe-window {url}\n", lines)

        self.x.close(self.x.find_window("Shell Probe"))
        self.assertEqual(probe.wait_exit(), 0)
        self.assertEqual(probe.all_lines[-1], "exit 0\n")


if __name__ == "__main__":
    unittest.main()
