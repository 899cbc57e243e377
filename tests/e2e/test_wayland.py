"""The shell on Wayland, under a headless weston: the window opens at its size with the app_id
of its desktop entry, the page loads, the lines appear, and closing the window ends the run
with status 0. The X11 side of the same identity is checked here too.

Environment (set by CTest): QORVA_WESTON, the compositor; QORVA_WESTON_CLOSE_MODULE, a weston
module of the tests' own that asks every window to close on SIGUSR1 (a headless weston has no
input, so no other way to close a window exists there)."""

import os
import re
import signal
import subprocess
import time
import unittest
import urllib.parse

import harness

APP_ID = "vn.qorvastudio.studio"
PAGE_LOAD = r'^\[bench\] \{"phase":"page_load","processMs":\d+\}$'
SIZE_REPORT = """
window.addEventListener('load', () => fetch('/size?' + new URLSearchParams({
  inner: innerWidth + 'x' + innerHeight, outer: outerWidth + 'x' + outerHeight})));
"""

# Lines the environment, not the shell, causes; everything else on standard error is a fault.
ENVIRONMENT_LINES = [
    # A compositor without input devices has no seat; the web view asks it for the keyboard.
    re.compile(r"^\(\S+:\d+\): Gdk-CRITICAL \*\*: [\d:.]+: gdk_seat_get_keyboard: "
               r"assertion 'GDK_IS_SEAT \(seat\)' failed$"),
    # No session bus: GTK in the sandboxed web process asks the settings portal over one.
    re.compile(r"^\(process:\d+\): Gdk-WARNING \*\*: [\d:.]+: Settings portal not found: .+$"),
]


class Weston:
    """A headless weston on a socket of its own, its protocol log in a file; stopped by pid."""

    def __init__(self, runtime_dir, log, timeout=15.0):
        self.socket = f"qorva-wayland-{os.getpid()}-{time.monotonic_ns()}"
        self.log_path = log
        self.process = subprocess.Popen(
            [os.environ["QORVA_WESTON"], "--backend=headless-backend.so", "--use-pixman",
             f"--socket={self.socket}", "--width=1920", "--height=1200", "--idle-time=0",
             "--no-config", f"--modules={os.environ['QORVA_WESTON_CLOSE_MODULE']}",
             f"--log={log}", "--logger-scopes=log,proto"],
            env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": runtime_dir},
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        socket = os.path.join(runtime_dir, self.socket)
        deadline = time.monotonic() + timeout
        while not (os.path.exists(socket) and "close module: SIGUSR1" in self.log()):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError(f"weston did not start: {self.log()[-2000:]}")
            time.sleep(0.05)

    def log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def client_requests(self, title):
        """The requests of the client whose toplevel has this title, in order."""
        log = self.log()
        found = re.search(r"client (0x[0-9a-f]+) rq xdg_toplevel@\d+\.set_title\(\"" +
                          re.escape(title) + r"\"\)", log)
        if not found:
            return []
        return re.findall(rf"client {found.group(1)} rq (\S+\(.*\))$", log, re.MULTILINE)

    def close_windows(self):
        os.kill(self.process.pid, signal.SIGUSR1)

    def stop(self):
        harness._stop_group(self.process)


class Wayland(unittest.TestCase):
    def setUp(self):
        harness.refuse_broken_machine()
        self.sandbox = harness.Sandbox(display=None)
        self.addCleanup(self.sandbox.cleanup)
        self.weston = Weston(self.sandbox.env["XDG_RUNTIME_DIR"],
                             os.path.join(self.sandbox.root, "weston.log"))
        self.addCleanup(self.weston.stop)
        self.server = harness.PageServer()
        self.addCleanup(self.server.stop)

    def launch(self, url):
        env = {k: v for k, v in self.sandbox.env.items() if k != "DISPLAY"}
        env.update(WAYLAND_DISPLAY=self.weston.socket, GDK_BACKEND="wayland",
                   QORVA_STUDIO_URL=url)
        shell = harness.Shell(env)
        self.addCleanup(shell.stop)
        return shell

    def size_report(self):
        """The query of the page's /size request."""
        self.server.wait_request("/size")
        with self.server._lock:
            path = next(p for p, _ in self.server.requests if p.startswith("/size?"))
        return path.split("?", 1)[1]

    def test_window_page_lines_and_closing(self):
        self.server.add("/studio", harness.page(SIZE_REPORT, "studio"))
        shell = self.launch(self.server.url("/studio"))
        shell.wait_line(r'^\[bench\] \{"phase":"launch","url":"http://127\.0\.0\.1:\d+/studio"\}$')
        shell.wait_line(PAGE_LOAD)
        report = urllib.parse.parse_qs(self.size_report())
        # The page sees the whole window, and the whole width of it.
        self.assertEqual(report["outer"], ["1440x900"])
        inner_width, inner_height = (int(n) for n in report["inner"][0].split("x"))
        self.assertEqual(inner_width, 1440)
        self.assertTrue(800 < inner_height < 900, report)  # less the menu bar

        requests = self.weston.client_requests("QORVA Studio")
        geometry = [r for r in requests if ".set_window_geometry(" in r]
        self.assertTrue(geometry, requests)
        self.assertRegex(geometry[-1], r"\(\d+, \d+, 1440, 900\)$")
        self.assertIn(f'set_app_id("{APP_ID}")', " ".join(requests))
        minimum = [r for r in requests if ".set_min_size(" in r]
        self.assertRegex(minimum[-1], r"\(1024, 640\)$")

        self.weston.close_windows()
        self.assertEqual(shell.wait_exit(), 0)
        self.assertIn("close module: asked 1 window(s) to close", self.weston.log())
        lines = [l for l in shell.all_lines if not re.match(r'^\[bench\] \{"phase":"tcc"', l)]
        self.assertEqual(len(lines), 2, lines)  # launch and page_load, nothing else
        unexplained = [l for l in shell.stderr().splitlines()
                       if l and not any(p.match(l) for p in ENVIRONMENT_LINES)]
        self.assertEqual(unexplained, [])


class X11Identity(harness.ShellTestCase):
    def test_wm_class_is_the_desktop_entry_name(self):
        self.server.add("/studio", harness.page("", "studio"))
        shell = self.launch(self.server.url("/studio"))
        shell.wait_line(PAGE_LOAD)
        window = self.main_window()
        self.assertIn(f'"{APP_ID}"', self.x.property(window, "WM_CLASS"))
        self.x.close(window)
        self.assertEqual(shell.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
