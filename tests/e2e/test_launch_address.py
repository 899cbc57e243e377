"""QORVA_STUDIO_URL: the launch line, the address that loads, and the fatal texts."""

import unittest

import harness

FATAL = "Failed to setup app: error encountered during setup hook: "
DEFAULT_URL = "https://qorvastudio.vn/studio"


def launch_line(url):
    return '[bench] {"phase":"launch","url":"%s"}\n' % url


class LaunchAddress(harness.ShellTestCase):

    def read_launch(self, shell):
        shell.read_line()
        shell.read_line()
        return shell.read_line()

    def test_bad_addresses_end_start_up_with_101(self):
        cases = [
            ("", "relative URL without a base"),
            ("qorvastudio.vn/studio", "relative URL without a base"),
            ("http://127.0.0.1:99999/", "invalid port number"),
            ("https://", "empty host"),
            ("http://[::1/", "invalid IPv6 address"),
        ]
        for value, error in cases:
            with self.subTest(value=value):
                shell = self.launch(value)
                self.assertEqual(self.read_launch(shell), launch_line(value))
                self.assertEqual(shell.wait_exit(), 101)
                self.assertIsNone(shell.read_line())  # nothing after the launch line
                self.assertIn(FATAL + error, shell.stderr())
                self.assertEqual(self.x.run("xdotool", "search", "--onlyvisible", "--name", "QORVA"), "")

    def test_double_quote_is_written_unescaped(self):
        self.server.add("/q", harness.page("", "quote"))
        url = self.server.url('/q?a="b"\\c')
        shell = self.launch(url)
        self.assertEqual(self.read_launch(shell), launch_line(url))
        shell.wait_line(r'"phase":"page_load"')
        self.x.close(self.main_window())
        self.assertEqual(shell.wait_exit(), 0)

    def test_surrounding_spaces_are_reported_then_trimmed_by_the_parser(self):
        self.server.add("/trim", harness.page("", "trim"))
        url = "  " + self.server.url("/trim") + " \t"
        shell = self.launch(url)
        self.assertEqual(self.read_launch(shell), launch_line(url))
        self.server.wait_request("/trim")
        shell.wait_line(r'"phase":"page_load"')
        self.x.close(self.main_window())
        self.assertEqual(shell.wait_exit(), 0)

    def test_invalid_utf8_falls_back_to_the_default(self):
        for value in (b"http://127.0.0.1:1/\xff", b"\xed\xa0\x80"):
            with self.subTest(value=value):
                shell = self.launch(value, env=self.guarded_names()[0])
                self.assertEqual(self.read_launch(shell), launch_line(DEFAULT_URL))
                # The studio's name is not looked up (the guard fails it); the window opens and
                # shows its failed-load page all the same.
                self.x.close(self.main_window())
                self.assertEqual(shell.wait_exit(), 0)

    def test_unset_variable_uses_the_default(self):
        env, names = self.guarded_names()
        shell = self.launch(env=env)
        self.assertEqual(self.read_launch(shell), launch_line(DEFAULT_URL))
        # The window loads it: its name is asked for (and failed by the guard, no name server is
        # asked), and the failed load is reported for that address.
        failed = f"[window] the page {DEFAULT_URL} did not load: The server could not be found: "
        self.assertTrue(harness.wait_for(lambda: failed in shell.raw_stderr()), shell.raw_stderr())
        with open(names) as f:
            self.assertIn("qorvastudio.vn", [line.split()[1] for line in f])
        self.x.close(self.main_window())
        self.assertEqual(shell.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
