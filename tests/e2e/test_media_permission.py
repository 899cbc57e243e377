"""Camera and microphone requests from a page are put to the user in a dialog; the page gets
the user's answer. Runs the probe program with WebKit's mock capture devices, because this
machine has no camera or microphone (without devices WebKit never asks)."""

import os
import unittest

import harness

ASK = ("navigator.mediaDevices.getUserMedia({audio: true, video: true})"
       ".then(() => fetch('/answer?granted'), e => fetch('/answer?' + e.name))")
DIALOG = "Camera and Microphone"


class MediaPermission(harness.ShellTestCase):

    def ask(self):
        self.server.add("/cam", harness.page(ASK, "cam"))
        probe = self.launch(env={"QORVA_PROBE_URL": self.server.url("/cam"),
                                 "QORVA_PROBE_MOCK_CAPTURE": "1"},
                            binary=os.environ["QORVA_PROBE_BIN"])
        dialog = self.x.find_window(DIALOG)
        # Nothing is answered while the dialog is up.
        self.assertEqual(self.server.requests_for("/answer"), [])
        return probe, dialog

    def answer(self):
        self.server.wait_request("/answer")
        return [p for p, _ in self.server.requests if p.startswith("/answer")]

    def click_button(self, dialog, right_half):
        # The two buttons share the dialog's bottom row: Deny on the left, Allow on the right.
        width, height = self.x.geometry(dialog)
        x, y = self.x.window_position(dialog)
        self.x.click(x + (width * 3 // 4 if right_half else width // 4), y + height - 15)

    def test_user_answers(self):
        cases = [("allow", "/answer?granted"), ("deny", "/answer?NotAllowedError"),
                 ("close the dialog", "/answer?NotAllowedError")]
        for how, expected in cases:
            with self.subTest(answer=how):
                self.server.requests.clear()
                probe, dialog = self.ask()
                if how == "close the dialog":
                    self.x.close(dialog)
                else:
                    self.click_button(dialog, right_half=(how == "allow"))
                self.assertEqual(self.answer(), [expected])
                self.x.close(self.x.find_window("Shell Probe"))
                self.assertEqual(probe.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
