"""The whole update loop with the real binary.

A 0.1.1 bundle is installed with `cmake --install`; its settings point at a staging feed on
127.0.0.1 and at a test key made in the build tree. A 0.2.0 build of the same project is
installed beside it and published with tools/qorva-release; tools/qorva-staging-server serves
the result. The 0.1.1 shell, started under its own Xvfb, installs 0.2.0 into its own bundle
without a word; the next start is 0.2.0, as the user agent the page server sees shows.
"""

import hashlib
import http.server
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "packaging"))
import support  # noqa: E402

BUILD = os.environ.get("QORVA_BUILD_DIR", "")
BUNDLE_DIR = os.environ.get("QORVA_BUNDLE_DIR", "lib/qorva-studio")
FEED_PORT = int(os.environ.get("QORVA_LOOP_FEED_PORT", "18643"))
UPDATE_TIMEOUT = int(os.environ.get("QORVA_LOOP_UPDATE_TIMEOUT", "120"))


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def install_component(component, prefix):
    subprocess.run(["cmake", "--install", BUILD, "--component", component, "--prefix", prefix],
                   check=True, stdout=subprocess.DEVNULL, timeout=120)
    return os.path.join(prefix, BUNDLE_DIR)


class PageServer:
    """The studio page on 127.0.0.1; records the User-Agent of every request."""

    def __init__(self):
        agents = self.agents = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                agents.append(self.headers.get("User-Agent", ""))
                body = b"<!doctype html><title>studio</title><p>studio</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/studio"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def wait_for_agent(self, count, timeout=60):
        deadline = time.monotonic() + timeout
        while len(self.agents) < count and time.monotonic() < deadline:
            time.sleep(0.1)
        return self.agents[count - 1] if len(self.agents) >= count else None

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Display:
    """A private Xvfb, its display number read back through -displayfd."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                                      "-screen", "0", "1920x1200x24"],
                                     pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode().strip()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Shell:
    """One run of an installed shell, with its own HOME, TMPDIR and XDG directories."""

    def __init__(self, executable, root, display, url, ca_file):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": display,
               "QORVA_STUDIO_URL": url, "SSL_CERT_FILE": ca_file, "LANG": "C.UTF-8"}
        for name, sub in (("HOME", "home"), ("TMPDIR", "tmp"), ("XDG_CONFIG_HOME", "config"),
                          ("XDG_CACHE_HOME", "cache"), ("XDG_DATA_HOME", "data"),
                          ("XDG_RUNTIME_DIR", "runtime")):
            path = os.path.join(root, sub)
            os.makedirs(path, mode=0o700, exist_ok=True)
            env[name] = path
        self.tmpdir = env["TMPDIR"]
        self.proc = subprocess.Popen([executable], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def stop(self):
        """Ends the run and returns (stdout, stderr)."""
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            return self.proc.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.proc.communicate()


@unittest.skipUnless(BUILD, "needs QORVA_BUILD_DIR, set by CTest")
class UpdateLoopTest(unittest.TestCase):
    def setUp(self):
        if os.path.exists("/.flatpak-info"):
            self.fail("/.flatpak-info exists: WebKit would run unsandboxed; remove it first")
        self._tmp = tempfile.TemporaryDirectory(prefix="qorva-loop-")
        self.addCleanup(self._tmp.cleanup)
        self.root = self._tmp.name
        self.display = Display()
        self.addCleanup(self.display.stop)
        self.page = PageServer()
        self.addCleanup(self.page.stop)

    def run_shell(self, executable, ca_file, name):
        shell = Shell(executable, os.path.join(self.root, name), self.display.name,
                      self.page.url, ca_file)
        self.addCleanup(shell.stop)
        return shell

    def wait_for_bundle(self, bundle, shell, wanted_hash):
        """Waits until the bundle holds the new executable and no private directory is left."""
        deadline = time.monotonic() + UPDATE_TIMEOUT
        while time.monotonic() < deadline:
            exe = os.path.join(bundle, "qorva-studio")
            leftovers = [n for n in os.listdir(shell.tmpdir) if n.startswith("velto_")]
            if os.path.exists(exe) and sha256(exe) == wanted_hash and not leftovers:
                return True
            if shell.proc.poll() is not None:
                return False
            time.sleep(0.2)
        return False

    def test_old_shell_installs_the_new_release_and_the_next_start_runs_it(self):
        # 1. The installed 0.1.1 bundle and a 0.2.0 build of the same project.
        bundle = install_component("loop-0.1.1", os.path.join(self.root, "installed"))
        new_bundle = install_component("loop-0.2.0", os.path.join(self.root, "build-0.2.0"))
        old_hash, new_hash = (sha256(os.path.join(b, "qorva-studio")) for b in (bundle, new_bundle))
        self.assertNotEqual(old_hash, new_hash)

        # 2. Publish 0.2.0 with the release tool and stage it on the fixed loopback port.
        feed = os.path.join(self.root, "feed")
        result = support.run_release(
            "--bundle", new_bundle, "--version", "0.2.0",
            "--secret-key", os.environ["QORVA_LOOP_KEY"],
            "--pubkey", os.environ["QORVA_LOOP_PUB"],
            "--base-url", f"https://127.0.0.1:{FEED_PORT}", "--out", feed, "--quiet")
        self.assertEqual(result.returncode, 0, result.stderr)
        server = support.StagingServer(feed, port=FEED_PORT)
        self.addCleanup(server.stop)

        # 3. The 0.1.1 shell loads its page as 0.1.1 and silently installs 0.2.0.
        first = self.run_shell(os.path.join(bundle, "qorva-studio"), server.ca_file, "run1")
        agent = self.page.wait_for_agent(1)
        self.assertIsNotNone(agent, "the first run never loaded its page")
        self.assertTrue(agent.endswith("QorvaStudio/0.1.1"), agent)
        installed = self.wait_for_bundle(bundle, first, new_hash)
        out, err = first.stop()
        self.assertTrue(installed, f"0.2.0 was not installed\nstdout:\n{out}\nstderr:\n{err}")
        self.assertNotIn("[update]", err)
        self.assertEqual(sorted(os.listdir(bundle)), ["qorva-studio", "qorva-studio-swap"])
        self.assertTrue(os.access(os.path.join(bundle, "qorva-studio"), os.X_OK))
        self.assertEqual([n for n in os.listdir(os.path.dirname(bundle)) if "velto_" in n], [])
        archive = "qorva-studio-0.2.0-linux-x86_64.tar.gz"
        feed_log = server.stop()
        self.assertIn("GET /latest.json 200", feed_log)
        self.assertIn(f"GET /{archive} 200", feed_log)

        # 4. The next start is 0.2.0; the feed offers nothing newer, so nothing changes.
        server = support.StagingServer(feed, port=FEED_PORT)
        self.addCleanup(server.stop)
        second = self.run_shell(os.path.join(bundle, "qorva-studio"), server.ca_file, "run2")
        agent = self.page.wait_for_agent(2)
        self.assertIsNotNone(agent, "the second run never loaded its page")
        self.assertTrue(agent.endswith("QorvaStudio/0.2.0"), agent)
        deadline = time.monotonic() + 30
        while "GET /latest.json" not in "".join(server.log_lines()) and \
                time.monotonic() < deadline:
            time.sleep(0.2)
        out, err = second.stop()
        self.assertNotIn("[update]", err)
        self.assertEqual(sha256(os.path.join(bundle, "qorva-studio")), new_hash)
        feed_log = server.stop()
        self.assertIn("GET /latest.json 200", feed_log)
        self.assertNotIn(f"GET /{archive}", feed_log)


if __name__ == "__main__":
    unittest.main()
