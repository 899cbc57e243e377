"""Downloads from the window's page: saved into the user's download folder, never over a file
that is there already, no partial file left behind, and the bar under the page says where
they went and opens that folder."""

import os
import socket
import threading
import time
import unittest
import urllib.parse

import harness

ATTACHMENT = "attachment; filename=\"{}\""

# Clicks each link of `ids` in turn, one every `gap` ms.
CLICKER = """
const ids = {ids}; let i = 0;
function next() {{ if (i < ids.length) {{ document.getElementById(ids[i++]).click(); setTimeout(next, {gap}); }} }}
next();
"""


def links_page(links, gap=1500):
    anchors = "".join(f"<a id='{i}' href='{href}'>{i}</a> " for i, href in links)
    script = CLICKER.format(ids=[i for i, _ in links], gap=gap)
    return (f"<!doctype html><html><head><meta charset='utf-8'><title>dl</title></head><body>"
            f"{anchors}<script>{script}</script></body></html>")


class TruncatingServer:
    """Announces a long attachment, sends a few bytes of it and drops the connection."""

    def __init__(self, name):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.sock.settimeout(30)
        self.port = self.sock.getsockname()[1]
        self.name = name
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        try:
            conn, _ = self.sock.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(10)
            try:
                conn.recv(65536)
                conn.sendall((f"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                              f"Content-Disposition: {ATTACHMENT.format(self.name)}\r\n"
                              f"Content-Length: 1000000\r\n\r\n").encode() + b"x" * 1000)
                time.sleep(0.5)
            except OSError:
                pass

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def stop(self):
        self.sock.close()


class Downloads(harness.ShellTestCase):
    def setUp(self):
        super().setUp()
        self.downloads = os.path.join(self.sandbox.home, "Downloads")
        os.mkdir(self.downloads)
        with open(os.path.join(self.sandbox.env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')

    def files(self):
        return sorted(os.listdir(self.downloads))

    def read(self, name):
        with open(os.path.join(self.downloads, name), "rb") as f:
            return f.read()

    def click_show_in_folder(self, window):
        """Presses the bar's "Show in folder" button (fixed widths: 140 px, then the 40 px close
        button, 6 px apart, 8 px from the window's edge), in the middle of the bar's row."""
        x, y = self.x.window_position(window)
        width, height = self.x.geometry(window)
        self.x.click(x + width - 8 - 40 - 6 - 70, y + height - 21)

    def test_two_downloads_of_one_name_keep_the_existing_file_and_the_bar_opens_the_folder(self):
        # The user's file, and one under the name WebKit's own partial file would have.
        mine = {"report.txt": b"the user's own report",
                "report (1).txt.part.wkdownload": b"another file of the user's"}
        for name, data in mine.items():
            with open(os.path.join(self.downloads, name), "wb") as f:
                f.write(data)
        self.server.add("/report", b"first copy", content_type="text/plain",
                        headers={"Content-Disposition": ATTACHMENT.format("report.txt")})
        self.server.add("/report2", b"second copy", content_type="text/plain",
                        headers={"Content-Disposition": ATTACHMENT.format("report.txt")})
        self.server.add("/page", links_page([("a", "/report"), ("b", "/report2")]))
        path, log = self.fake_opener()
        shell = self.launch(self.server.url("/page"), env={"PATH": path})
        want = sorted(["report (2).txt", "report (3).txt", *mine])
        self.assertTrue(harness.wait_for(lambda: self.files() == want), self.files())
        for name, data in mine.items():
            self.assertEqual(self.read(name), data)
        self.assertEqual(sorted([self.read("report (2).txt"), self.read("report (3).txt")]),
                         [b"first copy", b"second copy"])
        window = self.main_window()
        time.sleep(0.5)  # the bar slides in
        self.click_show_in_folder(window)
        args = harness.wait_opener_args(log, 1)
        self.assertEqual(args, ["file://" + urllib.parse.quote(self.downloads)])
        self.x.close(window)
        self.assertEqual(shell.wait_exit(), 0)
        self.assertEqual(shell.stderr_besides_update_line(), "")

    def test_hostile_suggested_names_stay_plain_files_in_the_folder(self):
        cases = {
            "/dots": (".bashrc", "bashrc"),
            "/up": ("../../escape.txt", "escape.txt"),
            "/ctl": ("bad\x01name\x7f.txt", "badname.txt"),
        }
        for path, (suggested, _) in cases.items():
            self.server.add(path, b"data " + path.encode(), content_type="application/octet-stream",
                            headers={"Content-Disposition": ATTACHMENT.format(suggested)})
        self.server.add("/page", links_page([(p[1:], p) for p in cases], gap=800))
        shell = self.launch(self.server.url("/page"))
        want = sorted(saved for _, saved in cases.values())
        harness.wait_for(lambda: len(self.files()) == len(cases) and not any(
            f.endswith(".part") for f in self.files()))
        got = self.files()
        # WebKit may already have cut a path off the suggestion; either way the file is plain,
        # visible, and inside the download folder.
        self.assertEqual(len(got), len(cases), got)
        for name in got:
            self.assertFalse(name.startswith("."), got)
            self.assertTrue(all(0x20 <= ord(c) != 0x7F for c in name), got)
        self.assertEqual(sorted(n.replace("_.._", "").replace("_", "") for n in got),
                         sorted(w.replace("_", "") for w in want))
        self.assertEqual(os.listdir(self.sandbox.home), ["Downloads"])
        shell.stop()

    def test_a_download_cut_short_leaves_no_partial_file(self):
        broken = TruncatingServer("broken.bin")
        self.addCleanup(broken.stop)
        self.server.add("/page", links_page([("x", broken.url("/broken"))]))
        shell = self.launch(self.server.url("/page"))
        # The partial file exists while the data comes, and goes with the failure.
        self.assertTrue(harness.wait_for(lambda: "broken.bin.part" in self.files()), self.files())
        broken.thread.join(20)
        self.assertTrue(harness.wait_for(lambda: self.files() == [], 10), self.files())
        self.x.close(self.main_window())
        self.assertEqual(shell.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
