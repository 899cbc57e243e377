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

    def test_every_launch_is_its_own_process(self):
        self.server.add("/one", harness.page("", "one"))
        first = self.launch(self.server.url("/one"))
        first.wait_line(r'"phase":"page_load"')
        first_window = self.main_window()
        second = self.launch(self.server.url("/one"))
        second.wait_line(r'"phase":"page_load"')
        windows = self.x.run("xdotool", "search", "--onlyvisible", "--name", "^QORVA Studio$").split()
        second_window = [w for w in windows if w != first_window]
        self.assertEqual(len(second_window), 1, windows)
        # Closing one window ends only its own process.
        self.x.close(first_window)
        self.assertEqual(first.wait_exit(), 0)
        self.assertIsNone(second.process.poll())
        self.x.close(second_window[0])
        self.assertEqual(second.wait_exit(), 0)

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


EDIT_PAGE = """
const a = document.createElement('input'); a.id = 'a'; a.value = 'hello qorva';
const b = document.createElement('textarea'); b.id = 'b';
document.body.append(a, b);
a.focus();
document.addEventListener('copy', () => setTimeout(() => { b.focus(); fetch('/copied'); }, 0));
b.addEventListener('input', () => fetch('/input?' + encodeURIComponent(b.value)));
fetch('/ready');
"""


class StandardMenu(harness.ShellTestCase):

    def open_application_menu(self):
        """Opens the bar's first menu (it carries the product name); returns its window."""
        window = self.main_window()
        x, y = self.x.window_position(window)
        self.x.click(x + 40, y + 12)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            menus = [w for w in self.x.run("xdotool", "search", "--onlyvisible", "--name",
                                           "^QORVA Studio$").split() if w != window]
            if menus:
                return menus[-1]
            time.sleep(0.1)
        raise AssertionError("the application menu did not open")

    def click_item(self, menu, index, count):
        mx, my = self.x.window_position(menu)
        mw, mh = self.x.geometry(menu)
        self.x.click(mx + mw // 2, my + mh * (2 * index + 1) // (2 * count))

    def launch_loaded(self):
        self.server.add("/m", harness.page("", "m"))
        shell = self.launch(self.server.url("/m"))
        shell.wait_line(r'"phase":"page_load"')
        return shell

    def test_application_menu_about(self):
        shell = self.launch_loaded()
        self.click_item(self.open_application_menu(), 0, 2)  # About QORVA Studio
        self.x.close(self.x.find_window("About QORVA Studio"))
        self.x.close(self.main_window())
        self.assertEqual(shell.wait_exit(), 0)

    def test_application_menu_quit(self):
        shell = self.launch_loaded()
        self.click_item(self.open_application_menu(), 1, 2)  # Quit QORVA Studio
        self.assertEqual(shell.wait_exit(), 0)
        self.assertEqual(shell.stderr_besides_update_line(), "")

    def test_edit_accelerators_act_on_the_web_view(self):
        self.server.add("/edit", harness.page(EDIT_PAGE, "edit"))
        shell = self.launch(self.server.url("/edit"))
        self.server.wait_request("/ready")
        window = self.main_window()
        self.x.key(window, "ctrl+a")
        self.x.key(window, "ctrl+c")
        self.server.wait_request("/copied")
        self.x.key(window, "ctrl+v")
        self.server.wait_request("/input")
        self.x.key(window, "ctrl+z")
        deadline = time.monotonic() + 10
        values = []
        while time.monotonic() < deadline:
            values = [p.split("?", 1)[1] if "?" in p else "" for p, _ in self.server.requests
                      if p.startswith("/input")]
            if len(values) >= 2:
                break
            time.sleep(0.1)
        # Select All + Copy took the whole field; Paste put it in the other; Undo took it out.
        self.assertEqual(values[:2], ["hello%20qorva", ""])
        self.x.close(window)
        self.assertEqual(shell.wait_exit(), 0)


class ScreenFit(harness.ShellTestCase):
    """The default size on a screen smaller than the window, at scale 1 and 2: the window fits
    the screen, and the minimum is cut to it too. The minimum is read from the size hints a
    window manager enforces (without one, GTK holds it itself only at scale 1)."""

    def launch_on(self, screen, scale):
        xvfb = harness.Xvfb(screen + "x24")
        self.addCleanup(xvfb.stop)
        x = harness.X(xvfb.display)
        self.server.add("/fit", harness.page("", "fit"))
        shell = self.launch(self.server.url("/fit"),
                            env={"DISPLAY": xvfb.display, "GDK_SCALE": str(scale)})
        shell.wait_line(r'"phase":"page_load"')
        return shell, x, x.find_window("QORVA Studio")

    def test_the_window_fits_a_small_screen(self):
        cases = [  # screen, scale, opening size, smallest size (device pixels)
            ("1280x800", 2, (1280, 800), (1280, 800)),  # 640 x 400 logical
            ("1280x800", 1, (1280, 800), (1024, 640)),
            ("3200x2000", 2, (2880, 1800), (2048, 1280)),  # big enough: 1440 x 900 logical
        ]
        for screen, scale, opening, smallest in cases:
            with self.subTest(screen=screen, scale=scale):
                shell, x, window = self.launch_on(screen, scale)
                self.assertEqual(x.wait_geometry(window, opening), opening)
                self.assertIn("program specified minimum size: %d by %d" % smallest,
                              x.property(window, "WM_NORMAL_HINTS"))
                x.close(window)
                self.assertEqual(shell.wait_exit(), 0)


FULLSCREEN_PAGE = """
const report = (what) => fetch('/size?' + what + '=' + innerHeight + 'x' + screen.height);
// Measured once the window has laid itself out again.
document.addEventListener('fullscreenchange', () =>
  setTimeout(() => report(document.fullscreenElement ? 'in' : 'out'), 500));
document.body.style.cssText = 'margin:0;height:100vh';
document.body.addEventListener('click', () => {
  if (document.fullscreenElement) document.exitFullscreen();
  else document.documentElement.requestFullscreen();
});
report('before');
"""


class ElementFullscreen(harness.ShellTestCase):
    def sizes(self, count):
        found = harness.wait_for(lambda: len(self.server.requests_for("/size")) >= count)
        self.assertTrue(found, self.server.requests)
        return dict(p.split("?", 1)[1].split("=") for p, _ in self.server.requests
                    if p.startswith("/size"))

    def test_fullscreen_hides_the_menu_bar_and_leaving_brings_it_back(self):
        self.server.add("/fs", harness.page(FULLSCREEN_PAGE, "fs"))
        shell = self.launch(self.server.url("/fs"))
        shell.wait_line(r'"phase":"page_load"')
        window = self.main_window()
        before = self.sizes(1)["before"]
        x, y = self.x.window_position(window)
        self.x.click(x + 400, y + 400)
        inside = self.sizes(2)["in"]
        # Without a window manager the window cannot become fullscreen on Xvfb; what the shell
        # does is seen all the same: the page gets the whole window, the menu bar is gone.
        self.assertEqual(inside, "900x1200")
        time.sleep(0.5)
        self.x.click(x + 400, y + 400)
        out = self.sizes(3)["out"]
        self.assertEqual(out, before)  # the menu bar is back above the page
        self.assertLess(int(before.split("x")[0]), 900)
        self.x.close(window)
        self.assertEqual(shell.wait_exit(), 0)
