"""MainWindow from outside: size, minimum size, icon, and how the run ends."""

import re
import time
import unittest

import harness


class MainWindow(harness.ShellTestCase):

    def test_size_minimum_and_icon(self):
        self.server.add("/w", harness.page("", "w"))
        shell = self.launch(self.server.url("/w"))
        shell.wait_line(r'"phase":"page_load"')
        window = self.main_window()
        self.assertEqual(self.x.wait_geometry(window, (1440, 900)), (1440, 900))
        self.x.resize(window, 500, 300)
        self.assertEqual(self.x.wait_geometry(window, (1024, 640)), (1024, 640))
        self.x.resize(window, 1200, 700)
        self.assertEqual(self.x.wait_geometry(window, (1200, 700)), (1200, 700))
        self.assertIn("Icon (32 x 32)", self.x.property(window, "_NET_WM_ICON"))
        self.x.close(window)
        self.assertEqual(shell.wait_exit(), 0)
        self.assertEqual(shell.stderr_besides_update_line(), "")

    def test_closing_while_the_page_is_still_loading_exits_0(self):
        self.server.add("/slow", harness.page("", "slow"), delay=30)
        shell = self.launch(self.server.url("/slow"))
        self.server.wait_request("/slow")
        window = self.main_window()
        started = time.monotonic()
        self.x.close(window)
        self.assertEqual(shell.wait_exit(10), 0)
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual([l for l in shell.all_lines if "page_load" in l], [])

    def test_quit_accelerator_ends_the_run(self):
        self.server.add("/quit", harness.page("", "quit"))
        shell = self.launch(self.server.url("/quit"))
        shell.wait_line(r'"phase":"page_load"')
        self.x.key(self.main_window(), "ctrl+q")
        self.assertEqual(shell.wait_exit(), 0)
        self.assertEqual(shell.stderr_besides_update_line(), "")

    def test_close_window_accelerator_ends_the_run(self):
        self.server.add("/close", harness.page("", "close"))
        shell = self.launch(self.server.url("/close"))
        shell.wait_line(r'"phase":"page_load"')
        self.x.key(self.main_window(), "ctrl+w")
        self.assertEqual(shell.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
