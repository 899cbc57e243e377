"""Failures while the application is built stop start-up before the loop and any window:
invalid updater settings of a build, and no window system to connect to."""

import os
import unittest

import harness


class SettingsErrors(harness.ShellTestCase):

    def test_invalid_updater_settings_fail_start_up(self):
        cases = [
            ("QORVA_NO_PUBKEY_BIN", "missing field `pubkey`"),
            ("QORVA_INSECURE_FEED_BIN",
             "The configured updater endpoint must use a secure protocol like `https`."),
        ]
        for variable, error in cases:
            with self.subTest(build=variable):
                shell = self.launch(self.server.url("/never"), binary=os.environ[variable])
                self.assertEqual(shell.wait_exit(), 101)
                # The preflight ran; the setup hook (launch line) never did.
                self.assertEqual([l for l in shell.all_lines if "launch" in l], [])
                self.assertEqual(len(shell.all_lines), 2)
                self.assertIn("QORVA Studio failed to start: " + error, shell.stderr())
                self.assertEqual(self.server.requests_for("/never"), [])

    def test_no_display_fails_start_up(self):
        shell = self.launch(self.server.url("/never"), env={"DISPLAY": ":65000"})
        self.assertEqual(shell.wait_exit(), 101)
        self.assertEqual(len(shell.all_lines), 2)  # the preflight only
        self.assertIn("QORVA Studio failed to start: failed to initialize the window system",
                      shell.stderr())


if __name__ == "__main__":
    unittest.main()
