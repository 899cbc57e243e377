"""Requests for a new window: an http(s) address asked for during a click goes to the default
browser (a fake opener here), a scripted window.open() without one is refused with a console
warning, and the window itself never goes to either address."""

import unittest
import urllib.parse

import harness

# The page's console.warn reports to the server, so the test sees the shell's warning.
PAGE = """
<!doctype html><html><head><meta charset='utf-8'><title>nw</title>
<style>body{margin:0} a{display:block;width:100vw;height:100vh}</style></head><body>
<a id='out' href='/elsewhere?via=link' target='_blank'>out</a>
<script>
console.warn = (text) => fetch('/warned?' + encodeURIComponent(text));
const got = window.open('/scripted', '_blank');
fetch('/opened?' + (got === null ? 'null' : 'window'));
window.open('data:text/html,hi', '_blank');
</script></body></html>
"""


class NewWindows(harness.ShellTestCase):
    def query_of(self, path):
        self.server.wait_request(path)
        return [urllib.parse.unquote(p.split("?", 1)[1]) for p, _ in self.server.requests
                if p.split("?", 1)[0] == path]

    def test_a_click_goes_to_the_browser_and_a_scripted_window_is_refused(self):
        self.server.add("/nw", PAGE)
        path, log = self.fake_opener()
        shell = self.launch(self.server.url("/nw"), env={"PATH": path})
        shell.wait_line(r'"phase":"page_load"')
        self.assertEqual(self.query_of("/opened"), ["null"])
        warnings = harness.wait_for(lambda: len(self.server.requests_for("/warned")) >= 2 and
                                    self.query_of("/warned"))
        self.assertEqual(len(warnings), 2, warnings)
        self.assertIn("QORVA Studio refused to open a new window for " + self.server.url("/scripted") +
                      ": a new window opens, in the default browser, only while the user clicks "
                      "or types.", warnings)
        self.assertIn("QORVA Studio refused to open a new window for data:text/html,hi: only http "
                      "and https addresses open, in the default browser.", warnings)
        self.assertEqual(harness.wait_opener_args(log, 1, timeout=1), [])

        window = self.main_window()
        x, y = self.x.window_position(window)
        self.x.click(x + 300, y + 300)  # the link fills the page
        self.assertEqual(harness.wait_opener_args(log, 1), [self.server.url("/elsewhere?via=link")])
        # Neither address was loaded by the window, and it did not navigate.
        self.assertEqual(self.server.requests_for("/elsewhere"), [])
        self.assertEqual(self.server.requests_for("/scripted"), [])
        self.assertEqual(len([l for l in shell.all_lines if "page_load" in l]), 1)
        self.x.close(window)
        self.assertEqual(shell.wait_exit(), 0)
        self.assertEqual(shell.stderr_besides_update_line(), "")


if __name__ == "__main__":
    unittest.main()
