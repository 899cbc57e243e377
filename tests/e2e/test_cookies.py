"""Cookies outlive the run as in a browser: a persistent cookie set in one run is sent in the
next, a session cookie is not."""

import unittest

import harness


class Cookies(harness.ShellTestCase):
    def run_once(self, path):
        shell = self.launch(self.server.url(path))
        shell.wait_line(r'"phase":"page_load"')
        self.server.wait_request("/after")
        self.x.close(self.main_window())
        self.assertEqual(shell.wait_exit(), 0)
        self.assertEqual(shell.stderr_besides_update_line(), "")

    def test_persistent_cookies_survive_a_restart_and_session_cookies_do_not(self):
        after = harness.page("fetch('/after')", "after")
        self.server.add("/after", "ok", content_type="text/plain")
        self.server.add("/sign-in", after, headers={"Set-Cookie": [
            "kept=signed-in; Max-Age=86400; Path=/; HttpOnly; SameSite=Lax",
            "session=only-this-run; Path=/",
        ]})
        self.server.add("/studio", after)
        self.run_once("/sign-in")
        during = self.server.requests_for("/after")[0].get("Cookie", "")
        self.assertEqual(sorted(during.split("; ")), ["kept=signed-in", "session=only-this-run"])

        self.server.requests.clear()
        self.run_once("/studio")
        self.assertEqual(self.server.requests_for("/studio")[0].get("Cookie"), "kept=signed-in")


if __name__ == "__main__":
    unittest.main()
