"""The lines a run writes, from outside the binary: preflight, launch, page loads."""

import json
import os
import re
import time
import unittest

import harness

USER_AGENT = ("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 "
              "(KHTML, like Gecko) Version/26.0 Safari/605.1.15 QorvaStudio/0.1.1")
PAGE_LOAD = r'^\[bench\] \{"phase":"page_load","processMs":(\d+)\}\n$'


class StartupLines(harness.ShellTestCase):

    def test_preflight_then_launch_then_growing_page_loads(self):
        # /one navigates to /two, which reloads itself once: three finished loads.
        self.server.add("/one", harness.page("setTimeout(() => location.href = '/two', 50)", "one"))
        self.server.add("/two", harness.page(
            "if (!location.search) setTimeout(() => location.replace('/two?again'), 50)", "two"))
        url = self.server.url("/one")
        shell = self.launch(url)

        first, second, third = shell.read_line(), shell.read_line(), shell.read_line()
        self.assertEqual(first, '[bench] {"phase":"tcc","device":"microphone","status":3}\n')
        self.assertEqual(second, '[bench] {"phase":"tcc","device":"camera","status":3}\n')
        self.assertEqual(third, '[bench] {"phase":"launch","url":"%s"}\n' % url)
        for line in (first, second, third):
            json.loads(line[len("[bench] "):])  # valid JSON after the prefix

        numbers = []
        for _ in range(3):
            numbers.append(int(shell.wait_line(PAGE_LOAD).group(1)))
            # Milliseconds since a start taken after exec: never more than we saw from outside.
            self.assertLessEqual(numbers[-1], (time.monotonic() - shell.started) * 1000)
        self.assertEqual(numbers, sorted(numbers))
        self.assertLess(numbers[0], numbers[2])
        self.assertGreater(numbers[0], 0)
        # Every load came from this server; nothing else was fetched as a page.
        self.assertEqual(len(self.server.requests_for("/one")), 1)
        self.assertEqual(len(self.server.requests_for("/two")), 2)

        self.x.close(self.main_window())
        self.assertEqual(shell.wait_exit(), 0)
        self.assertEqual(shell.stderr_besides_update_line(), "")
        self.assertTrue(all(l.startswith("[bench] ") for l in shell.all_lines), shell.all_lines)
        # One line per finished load and none for the other load events.
        self.assertEqual(len([l for l in shell.all_lines if re.match(PAGE_LOAD, l)]), 3)
        self.assertEqual(len(shell.all_lines), 6)

    def test_server_sees_the_shell_user_agent(self):
        self.server.add("/ua", harness.page("", "ua"))
        shell = self.launch(self.server.url("/ua"))
        shell.wait_line(PAGE_LOAD)
        headers = self.server.wait_request("/ua")
        self.assertEqual(headers.get("User-Agent"), USER_AGENT)
        self.x.close(self.main_window())
        self.assertEqual(shell.wait_exit(), 0)

    def test_closed_stdout_still_runs(self):
        self.server.add("/quiet", harness.page("", "quiet"))
        shell = self.launch(self.server.url("/quiet"), close_stdout=True)
        self.server.wait_request("/quiet")
        window = self.main_window()
        self.assertEqual(os.readlink(f"/proc/{shell.pid}/fd/1"), "/dev/null")
        self.x.close(window)
        self.assertEqual(shell.wait_exit(), 0)
        self.assertEqual(shell.stderr_besides_update_line(), "")

    def test_all_standard_streams_closed_still_runs(self):
        # Were fd 0-2 left closed, the X connection or a GLib or WebKit descriptor could take
        # one of them and the [bench] lines would be written into it.
        self.server.add("/closed", harness.page("setTimeout(() => location.reload(), 100)", "closed"))
        shell = self.launch(self.server.url("/closed"), close_all=True)
        deadline = time.monotonic() + 20
        while len(self.server.requests_for("/closed")) < 3 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertGreaterEqual(len(self.server.requests_for("/closed")), 3)
        for fd in (0, 1, 2):
            self.assertEqual(os.readlink(f"/proc/{shell.pid}/fd/{fd}"), "/dev/null", fd)
        self.x.close(self.main_window())
        self.assertEqual(shell.wait_exit(), 0)


class QuietRun(harness.ShellTestCase):
    """A build whose release feed is reachable (the build names 127.0.0.1:18204; the shell's
    connections there go to the port the test's feed got) and has no update: a normal run
    writes nothing at all on standard error."""

    def test_normal_run_writes_nothing_on_stderr(self):
        feed = harness.PageServer()
        self.addCleanup(feed.stop)
        feed.add("/latest.json", b"", status=204, content_type="application/json")
        self.server.add("/calm", harness.page("", "calm"))
        # Installed as a bundle, so the update task asks its feed.
        exe = harness.make_bundle(os.path.join(self.sandbox.root, "bundle"), os.environ["QORVA_LOCAL_FEED_BIN"])
        shell = self.launch(self.server.url("/calm"), binary=exe, redirect={18204: feed.port})
        shell.wait_line(PAGE_LOAD)
        feed.wait_request("/latest.json")
        self.x.close(self.main_window())
        self.assertEqual(shell.wait_exit(), 0)
        self.assertEqual(shell.stderr(), "")


if __name__ == "__main__":
    unittest.main()
