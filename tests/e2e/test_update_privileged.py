"""Privileged self-update of the real shell, run by another user than the bundle's owner.

The bundle belongs to root, in a directory of the build tree that only root may change all the
way up; the shell runs as an unused uid. In a mount namespace of the shell, /usr/bin/pkexec is
a stand-in that the test makes setuid root (an overlay of /usr/bin): it keeps pkexec's contract
(exit 126 dismissed, 127 not authorised, else the program run as root with PKEXEC_UID) and lets
the test stage what a process of the same user does while the dialog is open. The two races
below got a root shell or an altered app before; now they must fail to get in.

The same user may also call the helper through the stand-in directly, with arguments, files and
resource limits of their choosing (HelperCaller): what it installs must still be only what the
publisher signed, it must open nothing the caller could not, and it must end cleanly.
"""

import os
import pwd
import grp
import json
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import harness
from update_fixtures import UpdateCase, root_only_dir, sign

# The helper's answer to a release whose version no signed byte names.
UNSIGNED_VERSION = ("the release does not name its version in signed bytes (a \"version:\" field in the "
                    "signature's trusted comment, or a bundle marker inside the archive), so it is not installed")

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


def root_may_raise_limits():
    """Whether a root process may raise a hard resource limit again (CAP_SYS_RESOURCE)."""
    probe = "import resource as r; r.setrlimit(r.RLIMIT_FSIZE, (1 << 20, 1 << 20)); " \
            "r.setrlimit(r.RLIMIT_FSIZE, (r.RLIM_INFINITY, r.RLIM_INFINITY))"
    return subprocess.run([sys.executable, "-c", probe], stderr=subprocess.DEVNULL, timeout=30).returncode == 0


def overlay_works(base):
    lower = tempfile.mkdtemp(dir=base)
    try:
        return subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                               f"mount -t overlay qorva-probe -o 'lowerdir={lower}:/usr/bin' /usr/bin"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30).returncode == 0
    finally:
        shutil.rmtree(lower, ignore_errors=True)


class RootOwnedBundle(UpdateCase):
    """The bundle owned by root where only root may change every level, a user of an unused uid
    whose sandbox directories are theirs, and the setuid stand-in for pkexec."""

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

    def assert_untouched(self):
        self.assertIsNone(self.bundle_version())
        self.assertEqual(sorted(os.listdir(self.bundle)),
                         ["qorva-bundle.json", "qorva-studio", "qorva-studio-swap", "qorva-studio-update"])
        self.assertEqual(self.marker()["version"], "0.1.1")

    def assert_no_leftovers(self):
        self.assertEqual(self.leftovers(self.sandbox.env["TMPDIR"], self.apps), [])
        self.assertFalse(os.path.exists(self.proof), "the attacker's helper ran")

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

class PrivilegedUpdate(RootOwnedBundle):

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


class HelperCaller(RootOwnedBundle):
    """The user calls the bundle's helper through the stand-in themselves, as anyone may."""

    def setUp(self):
        super().setUp()
        self.caller = self.script("call-helper.sh", f"""
exec unshare -m --propagation private sh -c 'mount -t overlay qorva-standin -o "lowerdir=$1:/usr/bin" /usr/bin &&
  shift && exec setpriv --reuid={self.uid} --regid={self.uid} --clear-groups -- "$@"' sh '{self.standin}' "$@"
""")
        self.mine = os.path.join(self.sandbox.env["TMPDIR"], "mine")
        os.mkdir(self.mine, 0o700)
        os.chown(self.mine, self.uid, self.uid)

    def users_file(self, name, data):
        path = os.path.join(self.mine, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chown(path, self.uid, self.uid)
        return path

    def release(self, comment, files=None):
        """The user's copies of a genuinely signed release and its signature."""
        archive = self.make_release(files=files, name="caller.tar.gz")
        signature = sign(self.key, archive, comment, self.feed_root)
        with open(archive, "rb") as f:
            archive_path = self.users_file("release.tar.gz", f.read())
        return archive_path, self.users_file("release.sig", signature.encode())

    def call(self, archive, signature, version, limits=()):
        """Runs the helper as the user; its output and exit status."""
        command = [self.caller, *(["prlimit", *limits, "--"] if limits else []), "/usr/bin/pkexec",
                   os.path.join(self.bundle, "qorva-studio-swap"), self.bundle, archive, signature, version]
        done = subprocess.run(command, capture_output=True, text=True, timeout=120)
        return done.stdout, done.returncode

    def test_the_installed_version_is_one_the_publisher_signed(self):
        marker = json.dumps({"identifier": harness.APP_ID, "version": "0.2.0", "installer": "app"}).encode()
        no_version = "timestamp:1\tfile:release.tar.gz"
        cases = [
            ("no version signed, none in the archive", no_version, None, "9.9.9",
             "failed\nreason " + UNSIGNED_VERSION + "\n"),
            ("the archive's marker says otherwise", no_version, marker, "9.9.9",
             "failed\nreason the release's bundle marker names version 0.2.0 but the update is 9.9.9\n"),
            ("the signature says otherwise", "timestamp:1\tversion:0.2.0", None, "9.9.9",
             "failed\nreason The update was signed for version 0.2.0 but the update endpoint announced version "
             "9.9.9. The endpoint response may have been tampered with to force installing a different release.\n"),
        ]
        for what, comment, inside, version, output in cases:
            with self.subTest(what):
                archive, signature = self.release(comment, {"qorva-bundle.json": inside} if inside else None)
                self.assertEqual(self.call(archive, signature, version), (output, 1))
                self.assert_untouched()
                self.assert_no_leftovers()
        with self.subTest("the archive's own marker names the version"):
            archive, signature = self.release(no_version, {"qorva-bundle.json": marker})
            self.assertEqual(self.call(archive, signature, "0.2.0"), ("swapped\n", 0))
            self.assertEqual(self.marker()["version"], "0.2.0")
            self.assert_no_leftovers()

    def test_every_path_the_caller_may_not_use_gets_the_same_answer(self):
        archive, signature = self.release("timestamp:1\tversion:0.2.0")
        closed = os.path.join(self.base, "closed")
        os.mkdir(closed, 0o700)
        hidden = os.path.join(closed, "release.tar.gz")
        shutil.copy(archive, hidden)
        os.chown(hidden, self.uid, self.uid)
        # A root process blocked on a root-only FIFO until someone opens it for reading.
        fifo = os.path.join(closed, "fifo")
        os.mkfifo(fifo, 0o600)
        released = os.path.join(self.base, "writer-released")
        writer = subprocess.Popen(["sh", "-c", f"echo x > '{fifo}' && touch '{released}'"], start_new_session=True)
        self.addCleanup(harness._stop_group, writer)
        giant = self.users_file("giant.tar.gz", b"")
        os.truncate(giant, 1 << 40)  # sparse: no space taken
        answers = {}
        for path in (hidden, os.path.join(closed, "missing.tar.gz"), fifo, "/dev/zero", giant):
            output, status = self.call(path, signature, "0.2.0")
            answers[path] = (output.replace(path, "<path>"), status)
        time.sleep(0.2)
        self.assertFalse(os.path.exists(released), "the FIFO was opened")
        expected = ("failed\nreason the archive <path> is not a regular file of the user who asked that they may "
                    "read, of at most 8 MiB\n", 1)
        self.assertEqual(answers, {path: expected for path in answers})
        self.assert_untouched()
        self.assert_no_leftovers()

    def test_the_callers_resource_limits_do_not_end_it_halfway(self):
        # Every file of the release is larger than the caller's file-size limit. Where root may
        # raise a hard limit (CAP_SYS_RESOURCE) the helper lifts it and installs; where it may
        # not (a container without that capability), writing fails as an error, not a signal,
        # and the helper cleans up and says why.
        archive, signature = self.release("timestamp:1\tversion:0.2.0", {"DATA": os.urandom(256 * 1024)})
        output, status = self.call(archive, signature, "0.2.0", limits=("--fsize=65536", "--nofile=64", "--core=unlimited"))
        if root_may_raise_limits():
            self.assertEqual((output, status), ("swapped\n", 0))
            self.assertEqual(self.bundle_version(), "0.2.0")
            self.assertEqual(os.path.getsize(os.path.join(self.bundle, "DATA")), 256 * 1024)
            self.assertEqual(self.marker()["version"], "0.2.0")
        else:
            self.assertRegex(output, r"\Afailed\nreason cannot write \S+ in .*: File too large\n\Z")
            self.assertEqual(status, 1)
            self.assert_untouched()
        self.assert_no_leftovers()

if __name__ == "__main__":
    unittest.main()
