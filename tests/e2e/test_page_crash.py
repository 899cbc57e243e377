"""The page comes back after its web process is gone: the shell loads the last committed address
once and says so in one line on standard error; a second loss soon after shows a plain error page
whose button loads the page again, instead of a reload loop."""

import os
import re
import signal
import time
import unittest

from harness import ShellTestCase, build_path

PAGE = "qorva://localhost/crash.html"
LOADED = r"^\[bench\] crash page loaded$"


def descendants(root):
    """Process ids below `root`, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


class PageCrash(ShellTestCase):
    def web_process(self, timeout=20):
        """The shell's one web process (a descendant the shell started)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = [p for p in descendants(self.shell.pid) if command_name(p).startswith("WebKitWebProces")]
            if len(found) == 1:
                return found[0]
            time.sleep(0.1)
        raise AssertionError("no single web process below the shell")

    def kill_web_process(self):
        pid = self.web_process()
        os.kill(pid, signal.SIGKILL)
        deadline = time.monotonic() + 10
        while pid in descendants(self.shell.pid) and time.monotonic() < deadline:
            time.sleep(0.05)

    def wait_stderr(self, count, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            lines = [l for l in self.shell.stderr().splitlines() if not l.startswith("[update] ")]
            if len(lines) >= count:
                return lines
            time.sleep(0.05)
        raise AssertionError(f"fewer than {count} lines on stderr: {self.shell.stderr()!r}")

    def test_reloads_once_then_shows_an_error_page_with_a_reload_button(self):
        self.shell = self.launch(url=PAGE, binary=build_path("tests", "e2e", "qorva-studio-bridge-test"))
        self.shell.wait_line(LOADED, timeout=30)
        window = self.main_window()

        self.kill_web_process()
        lines = self.wait_stderr(1)
        self.assertEqual(lines, [f"[window] the web process of the page {PAGE} crashed; loading the page again"])
        self.shell.wait_line(LOADED, timeout=30)

        self.kill_web_process()
        lines = self.wait_stderr(2)
        self.assertEqual(lines[1], f"[window] the web process of the page {PAGE} crashed again within 30 s; "
                                   "showing an error page with a reload button instead")
        # The error page loads (a page-load line) but the page itself does not.
        self.shell.wait_line(r'^\[bench\] \{"phase":"page_load"', timeout=30)
        time.sleep(1)
        self.assertEqual(sum(1 for l in self.shell.all_lines if re.match(LOADED, l)), 2)

        # The button sits in the view's top left corner, below the menu bar.
        x, y = self.x.window_position(window)
        self.x.click(x + 200, y + 120)
        self.shell.wait_line(LOADED, timeout=30)
        self.assertEqual(len([l for l in self.shell.stderr().splitlines() if not l.startswith("[update] ")]), 2)


if __name__ == "__main__":
    unittest.main()
