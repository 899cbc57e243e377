"""Dev and test builds: nothing they run asks the maker's server, and the dev shell's demo page
(tools/dev_studio_server.py, as scripts/run.sh serves it) may call the shell.

Both shells run from an installed bundle of their own (a copy beside a marker), so that their
update tasks ask their feeds as an installed copy does. QORVA_DEV_STUDIO_BIN is the dev shell
built for a dev studio server on QORVA_DEV_SERVER_PORT."""

import os
import subprocess
import sys
import unittest
import urllib.parse

import harness
import update_fixtures

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEV_SERVER = os.path.join(REPO, "tools", "dev_studio_server.py")
MAKER_HOST = "qorvastudio.vn"


def dev_feed_port():
    """The port of the build tree's QORVA_DEV_FEED_ENDPOINT, the test build's feed. A tree
    without one skips the test: its shell's feed is the maker's."""
    endpoint = harness.dev_feed_endpoint()
    if endpoint is None:
        raise unittest.SkipTest(harness.NO_DEV_FEED)
    address = urllib.parse.urlsplit(endpoint)
    if address.hostname != "127.0.0.1":
        raise AssertionError(f"the dev feed {endpoint} is not on 127.0.0.1")
    return address.port or 443


class TestBuildFeed(harness.ShellTestCase):
    def test_the_test_build_asks_a_loopback_feed_not_the_maker(self):
        feed_port = dev_feed_port()
        # The build's feed address is moved to a feed of the test's own, which has no update.
        feed = update_fixtures.FeedServer(os.path.join(self.sandbox.root, "feed"))
        self.addCleanup(feed.stop)
        feed.routes({"/latest.json": {"status": 204}})
        exe = harness.make_bundle(os.path.join(self.sandbox.root, "bundle"),
                                  harness.studio_binary())
        self.server.add("/calm", harness.page("", "calm"))
        shell = self.launch(self.server.url("/calm"), binary=exe,
                            env={"SSL_CERT_FILE": feed.cert}, redirect={feed_port: feed.port})
        shell.wait_line(r'"phase":"page_load"')
        request = feed.wait_request("/latest.json")
        self.assertRegex(request["headers"].get("User-Agent", ""), r"/")
        self.x.close(self.main_window())
        self.assertEqual(shell.wait_exit(), 0)
        self.assertEqual(shell.stderr(), "")  # the feed said "no update"; nothing else was asked
        self.assertNotIn(MAKER_HOST, shell.raw_stderr())


class DevShell(harness.ShellTestCase):
    def setUp(self):
        super().setUp()
        self.port = int(os.environ["QORVA_DEV_SERVER_PORT"])
        self.dev_server = subprocess.Popen(
            [sys.executable, DEV_SERVER, "--port", str(self.port)], stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
            start_new_session=True)
        self.addCleanup(self.stop_dev_server)
        ready = self.dev_server.stderr.readline()
        if "http://localhost" not in ready:
            raise AssertionError(f"dev studio server did not start: {ready!r}")

    def stop_dev_server(self):
        """Stops the server (once); its request log is then in self.dev_server_log."""
        if self.dev_server.stderr.closed:
            return
        harness._stop_group(self.dev_server)
        self.dev_server_log = self.dev_server.stderr.read()
        self.dev_server.stderr.close()

    def test_demo_page_button_sends_a_timing_line_and_no_other_server_is_asked(self):
        exe = harness.make_bundle(os.path.join(self.sandbox.root, "bundle"),
                                  os.environ["QORVA_DEV_STUDIO_BIN"])
        shell = self.launch(f"http://localhost:{self.port}/studio", binary=exe)
        shell.wait_line(r'"phase":"page_load"')
        window = self.main_window()
        # The page focuses its button once the page bridge is there; Return presses it.
        line = None
        for _ in range(50):
            self.x.key(window, "Return")
            try:
                line = shell.wait_line(r'^\[bench\] \{"phase":"dev_page","at":\d+\}$', timeout=0.5)
                break
            except AssertionError:
                continue
        self.assertIsNotNone(line, f"no timing line from the page; stdout {shell.all_lines!r}")
        self.x.close(window)
        self.assertEqual(shell.wait_exit(), 0)
        self.assertEqual(shell.stderr(), "")  # no ACL refusal, no [update] line
        self.stop_dev_server()
        self.assertRegex(self.dev_server_log,
                         r'"GET /downloads/studio/latest\.json HTTP/1\.1" 204')


if __name__ == "__main__":
    unittest.main()
