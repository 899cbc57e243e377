"""The whole publishing loop with the real binary.

A 0.1.1 bundle is installed with `cmake --install`; its settings point at a staging feed named
127.0.0.1:QORVA_LOOP_FEED_PORT and at a test key made in the build tree. A 0.2.0 build of the
same project is installed beside it and published with tools/qorva-release;
tools/qorva-staging-server serves the result on a port of its own (port 0), and the shell's
connections to the named port go there. The 0.1.1 shell installs 0.2.0 into its own bundle without a word; the next start is
0.2.0, as the user agent the page server sees shows, and finds nothing newer to install.
"""

import hashlib
import json
import os
import subprocess
import sys
import time

import harness

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "packaging"))
import support  # noqa: E402

BUILD = os.environ.get("QORVA_BUILD_DIR", "")
BUNDLE_DIR = os.environ.get("QORVA_BUNDLE_DIR", "lib/qorva-studio")
FEED_PORT = int(os.environ.get("QORVA_LOOP_FEED_PORT", "18643"))
ARCHIVE = "qorva-studio-update-0.2.0-linux-x86_64.tar.gz"
UPDATE_TIMEOUT = 90.0


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def install_component(component, prefix):
    """`cmake --install --strip` of one bundle component, as a publisher installs a release;
    returns the bundle directory."""
    subprocess.run(["cmake", "--install", BUILD, "--component", component, "--prefix", prefix,
                    "--strip"], check=True, stdout=subprocess.DEVNULL, timeout=120)
    return os.path.join(prefix, BUNDLE_DIR)


class UpdateLoop(harness.ShellTestCase):
    def setUp(self):
        super().setUp()
        self.server.add("/studio", harness.page(title="studio"))

    def start(self, exe, staging):
        port = int(staging.base_url.rsplit(":", 1)[1])
        shell = self.launch(self.server.url("/studio"), binary=exe,
                            env={"SSL_CERT_FILE": staging.ca_file}, redirect={FEED_PORT: port})
        shell.wait_line(r"\[bench\].*page_load")
        return shell

    def close(self, shell):
        self.x.close(self.main_window())
        self.assertEqual(shell.wait_exit(), 0)

    def leftovers(self, bundle):
        found = []
        for directory in (self.sandbox.env["TMPDIR"], os.path.dirname(bundle)):
            found += [n for n in os.listdir(directory) if n.startswith("velto_")]
        return found

    def wait_installed(self, bundle, shell, wanted_hash):
        """Waits until the bundle holds the new executable and the private directories are gone."""
        exe = os.path.join(bundle, "qorva-studio")
        deadline = time.monotonic() + UPDATE_TIMEOUT
        while time.monotonic() < deadline and shell.process.poll() is None:
            if os.path.exists(exe) and sha256(exe) == wanted_hash and not self.leftovers(bundle):
                return True
            time.sleep(0.2)
        return False

    def test_old_shell_installs_the_published_release_and_the_next_start_runs_it(self):
        root = self.sandbox.root
        # 1. The installed 0.1.1 bundle, and a 0.2.0 build of the same project.
        bundle = install_component("loop-0.1.1", os.path.join(root, "installed"))
        new_bundle = install_component("loop-0.2.0", os.path.join(root, "build-0.2.0"))
        exe = os.path.join(bundle, "qorva-studio")
        new_hash = sha256(os.path.join(new_bundle, "qorva-studio"))
        self.assertNotEqual(sha256(exe), new_hash)

        # 2. Publish 0.2.0 with the release tool for the named address (it reads the version
        # from the bundle's marker, which the install step wrote); stage it.
        feed = os.path.join(root, "feed")
        result = support.run_release(
            "--bundle", new_bundle, "--version", "0.2.0",
            "--secret-key", os.environ["QORVA_LOOP_KEY"], "--pubkey", os.environ["QORVA_LOOP_PUB"],
            "--base-url", f"https://127.0.0.1:{FEED_PORT}", "--out", feed, "--quiet")
        self.assertEqual(result.returncode, 0, result.stderr)
        staging = support.StagingServer(feed)
        self.addCleanup(staging.stop)

        # 3. The 0.1.1 shell runs as 0.1.1 and installs 0.2.0 into its own bundle, silently.
        first = self.start(exe, staging)
        agent = self.server.requests_for("/studio")[0]["User-Agent"]
        self.assertTrue(agent.endswith(" QorvaStudio/0.1.1"), agent)
        installed = self.wait_installed(bundle, first, new_hash)
        self.assertTrue(installed, f"0.2.0 was not installed; stderr: {first.stderr()!r}; "
                                   f"feed: {staging.log_lines()!r}")
        self.assertIsNone(first.process.poll(), "the running shell keeps running")
        self.close(first)
        self.assertEqual(first.stderr(), "")
        self.assertEqual([l for l in first.all_lines if not l.startswith("[bench] ")], [])
        self.assertEqual(sorted(os.listdir(bundle)),
                         ["qorva-bundle.json", "qorva-studio", "qorva-studio-swap", "qorva-studio-update"])
        with open(os.path.join(bundle, "qorva-bundle.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f), {"identifier": "vn.qorvastudio.studio",
                                            "version": "0.2.0", "installer": "app"})
        self.assertTrue(os.access(exe, os.X_OK))
        self.assertEqual(self.leftovers(bundle), [])
        log = staging.stop()
        self.assertIn("GET /latest.json 200", log)
        self.assertIn(f"GET /{ARCHIVE} 200", log)

        # 4. The next start is 0.2.0; the feed offers nothing newer, so nothing changes.
        staging = support.StagingServer(feed)
        self.addCleanup(staging.stop)
        second = self.start(exe, staging)
        agent = self.server.requests_for("/studio")[1]["User-Agent"]
        self.assertTrue(agent.endswith(" QorvaStudio/0.2.0"), agent)
        deadline = time.monotonic() + harness.DEFAULT_TIMEOUT
        while not any("GET /latest.json" in l for l in staging.log_lines()) and \
                time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(1.0)  # room for a (wrong) archive download to show in the log
        self.close(second)
        self.assertEqual(second.stderr(), "")
        self.assertEqual(sha256(exe), new_hash)
        log = staging.stop()
        self.assertIn("GET /latest.json 200", log)
        self.assertNotIn(f"GET /{ARCHIVE}", log)
