"""The update process of the real shell: the update check, download and installation run in a
program of the bundle that the shell starts, confined, once its window is up; the shell's own
process never loads the libraries that speak to the network or unpack the release, inherits
nothing to it, and outlives it whatever becomes of it."""

import ctypes
import errno
import os
import signal
import shutil
import time
import unittest

import harness
from update_fixtures import UpdateCase, sign

# What the update flow brings with it: HTTP, TLS (and what libcurl links for other protocols),
# archives and signatures. The window and its web view load none of them (libpsl and nghttp2
# come with the web view's own HTTP library, so they are no sign).
UPDATE_LIBRARIES = ("libcurl", "libssl.", "libcrypto.", "libgnutls", "libssh2", "libldap", "liblber",
                    "librtmp", "libarchive", "libsodium")
UPDATE_COMMAND = b"qorva-studio-update"


def children(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return found


def update_processes(pid):
    """The shell's running update processes (by their command line)."""
    found = []
    for child in children(pid):
        try:
            with open(f"/proc/{child}/cmdline", "rb") as f:
                if f.read().split(b"\0")[0] == UPDATE_COMMAND:
                    found.append(child)
        except OSError:
            pass
    return found


def update_process_of(pid, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = update_processes(pid)
        if found:
            return found[0]
        time.sleep(0.05)
    raise AssertionError(f"no update process under {pid}")


def wait_for_no_update_process(pid, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and update_processes(pid):
        time.sleep(0.05)
    return not update_processes(pid)


def gone(pid, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True  # ended; only its parent's wait is missing
        except OSError:
            return True
        time.sleep(0.05)
    return False


def mapped_update_libraries(pid):
    with open(f"/proc/{pid}/maps") as f:
        files = {line.split(None, 5)[5].strip() for line in f if len(line.split(None, 5)) == 6}
    return sorted(p for p in files if any(os.path.basename(p).startswith(lib) for lib in UPDATE_LIBRARIES))


def descriptor_targets(pid):
    targets = {}
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            targets[int(fd)] = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            pass
    return targets


def landlock_abi():
    """The kernel's Landlock ABI version, 0 without Landlock (x86-64 system call numbers)."""
    libc = ctypes.CDLL(None, use_errno=True)
    return max(0, libc.syscall(444, None, ctypes.c_size_t(0), ctypes.c_uint32(1)))


class UpdateProcess(UpdateCase):

    def slow_download(self):
        archive = self.make_release()
        self.serve(archive, release_route={"status": 200, "body_file": archive, "chunk": 1024, "delay": 1.0})

    def test_the_window_process_maps_none_of_the_update_libraries(self):
        cases = [
            ("no update", lambda: self.feed.routes({"/latest.json": {"status": 204}}), None),
            ("a release installed", lambda: self.serve(self.make_release()), "0.2.0"),
        ]
        for name, arrange, version in cases:
            with self.subTest(name):
                arrange()
                before = len(self.feed.requests())
                shell = self.start()
                window = self.main_window()
                self.feed.wait_request("/latest.json", after=before)
                # The feed heard from the update process; the check is complete once it has ended.
                self.assertTrue(wait_for_no_update_process(shell.pid), "the update process ended")
                self.assertEqual(self.bundle_version(), version)
                self.assertEqual(mapped_update_libraries(shell.pid), [])
                self.x.close(window)
                self.assertEqual(shell.wait_exit(), 0)
                self.assertEqual(shell.stderr(), "")
                self.assertEqual(self.leftovers(), [])

    def test_the_update_process_inherits_nothing_of_the_window_process(self):
        self.slow_download()
        shell = self.start()
        self.main_window()
        self.feed.wait_request("/release.tar.gz")
        child = update_process_of(shell.pid)
        with open(f"/proc/{child}/status") as f:
            self.assertIn("NoNewPrivs:\t1\n", f.read())
        with open(f"/proc/{child}/environ", "rb") as f:
            names = {entry.split(b"=", 1)[0].decode() for entry in f.read().split(b"\0") if entry}
        for variable in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "QORVA_STUDIO_URL", "XDG_CONFIG_HOME"):
            self.assertNotIn(variable, names)
        self.assertTrue({"HOME", "TMPDIR", "SSL_CERT_FILE"} <= names, names)
        # Its standard streams lead nowhere, its channel is its own socket, and no descriptor of
        # the window's process (the display connection, the web processes' sockets, the pipes
        # to the test) is shared with it.
        ours, theirs = descriptor_targets(shell.pid), descriptor_targets(child)
        self.assertEqual([theirs.get(fd) for fd in (0, 1, 2)], ["/dev/null"] * 3)
        self.assertTrue(theirs.get(3, "").startswith("socket:"), theirs)
        shared = (set(ours.values()) & set(theirs.values())) - {"/dev/null"}
        self.assertEqual(shared, set(), f"shared with the window's process: {theirs}")
        self.close(shell)

    def test_the_confined_update_process_writes_only_its_two_places(self):
        if landlock_abi() < 2:
            self.skipTest(f"the kernel offers no Landlock with renames between directories (ABI {landlock_abi()}): "
                          "the update process runs unconfined")
        self.slow_download()
        shell = self.start(env={"QORVA_UPDATE_PROCESS_PRELOAD": os.environ["QORVA_CONFINEMENT_PROBE"]})
        self.main_window()
        self.feed.wait_request("/release.tar.gz")
        child = update_process_of(shell.pid)
        with open(f"/proc/{child}/comm") as f:
            name = f.read().strip()
        # The home directory and the temporary directory outside its work directory are refused;
        # beside the bundle, where the new bundle is swapped in, it may write.
        self.assertEqual(name, f"H{errno.EACCES}T{errno.EACCES}P0")
        self.close(shell)
        self.assertEqual([n for n in os.listdir(self.sandbox.home) if n.startswith("probe")], [])

    def test_killing_the_shell_mid_download_ends_the_update_process(self):
        self.slow_download()
        before = sorted(os.listdir(self.bundle))
        shell = self.start()
        self.main_window()
        self.feed.wait_request("/release.tar.gz")
        child = update_process_of(shell.pid)
        os.kill(shell.pid, signal.SIGKILL)
        shell.wait_exit()
        self.assertTrue(gone(child), "the update process outlived the shell")
        self.assertEqual(sorted(os.listdir(self.bundle)), before)
        self.assertIsNone(self.bundle_version())
        self.assertEqual(self.marker()["version"], "0.1.1")

    def test_a_crashing_update_process_writes_one_line_and_the_window_carries_on(self):
        # A stand-in in the bundle's place that dies of SIGSEGV once it has the request.
        program = os.path.join(self.bundle, harness.UPDATE_PROGRAM)
        os.remove(program)
        shutil.copy2(os.environ["QORVA_UPDATE_FIXTURE"], program)
        with open(os.path.join(self.bundle, "mode"), "w", encoding="utf-8") as f:
            f.write("crash\n")
        line = ("[update] the update process ended before it finished: it was killed by signal 11 "
                "(Segmentation fault)\n")
        shell = self.start()
        shell.wait_line(r"\[bench\].*page_load")
        window = self.main_window()
        self.assertEqual(self.wait_stderr_line(shell), line)
        time.sleep(0.5)  # room for a second line, which must not come
        self.assertIsNone(shell.process.poll())
        self.x.close(window)
        self.assertEqual(shell.wait_exit(), 0)
        self.assertEqual(shell.stderr(), line)


if __name__ == "__main__":
    unittest.main()
