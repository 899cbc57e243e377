"""Privileged self-update of the real shell, run by another user than the bundle's owner.

The bundle belongs to root, in a directory of the build tree that only root may change all the
way up; the shell runs as an unused uid. In a mount namespace of the shell, /usr/bin/pkexec is
a stand-in that the test makes setuid root (an overlay of /usr/bin): it keeps pkexec's contract
(exit 126 dismissed, 127 not authorised, else the program run as root with PKEXEC_UID) and lets
the test stage what a process of the same user does while the dialog is open. The two races
below got a root shell or an altered app before; now they must fail to get in.
"""

import os
import pwd
import grp
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
from update_fixtures import UpdateCase, root_only_dir

USER_DIRS = ("home", "tmp", "config", "cache", "data", "state", "runtime")


def unused_id():
    for uid in range(47110, 47300):
        try:
            pwd.getpwuid(uid)
            continue
        except KeyError:
            pass
        try:
            grp.getgrgid(uid)
            continue
        except KeyError:
            return uid
    raise RuntimeError("no unused uid in 47110-47299")


def overlay_works(base):
    lower = tempfile.mkdtemp(dir=base)
    try:
        return subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                               f"mount -t overlay qorva-probe -o 'lowerdir={lower}:/usr/bin' /usr/bin"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30).returncode == 0
    finally:
        shutil.rmtree(lower, ignore_errors=True)


class PrivilegedUpdate(UpdateCase):

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("a setuid stand-in for pkexec and a shell of another user need the tests to run as root")
        self.base, why = root_only_dir("privileged-")
        if why:
            self.skipTest(f"the bundle must lie where only root may change every level: {why}")
        self.addCleanup(shutil.rmtree, self.base, True)
        if not overlay_works(self.base):
            self.skipTest("an overlay mount in a mount namespace is needed to put the stand-in at /usr/bin/pkexec")
        self.bundle_base = self.base
        super().setUp()
        self.uid = unused_id()
        os.chmod(self.sandbox.root, 0o755)
        for name in USER_DIRS:
            os.chown(os.path.join(self.sandbox.root, name), self.uid, self.uid)
        self.standin = os.path.join(self.base, "standin")
        os.mkdir(self.standin, 0o755)
        pkexec = os.path.join(self.standin, "pkexec")
        shutil.copy2(os.environ["QORVA_FAKE_PKEXEC"], pkexec)
        os.chown(pkexec, 0, 0)
        os.chmod(pkexec, 0o4755)
        self.answer("allow")
        self.runner = self.script("as-user.sh", f"""
exec unshare -m --propagation private sh -c 'mount -t overlay qorva-standin -o "lowerdir=$1:/usr/bin" /usr/bin &&
  exec setpriv --reuid="$2" --regid="$2" --clear-groups -- env LD_PRELOAD="$QORVA_WRAPPED_PRELOAD" \\
    QORVA_CONNECT_REDIRECT="$QORVA_WRAPPED_REDIRECT" "$3"' sh '{self.standin}' {self.uid} '{self.exe}'
""")
        self.proof = os.path.join(self.base, "evil-ran")
        self.hook_log = os.path.join(self.sandbox.home, "hook.log")  # the user's to write
        self.evil_helper = self.script("evil-helper", f"echo \"as $(id -u)\" > '{self.proof}'\necho swapped\n")
        self.serve(self.make_release())

    def script(self, name, body):
        path = os.path.join(self.base, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\n" + body.lstrip("\n"))
        os.chmod(path, 0o755)
        return path

    def answer(self, answer, during=None):
        conf = os.path.join(self.standin, "pkexec.conf")
        with open(conf, "w", encoding="utf-8") as f:
            f.write(f"answer={answer}\n" + (f"during={during}\n" if during else ""))
        os.chmod(conf, 0o644)

    def run_update(self):
        """Starts the shell as the other user and returns its one line (empty: none)."""
        shell = self.start(binary=self.runner, wrapped=True)
        window = self.main_window()
        deadline = time.monotonic() + 40
        while time.monotonic() < deadline and "\n" not in shell.stderr() and self.bundle_version() != "0.2.0":
            time.sleep(0.1)
        time.sleep(0.5)  # room for a line after the swap, which must not come
        self.x.close(window)
        self.assertEqual(shell.wait_exit(), 0)
        return shell.stderr()

    def assert_untouched(self):
        self.assertIsNone(self.bundle_version())
        self.assertEqual(sorted(os.listdir(self.bundle)),
                         ["qorva-bundle.json", "qorva-studio", "qorva-studio-swap", "qorva-studio-update"])
        self.assertEqual(self.marker()["version"], "0.1.1")

    def assert_no_leftovers(self):
        self.assertEqual(self.leftovers(self.sandbox.env["TMPDIR"], self.apps), [])
        self.assertFalse(os.path.exists(self.proof), "the attacker's helper ran")

    def test_authorised_update_keeps_the_bundle_roots(self):
        self.assertEqual(self.run_update(), "")
        self.assertEqual(self.bundle_version(), "0.2.0")
        self.assertEqual(self.marker(), {"identifier": harness.APP_ID, "version": "0.2.0", "installer": "app"})
        for base, dirs, files in os.walk(self.bundle):
            for path in [base] + [os.path.join(base, n) for n in dirs + files]:
                st = os.lstat(path)
                self.assertEqual((st.st_uid, st.st_gid), (0, 0), path)
                self.assertEqual(st.st_mode & 0o022, 0, f"{path} is writable by others")
        self.assert_no_leftovers()

    def test_a_dialog_that_is_dismissed_or_refused_leaves_the_bundle_as_it_was(self):
        cases = [
            ("dismiss", "[update] Failed to move the new app into place\n"),
            ("deny", "[update] Failed to move the new app into place: administrator rights were not granted "
                     "(no authentication agent answered, or authentication failed): Error executing command as "
                     "another user: Not authorized\n"),
        ]
        for answer, line in cases:
            with self.subTest(answer):
                self.answer(answer)
                self.assertEqual(self.run_update(), line)
                self.assert_untouched()
                self.assert_no_leftovers()

    def test_the_bundle_directory_replaced_while_the_dialog_is_open_does_not_get_in(self):
        # A process of the user moves the bundle away and puts its own, with its own helper, in
        # its place while the dialog is open. Where only root may change the levels above, the
        # move fails and the genuine helper installs the genuine release; where the user may
        # change one, the shell never asks at all.
        hook = self.script("replace-bundle", f"""
{{ mv '{self.bundle}' '{self.bundle}.moved' && mkdir '{self.bundle}' &&
   cp '{self.evil_helper}' '{self.bundle}/qorva-studio-swap'; }} 2>> '{self.hook_log}'
echo "status $?" >> '{self.hook_log}'
""")
        self.answer("allow", during=hook)
        with self.subTest("every level root's"):
            self.assertEqual(self.run_update(), "")
            with open(self.hook_log, encoding="utf-8") as f:
                log = f.read()
            self.assertIn("Permission denied", log)
            self.assertEqual(self.bundle_version(), "0.2.0")
            self.assertFalse(os.path.exists(self.bundle + ".moved"))
            self.assert_no_leftovers()
        with self.subTest("a level the user may change"):
            shutil.rmtree(self.bundle)
            harness.make_bundle(self.bundle, harness.studio_binary(), helper=os.environ["QORVA_SWAP_BIN"])
            os.remove(self.hook_log)
            os.chown(self.apps, self.uid, self.uid)
            self.assertEqual(self.run_update(),
                             "[update] Failed to move the new app into place: the swap helper is not protected "
                             f"from other users ({self.apps} is not owned by root)\n")
            self.assertFalse(os.path.exists(self.hook_log), "the dialog was shown for a helper the user may change")
            self.assert_untouched()
            self.assert_no_leftovers()

    def test_the_release_swapped_while_the_dialog_is_open_does_not_get_in(self):
        # A process of the user replaces the archive the update process left for the helper (in a
        # directory of its work directory) with its own, once while the dialog is open, or over
        # and over while the helper works.
        evil = self.make_release(exe_bytes=b"#!/bin/sh\necho evil\n", files={"EVIL": b"1"}, name="evil.tar.gz")
        os.chmod(evil, 0o644)
        tmpdir = self.sandbox.env["TMPDIR"]
        # Once: the archive left for the helper, and any staged executable (there is none to
        # swap any more: root never takes a tree the user could change).
        swap_once = self.script("swap-once", f"""
for exe in '{tmpdir}'/velto_*/qorva-studio '{self.apps}'/velto_*/qorva-studio; do
  [ -e "$exe" ] && cp '{self.evil_helper}' "$exe" && echo swapped-exe >> '{self.hook_log}'
done
for dir in '{tmpdir}'/velto_updated_app*/velto_updated_app*; do
  cp '{evil}' "$dir/next" && mv -f "$dir/next" "$dir/release.tar.gz" && echo swapped >> '{self.hook_log}'
done
""")
        swap_loop = self.script("swap-loop", f"""
( for i in $(seq 300); do
    for dir in '{tmpdir}'/velto_updated_app*/velto_updated_app*; do
      cp '{evil}' "$dir/next" 2>/dev/null && mv -f "$dir/next" "$dir/release.tar.gz" 2>/dev/null
    done
    sleep 0.01
  done ) > /dev/null 2>&1 &
echo started >> '{self.hook_log}'
""")
        with self.subTest("once"):
            self.answer("allow", during=swap_once)
            self.assertEqual(self.run_update(),
                             "[update] Failed to move the new app into place: The signature verification failed\n")
            with open(self.hook_log, encoding="utf-8") as f:
                self.assertEqual(f.read(), "swapped\n")
            self.assert_untouched()
            self.assert_no_leftovers()
        with self.subTest("over and over"):
            os.remove(self.hook_log)
            self.answer("allow", during=swap_loop)
            line = self.run_update()
            time.sleep(4)  # the loop ends by itself
            # The helper read the archive once: the signed one, or the swapped one, never a mix.
            self.assertIn(line, ("", "[update] Failed to move the new app into place: The signature "
                                     "verification failed\n"))
            self.assertFalse(os.path.exists(os.path.join(self.bundle, "EVIL")))
            self.assertEqual(self.bundle_version(), "0.2.0" if line == "" else None)
            self.assertEqual(self.leftovers(self.apps), [])


if __name__ == "__main__":
    unittest.main()
