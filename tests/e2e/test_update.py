"""Self-update of the real shell: a build whose feed is a loopback HTTPS server, compiled in as
127.0.0.1:18443; the server binds port 0 and the shell's connections to 18443 are sent there.

The shell under test runs from a bundle directory of its own (a copy of the binary, the swap
helper and the update module), so the installation replaces that copy and nothing in the build
tree. Releases are made here: a gzip tar of a bundle, signed with the build tree's test key by the
minisign tool.
"""

import base64
import json
import os
import shutil
import subprocess
import tarfile
import time
import unittest

import harness

FEED_PORT = 18443  # the address the build names; nothing listens on it
FEED = f"https://127.0.0.1:{FEED_PORT}"
UPDATE_MODULE = "qorva-studio-update.so"


class FeedServer:
    """tools/feed_server.py on a port of its own, with a throwaway certificate; stopped by pid."""

    def __init__(self, root):
        self.root = root
        script = os.environ["QORVA_FEED_SERVER"]
        subprocess.run(["python3", script, "--make-cert", root], check=True, timeout=60)
        self.cert = os.path.join(root, "cert.pem")
        self.routes_path = os.path.join(root, "routes.json")
        self.log_path = os.path.join(root, "requests.jsonl")
        self.routes({})
        self.process = subprocess.Popen(
            ["python3", script, "--cert", self.cert, "--key", os.path.join(root, "key.pem"),
             "--port", "0", "--routes", self.routes_path, "--log", self.log_path,
             "--lifetime", "240"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        line = self.process.stdout.readline().decode()
        if not line.startswith("listening "):
            self.stop()
            raise RuntimeError("feed server did not start: " + line)
        self.port = int(line.split()[1])

    def routes(self, table):
        tmp = self.routes_path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(table, f)
        os.replace(tmp, self.routes_path)

    def requests(self):
        try:
            with open(self.log_path, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def wait_request(self, path_prefix, timeout=harness.DEFAULT_TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for request in self.requests():
                if request["path"].startswith(path_prefix):
                    return request
            time.sleep(0.05)
        raise AssertionError(f"the feed saw no request for {path_prefix}: {self.requests()!r}")

    def stop(self):
        harness._stop_group(self.process)


def sign(key, path, comment, root):
    out = os.path.join(root, os.path.basename(path) + ".minisig")
    subprocess.run(["minisign", "-S", "-W", "-s", key, "-m", path, "-x", out, "-t", comment],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    with open(out, "rb") as f:
        return base64.b64encode(f.read()).decode()


class Update(harness.ShellTestCase):

    def setUp(self):
        super().setUp()
        self.feed_root = os.path.join(self.sandbox.root, "feed")
        os.mkdir(self.feed_root)
        self.feed = FeedServer(self.feed_root)
        self.addCleanup(self.feed.stop)
        # The installed bundle: a folder holding the shell, its swap helper and its update module.
        self.bundle = os.path.join(self.sandbox.root, "apps", "QORVA Studio")
        os.makedirs(self.bundle)
        self.exe = os.path.join(self.bundle, "qorva-studio")
        shutil.copy2(harness.studio_binary(), self.exe)
        shutil.copy2(os.environ["QORVA_SWAP_BIN"], os.path.join(self.bundle, "qorva-studio-swap"))
        shutil.copy2(os.environ["QORVA_UPDATE_MODULE"], os.path.join(self.bundle, UPDATE_MODULE))
        self.server.add("/studio", harness.page(title="studio"))

    def make_release(self, version="0.2.0"):
        """A signed release archive whose top folder is named unlike the installed bundle."""
        stage = os.path.join(self.feed_root, "stage")
        top = os.path.join(stage, f"qorva-studio-{version}")
        os.makedirs(top)
        shutil.copy2(self.exe, os.path.join(top, "qorva-studio"))
        shutil.copy2(os.path.join(self.bundle, "qorva-studio-swap"), top)
        shutil.copy2(os.path.join(self.bundle, UPDATE_MODULE), top)
        with open(os.path.join(top, "RELEASE"), "w", encoding="utf-8") as f:
            f.write(version + "\n")
        archive = os.path.join(self.feed_root, "release.tar.gz")
        with tarfile.open(archive, "w:gz") as tar:
            tar.add(top, arcname=os.path.basename(top))
        shutil.rmtree(stage)
        return archive

    def serve(self, archive, signature, version="0.2.0", release_route=None):
        manifest = {"version": version, "pub_date": "2026-12-01T10:00:00Z",
                    "platforms": {"linux-x86_64": {"url": FEED + "/release.tar.gz",
                                                   "signature": signature}}}
        self.feed.routes({
            "/latest.json": {"status": 200, "body": json.dumps(manifest)},
            "/release.tar.gz": release_route or {"status": 200, "body_file": archive},
        })

    def start(self):
        shell = self.launch(self.server.url("/studio"), binary=self.exe,
                            env={"SSL_CERT_FILE": self.feed.cert},
                            redirect={FEED_PORT: self.feed.port})
        shell.wait_line(r"\[bench\].*launch")
        return shell

    def bundle_version(self):
        try:
            with open(os.path.join(self.bundle, "RELEASE"), encoding="utf-8") as f:
                return f.read().strip()
        except FileNotFoundError:
            return None

    def leftovers(self):
        found = []
        for directory in (self.sandbox.env["TMPDIR"], os.path.dirname(self.bundle)):
            found += [n for n in os.listdir(directory) if n.startswith("velto_")]
        return found

    def test_installs_a_newer_signed_release_silently(self):
        archive = self.make_release()
        key = os.environ["QORVA_UPDATE_KEY"]
        self.serve(archive, sign(key, archive, "timestamp:1\tfile:release.tar.gz\tversion:0.2.0",
                                 self.feed_root))
        shell = self.start()
        window = self.main_window()
        deadline = time.monotonic() + 60
        while self.bundle_version() is None and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.bundle_version(), "0.2.0")
        request = self.feed.wait_request("/latest.json")
        self.assertEqual(request["path"], "/latest.json?v=0.1.1&t=linux-x86_64")
        self.assertEqual(request["headers"]["User-Agent"], "qorva-updater/0.1.1")
        # The process keeps running on its old code; nothing was written about the update.
        self.assertIsNone(shell.process.poll())
        self.x.close(window)
        self.assertEqual(shell.wait_exit(), 0)
        self.assertEqual(shell.stderr(), "")
        self.assertEqual([l for l in shell.all_lines if "[update]" in l], [])
        self.assertEqual(self.leftovers(), [])
        self.assertTrue(os.access(self.exe, os.X_OK))
        # The next start runs the replaced bundle.
        self.feed.routes({"/latest.json": {"status": 204}})
        again = self.start()
        self.x.close(self.main_window())
        self.assertEqual(again.wait_exit(), 0)
        self.assertEqual(again.stderr(), "")

    def test_a_failing_update_writes_one_line_and_the_window_keeps_working(self):
        archive = self.make_release()
        other = os.path.join(self.feed_root, "other")
        os.mkdir(other)
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", other + "/k.pub", "-s", other + "/k.sec"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        good = sign(os.environ["QORVA_UPDATE_KEY"], archive, "version:0.2.0", self.feed_root)
        cases = [
            ("feed 404", lambda: self.feed.routes({}),
             "Could not fetch a valid release JSON from the remote"),
            ("another key", lambda: self.serve(archive, sign(other + "/k.sec", archive, "version:0.2.0", other)),
             "The signature was created with a different key than the one provided"),
            ("download 503", lambda: self.serve(archive, good, release_route={"status": 503}),
             "`Download request failed with status: 503 Service Unavailable`"),
        ]
        for name, arrange, message in cases:
            with self.subTest(name):
                arrange()
                shell = self.start()
                shell.wait_line(r"\[bench\]")  # a page-load line: the window works
                window = self.main_window()
                deadline = time.monotonic() + 30
                while "\n" not in shell.stderr() and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(shell.stderr(), f"[update] {message}\n")
                self.x.close(window)
                self.assertEqual(shell.wait_exit(), 0)
                self.assertEqual(shell.stderr(), f"[update] {message}\n", "exactly one line")
                self.assertEqual([l for l in shell.all_lines if "[update]" in l], [])
                self.assertIsNone(self.bundle_version())
                self.assertEqual(self.leftovers(), [])

    def test_a_bundle_the_user_may_not_replace_goes_to_the_authoriser(self):
        # An immutable parent refuses the exchange and the renames with EPERM, even for root, so
        # the privileged replacement runs: its start is handed to the main thread. This machine
        # has no pkexec, so the authoriser cannot start, which ends like a cancelled dialog.
        if shutil.which("chattr") is None:
            self.skipTest("chattr is needed to make the bundle's parent immutable")
        if os.path.exists("/usr/bin/pkexec"):
            self.skipTest("pkexec is installed: its dialog would wait for a person")
        archive = self.make_release()
        self.serve(archive, sign(os.environ["QORVA_UPDATE_KEY"], archive, "version:0.2.0", self.feed_root))
        parent = os.path.dirname(self.bundle)
        subprocess.run(["chattr", "+i", parent], check=True, timeout=10)
        self.addCleanup(subprocess.run, ["chattr", "-i", parent], timeout=10)
        shell = self.start()
        window = self.main_window()
        deadline = time.monotonic() + 30
        while "\n" not in shell.stderr() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(shell.stderr(), "[update] Failed to move the new app into place\n")
        self.x.close(window)
        self.assertEqual(shell.wait_exit(), 0)
        self.assertIsNone(self.bundle_version())
        self.assertTrue(os.access(self.exe, os.X_OK))
        self.assertEqual(self.leftovers(), [])

    def test_a_bundle_without_its_update_module_skips_the_update_with_one_line(self):
        # The module is looked for beside the executable only; without it the task ends there,
        # before any request, and the window is not affected.
        module = os.path.join(self.bundle, UPDATE_MODULE)
        os.remove(module)
        self.feed.routes({"/latest.json": {"status": 204}})
        shell = self.start()
        shell.wait_line(r"\[bench\].*page_load")
        window = self.main_window()
        deadline = time.monotonic() + 30
        while "\n" not in shell.stderr() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(shell.stderr(), f"[update] the update module could not be loaded: {module}: "
                                         "cannot open shared object file: No such file or directory\n")
        self.x.close(window)
        self.assertEqual(shell.wait_exit(), 0)
        self.assertEqual(self.feed.requests(), [])

    def test_no_content_means_no_output(self):
        self.feed.routes({"/latest.json": {"status": 204}})
        shell = self.start()
        window = self.main_window()
        self.feed.wait_request("/latest.json")
        time.sleep(1.0)  # room for a line that must not come
        self.x.close(window)
        self.assertEqual(shell.wait_exit(), 0)
        self.assertEqual(shell.stderr(), "")
        self.assertEqual(len(self.feed.requests()), 1, "no retry")

    def test_closing_the_window_while_the_task_works_ends_at_once(self):
        archive = self.make_release()
        signature = sign(os.environ["QORVA_UPDATE_KEY"], archive, "version:0.2.0", self.feed_root)
        slow = {"chunk": 32, "delay": 1.0}  # a manifest takes over ten seconds
        manifest = json.dumps({"version": "0.2.0", "url": FEED + "/release.tar.gz", "signature": signature})
        phases = [
            ("checking", "/latest.json", {"status": 200, "body": manifest, **slow}),
            ("downloading", "/release.tar.gz", {"status": 200, "body_file": archive, **slow}),
        ]
        for phase, slow_path, slow_route in phases:
            with self.subTest(phase):
                routes = {"/latest.json": {"status": 200, "body": manifest},
                          "/release.tar.gz": {"status": 200, "body_file": archive}}
                routes[slow_path] = slow_route
                self.feed.routes(routes)
                before = len(self.feed.requests())
                shell = self.start()
                window = self.main_window()
                deadline = time.monotonic() + 20
                while not any(r["path"].startswith(slow_path) for r in self.feed.requests()[before:]):
                    self.assertLess(time.monotonic(), deadline, f"no request for {slow_path}")
                    time.sleep(0.05)
                started = time.monotonic()
                self.x.close(window)
                self.assertEqual(shell.wait_exit(timeout=10), 0)
                self.assertLess(time.monotonic() - started, 10)
                self.assertEqual(shell.stderr(), "")
                self.assertIsNone(self.bundle_version())

if __name__ == "__main__":
    unittest.main()
