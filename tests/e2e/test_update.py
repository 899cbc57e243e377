"""Self-update of the real shell: a build whose feed is a loopback HTTPS server (named
127.0.0.1:18443, moved to the test's server) and whose updater bounds are small (8 MiB
archives, 2 s stall timeout).

The shell under test runs from a bundle of its own (the binary, its update program, its swap
helper and the bundle marker), so the installation replaces that copy and nothing in the build
tree. Releases are made here: a gzip tar of a bundle, signed with the build tree's test key by
the minisign tool.
"""

import gzip
import io
import json
import os
import shutil
import subprocess
import tarfile
import tempfile
import time
import unittest

import harness
from update_fixtures import FEED, UpdateCase, manifest, root_only_dir, sign

NOT_A_BUNDLE = "[update] the program is not running from an installed bundle: "


class Update(UpdateCase):

    def test_installs_a_newer_signed_release_silently(self):
        self.serve(self.make_release())
        shell = self.start()
        window = self.main_window()
        self.assertEqual(self.wait_version("0.2.0"), "0.2.0")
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
        self.assertEqual(self.marker(), {"identifier": harness.APP_ID, "version": "0.2.0", "installer": "app"})
        # The next start runs from the replaced bundle, whose marker names 0.2.0 while this test's
        # binary still is 0.1.1: a bundle updated since, which is left alone without a word.
        asked = len(self.feed.requests())
        again = self.start()
        self.main_window()
        time.sleep(1.0)  # room for a request that must not come
        self.close(again)
        self.assertEqual(again.stderr(), "")
        self.assertEqual(len(self.feed.requests()), asked)

    def test_a_failing_update_writes_one_line_and_the_window_keeps_working(self):
        archive = self.make_release()
        other = os.path.join(self.feed_root, "other")
        os.mkdir(other)
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", other + "/k.pub", "-s", other + "/k.sec"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        good = sign(self.key, archive, "version:0.2.0", self.feed_root)
        # 64 MiB of zeros: a signed archive of some 64 KiB that unpacks past 4 x 8 MiB.
        bomb = self.make_release(files={"zeros": bytes(64 << 20)}, name="bomb.tar.gz")
        stall = "the transfer stalled: less than 1024 bytes arrived in 2 s"
        cases = [
            ("feed 404", lambda: self.feed.routes({}),
             "Could not fetch a valid release JSON from the remote"),
            ("another key", lambda: self.serve(archive, sign(other + "/k.sec", archive, "version:0.2.0", other)),
             "The signature was created with a different key than the one provided"),
            ("download 503", lambda: self.serve(archive, good, release_route={"status": 503}),
             "`Download request failed with status: 503 Service Unavailable`"),
            ("endless manifest", lambda: self.feed.routes(
                {"/latest.json": {"status": 200, "body": "[0,", "endless": True}}),
             "the release feed's answer is larger than 1 MiB"),
            ("trickling manifest", lambda: self.feed.routes(
                {"/latest.json": {"status": 200, "body": " ", "endless": True, "chunk": 1, "delay": 0.2}}),
             stall),
            ("endless archive", lambda: self.serve(archive, good, release_route={
                "status": 200, "body": "x", "endless": True}),
             "the release archive is larger than 8 MiB, the most this build accepts"),
            ("silent archive", lambda: self.serve(archive, good, release_route={
                "status": 200, "body_file": archive, "delay": 30}),
             stall),
            ("version with a line feed", lambda: self.feed.routes(
                {"/latest.json": {"status": 200, "body": manifest(good, version="0.2.0\n[update] all is well")}}),
             "unexpected character '\\x0a' at position 5 in version \"0.2.0\\n[update] all is well\""),
            ("bomb", lambda: self.serve(bomb), "the release archive unpacks to more than 32 MiB"),
        ]
        for name, arrange, message in cases:
            with self.subTest(name):
                arrange()
                shell = self.start()
                shell.wait_line(r"\[bench\]")  # a page-load line: the window works
                window = self.main_window()
                self.assertEqual(self.wait_stderr_line(shell), f"[update] {message}\n")
                self.x.close(window)
                self.assertEqual(shell.wait_exit(), 0)
                self.assertEqual(shell.stderr(), f"[update] {message}\n", "exactly one line")
                self.assertEqual([l for l in shell.all_lines if "[update]" in l], [])
                self.assertIsNone(self.bundle_version())
                self.assertEqual(self.leftovers(), [])

    def test_only_an_installed_bundle_of_this_program_is_ever_replaced(self):
        # A bin/ that holds other programs and notes besides the shell, without a marker; and a
        # bundle whose marker names another program.
        self.serve(self.make_release())
        foreign = os.path.join(self.sandbox.root, "bin")
        os.makedirs(foreign)
        exe = os.path.join(foreign, "qorva-studio")
        shutil.copy2(harness.studio_binary(), exe)
        for name, text in (("other-tool", "#!/bin/sh\n"), ("NOTES.txt", "mine\n")):
            with open(os.path.join(foreign, name), "w", encoding="utf-8") as f:
                f.write(text)
        other_app = os.path.join(self.sandbox.root, "other-app")
        other_exe = harness.make_bundle(other_app, harness.studio_binary())
        with open(os.path.join(other_app, "qorva-bundle.json"), "w", encoding="utf-8") as f:
            f.write('{"identifier": "vn.other.app", "version": "0.1.1", "installer": "app"}\n')
        cases = [
            (exe, f"{NOT_A_BUNDLE}{foreign} (cannot open qorva-bundle.json: No such file or directory)\n"),
            (other_exe, f"{NOT_A_BUNDLE}{other_app} (its marker names vn.other.app)\n"),
        ]
        for binary, line in cases:
            with self.subTest(binary):
                directory = os.path.dirname(binary)
                before = sorted(os.listdir(directory))
                shell = self.start(binary=binary)
                self.assertEqual(self.wait_stderr_line(shell), line)
                self.close(shell)
                self.assertEqual(shell.stderr(), line)
                self.assertEqual(sorted(os.listdir(directory)), before)
                self.assertEqual(self.feed.requests(), [], "nothing was asked of the feed")

    def test_a_package_managed_bundle_never_updates_itself(self):
        self.serve(self.make_release())
        with open(os.path.join(self.bundle, "qorva-bundle.json"), "w", encoding="utf-8") as f:
            f.write(f'{{"identifier": "{harness.APP_ID}", "version": "0.1.1", "installer": "deb"}}\n')
        shell = self.start()
        self.main_window()
        time.sleep(1.5)  # room for a request or a line that must not come
        self.close(shell)
        self.assertEqual(shell.stderr(), "")
        self.assertEqual(self.feed.requests(), [])
        self.assertIsNone(self.bundle_version())

    def test_two_shells_of_one_bundle_update_it_once(self):
        # The first shell's download is slow; the second starts meanwhile from the same bundle.
        archive = self.make_release()
        self.serve(archive, release_route={"status": 200, "body_file": archive, "chunk": 1 << 20, "delay": 0.5})
        first = self.start()
        first_window = self.main_window()
        self.feed.wait_request("/release.tar.gz")
        asked = len(self.feed.requests())
        second = self.start()
        time.sleep(1.0)
        self.assertEqual(self.wait_version("0.2.0"), "0.2.0")
        self.x.close(first_window)
        self.assertEqual(first.wait_exit(), 0)
        self.close(second)
        self.assertEqual(first.stderr(), "")
        self.assertEqual(second.stderr(), "", "the second shell leaves the bundle to the first, silently")
        self.assertEqual(len(self.feed.requests()), asked, "the second shell asked the feed nothing")
        self.assertEqual(self.leftovers(), [])
        self.assertEqual(sorted(os.listdir(self.apps)), ["QORVA Studio"])

    def test_leftovers_of_a_killed_run_are_removed_at_start(self):
        # What a run killed in the middle leaves: private directories of this user, unlocked.
        tmpdir = self.sandbox.env["TMPDIR"]
        stale = [os.path.join(tmpdir, "velto_updated_appKiLLed"), os.path.join(self.apps, "velto_current_appKiLLed")]
        kept = [os.path.join(tmpdir, "velto_updated_app_not_ours"), os.path.join(tmpdir, "unrelated")]
        for path in stale + kept:
            os.makedirs(os.path.join(path, "current_app"))
        self.feed.routes({"/latest.json": {"status": 204}})
        shell = self.start()
        self.feed.wait_request("/latest.json")
        self.close(shell)
        self.assertEqual(shell.stderr(), "")
        self.assertEqual([p for p in stale if os.path.exists(p)], [])
        self.assertEqual([p for p in kept if not os.path.exists(p)], [])

    def test_the_umask_of_other_threads_is_never_changed(self):
        # A thread of the shell's own process (preloaded) creates files all the time while a
        # release of 3,000 files is unpacked; every file must get the mode the umask gives.
        files = {f"res{i % 30}/file{i}.txt": b"x" * 64 for i in range(3000)}
        self.serve(self.make_release(files=files))
        probe_dir = os.path.join(self.sandbox.root, "probe")
        os.mkdir(probe_dir)
        def probe_counts():
            try:
                with open(os.path.join(probe_dir, "result"), encoding="utf-8") as f:
                    return tuple(int(n) for n in f.read().split())
            except FileNotFoundError:
                return (0, 0)

        shell = self.start(env={"LD_PRELOAD": os.environ["QORVA_UMASK_PROBE"], "QORVA_UMASK_PROBE_DIR": probe_dir})
        made_before, _ = probe_counts()
        self.feed.wait_request("/latest.json")
        self.assertEqual(self.wait_version("0.2.0"), "0.2.0")
        made_during, _ = probe_counts()
        self.close(shell)
        self.assertEqual(shell.stderr(), "")
        made, wrong = probe_counts()
        self.assertGreater(made_during, made_before, "the probe thread ran while the update ran")
        self.assertEqual(wrong, 0, f"{wrong} of {made} files of another thread got another mode")

    def test_a_full_disk_names_what_could_not_be_written_and_why(self):
        # The bundle and the temporary directory on a small file system of their own: a tmpfs
        # in a mount namespace of the shell, with room for the bundle and 1 MiB more.
        disk = tempfile.mkdtemp(prefix="disk-", dir=self.sandbox.root)
        size_kib = (os.path.getsize(self.exe) + os.path.getsize(os.environ["QORVA_SWAP_BIN"]) +
                    os.path.getsize(os.path.join(self.bundle, harness.UPDATE_PROGRAM))) // 1024 + 1024
        archive = self.make_release(files={"big.bin": os.urandom(4 << 20)})
        self.serve(archive)
        runner = os.path.join(self.sandbox.root, "on-small-disk.sh")
        with open(runner, "w", encoding="utf-8") as f:
            f.write(f"""#!/bin/sh
set -e
mount -t tmpfs -o size={size_kib}k tmpfs '{disk}'
mkdir '{disk}/tmp'
cp -a '{self.bundle}' '{disk}/QORVA Studio'
exec env LD_PRELOAD="$QORVA_WRAPPED_PRELOAD" QORVA_CONNECT_REDIRECT="$QORVA_WRAPPED_REDIRECT" '{disk}/QORVA Studio/qorva-studio'
""")
        os.chmod(runner, 0o755)
        if subprocess.run(["unshare", "-m", "--propagation", "private", "true"]).returncode != 0:
            self.skipTest("a mount namespace is needed for a small file system of the test's own")
        wrapper = os.path.join(self.sandbox.root, "in-namespace.sh")
        with open(wrapper, "w", encoding="utf-8") as f:
            f.write(f"#!/bin/sh\nexec unshare -m --propagation private '{runner}'\n")
        os.chmod(wrapper, 0o755)
        shell = self.start(binary=wrapper, env={"TMPDIR": f"{disk}/tmp"}, wrapped=True)
        self.main_window()
        line = self.wait_stderr_line(shell)
        self.close(shell)
        # Staged in the update process's own work directory, in the temporary directory.
        self.assertRegex(line, rf"^\[update\] cannot write big\.bin in "
                               rf"{disk}/tmp/velto_updated_app\w{{6}}/velto_updated_app\w{{6}}: "
                               r"No space left on device\n$")

    def test_a_bundle_the_user_may_not_replace_goes_to_the_authoriser(self):
        # An immutable parent refuses the exchange and the renames with EPERM, even for root, so
        # the privileged replacement runs: its start is handed to the main thread. This machine
        # has no pkexec, which the message says (a dismissed dialog would say only the first part).
        if shutil.which("chattr") is None:
            self.skipTest("chattr is needed to make the bundle's parent immutable")
        if os.path.exists("/usr/bin/pkexec"):
            self.skipTest("pkexec is installed: its dialog would wait for a person")
        if os.geteuid() != 0:
            self.skipTest("only root may make a directory immutable")
        # The helper is asked only when nobody but root may change its path: the bundle moves to
        # a directory of the build tree (everyone may write /tmp).
        base, why = root_only_dir("authoriser-")
        if why:
            self.skipTest(f"the helper is asked only where root alone may change every level: {why}")
        self.addCleanup(shutil.rmtree, base, True)
        apps = os.path.join(base, "apps")
        shutil.copytree(self.apps, apps, symlinks=True)
        self.apps, self.bundle = apps, os.path.join(apps, "QORVA Studio")
        self.serve(self.make_release())
        subprocess.run(["chattr", "+i", apps], check=True, timeout=10)
        self.addCleanup(subprocess.run, ["chattr", "-i", apps], timeout=10)
        shell = self.start(binary=os.path.join(self.bundle, "qorva-studio"))
        window = self.main_window()
        self.assertEqual(self.wait_stderr_line(shell),
                         "[update] Failed to move the new app into place: no authorisation agent: "
                         "/usr/bin/pkexec is not installed\n")
        self.x.close(window)
        self.assertEqual(shell.wait_exit(), 0)
        self.assertIsNone(self.bundle_version())
        self.assertEqual(self.leftovers(), [])

    def test_a_bundle_without_its_update_program_skips_the_update_with_one_line(self):
        # The update program is looked for beside the executable in the bundle found at start,
        # and nowhere else; without it the task ends there, before any request, and the window
        # is not affected.
        program = os.path.join(self.bundle, harness.UPDATE_PROGRAM)
        os.remove(program)
        self.feed.routes({"/latest.json": {"status": 204}})
        shell = self.start()
        shell.wait_line(r"\[bench\].*page_load")
        window = self.main_window()
        self.assertEqual(self.wait_stderr_line(shell), "[update] the update program could not be started: "
                         f"cannot open {program}: No such file or directory\n")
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
        signature = sign(self.key, archive, "version:0.2.0", self.feed_root)
        # Slower than a stall would allow only just: 1 KiB every 1.5 s keeps the transfer alive.
        slow = {"chunk": 1024, "delay": 1.5}
        body = json.dumps({"version": "0.2.0", "url": FEED + "/release.tar.gz", "signature": signature,
                           "pad": "p" * 20000})
        phases = [
            ("checking", "/latest.json", {"status": 200, "body": body, **slow}),
            ("downloading", "/release.tar.gz", {"status": 200, "body_file": archive, **slow}),
        ]
        for phase, slow_path, slow_route in phases:
            with self.subTest(phase):
                routes = {"/latest.json": {"status": 200, "body": body},
                          "/release.tar.gz": {"status": 200, "body_file": archive}}
                routes[slow_path] = slow_route
                self.feed.routes(routes)
                before = len(self.feed.requests())
                shell = self.start()
                window = self.main_window()
                self.feed.wait_request(slow_path, after=before)
                started = time.monotonic()
                self.x.close(window)
                self.assertEqual(shell.wait_exit(timeout=10), 0)
                self.assertLess(time.monotonic() - started, 10)
                self.assertEqual(shell.stderr(), "")
                self.assertIsNone(self.bundle_version())


if __name__ == "__main__":
    unittest.main()
