"""Shared pieces of the packaging tests: paths, minisign keys, sample bundles, the staging
server. Keys are made at test time with the minisign tool; none is committed."""

import base64
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RELEASE_TOOL = os.path.join(REPO, "tools", "qorva-release")
STAGING_SERVER = os.path.join(REPO, "tools", "qorva-staging-server")


def make_key(directory, name, password=None):
    """A minisign key pair; unencrypted unless a password is given. Returns (pub, key)."""
    pub, key = os.path.join(directory, f"{name}.pub"), os.path.join(directory, f"{name}.key")
    if password is None:
        command, feed = ["minisign", "-G", "-W", "-p", pub, "-s", key], ""
    else:
        command, feed = ["minisign", "-G", "-p", pub, "-s", key], f"{password}\n{password}\n"
    subprocess.run(command, input=feed, text=True, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return pub, key


def pubkey_base64(pub_path):
    """The public key the way the shell's settings carry it."""
    with open(pub_path, "rb") as f:
        return base64.b64encode(f.read()).decode("ascii")


def write_marker(bundle, version, installer="app", identifier="vn.qorvastudio.studio"):
    """The bundle marker the install step writes: what the bundle was built as."""
    with open(os.path.join(bundle, "qorva-bundle.json"), "w", encoding="utf-8") as f:
        f.write(json.dumps({"identifier": identifier, "version": version,
                            "installer": installer}) + "\n")


def make_bundle(directory, extra_bytes=0, version="0.2.0"):
    """A small bundle shaped like an installed one: both programs, its marker, a nested
    directory, links that stay inside the bundle (one climbing to its top). Returns its path."""
    bundle = os.path.join(directory, "bundle")
    os.makedirs(os.path.join(bundle, "resources", "deep"))
    for name, text in (("qorva-studio", "#!/bin/sh\necho studio\n"),
                       ("qorva-studio-swap", "#!/bin/sh\necho swapped\n")):
        path = os.path.join(bundle, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)
    data = os.path.join(bundle, "resources", "deep", "data.bin")
    with open(data, "wb") as f:
        f.write(bytes(range(256)) * 4 + os.urandom(extra_bytes))
    os.chmod(data, 0o640)
    os.utime(data, (1700000000, 1700000000))
    os.symlink("deep/data.bin", os.path.join(bundle, "resources", "current"))
    os.symlink("../../qorva-studio", os.path.join(bundle, "resources", "deep", "launcher"))
    write_marker(bundle, version)
    return bundle


def run_release(*args, env=None, stdin=None, preexec_fn=None):
    return subprocess.run([sys.executable, RELEASE_TOOL, *args], input=stdin, text=True,
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                          preexec_fn=preexec_fn)


ARCHIVE = "qorva-studio-update-{}-linux-x86_64.tar.gz"
BASE = "https://127.0.0.1:8443/downloads/studio"


def publish_args(bundle, key, pub, out, version, *extra):
    return ["--bundle", bundle, "--version", version, "--secret-key", key, "--pubkey", pub,
            "--base-url", BASE, "--out", out, *extra]


class Workspace(unittest.TestCase):
    """A temporary directory with a bundle and an unencrypted key pair per test."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.tmp = self._tmp.name
        self.addCleanup(self._tmp.cleanup)
        self.bundle = make_bundle(self.tmp)
        self.pub, self.key = make_key(self.tmp, "release")
        self.out = os.path.join(self.tmp, "feed")

    def publish(self, version="0.2.0", *extra, env=None, stdin=None, key=None, pub=None,
                built_as=None, preexec_fn=None):
        """Publishes the bundle, first marked as built with `built_as` (default: `version`; the
        marker's own checks are tested on their own)."""
        write_marker(self.bundle, built_as or version)
        return run_release(*publish_args(self.bundle, key or self.key, pub or self.pub,
                                         self.out, version, *extra),
                           env=env, stdin=stdin, preexec_fn=preexec_fn)

    def assert_published(self, result):
        self.assertEqual(result.returncode, 0, result.stderr)

    def assert_refused(self, result, text):
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("refused", result.stderr)
        self.assertIn(text, result.stderr)

    def feed_files(self):
        return sorted(os.listdir(self.out)) if os.path.isdir(self.out) else []

    def feed_snapshot(self):
        snapshot = {}
        for name in self.feed_files():
            with open(os.path.join(self.out, name), "rb") as f:
                snapshot[name] = f.read()
        return snapshot


class StagingServer:
    """tools/qorva-staging-server on 127.0.0.1, stopped by pid when the block ends."""

    def __init__(self, directory, port=0, cert_dir=None):
        command = [sys.executable, STAGING_SERVER, directory, "--port", str(port)]
        if cert_dir:
            command += ["--cert-dir", cert_dir]
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        self.ca_file = self.base_url = None
        self._lines = []
        self._reader = threading.Thread(target=self._read_log, daemon=True)
        self._reader.start()
        deadline = time.monotonic() + 30
        while self.base_url is None:
            if time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("staging server did not start")
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError("staging server exited: " + self.stop())
            if m := re.match(r"CA certificate: (.+)$", line.strip()):
                self.ca_file = m.group(1)
            if m := re.match(r"Serving .* at (https://\S+)/$", line.strip()):
                self.base_url = m.group(1)

    def _read_log(self):
        for line in self.proc.stderr:
            self._lines.append(line)

    def log_lines(self):
        """The request lines logged so far ("GET /latest.json 200")."""
        return list(self._lines)

    def stop(self):
        """Stops the server (once) and returns its whole log."""
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._reader.join(timeout=10)
        for stream in (self.proc.stdout, self.proc.stderr):
            if not stream.closed:
                stream.close()
        self.log = "".join(self._lines)
        return self.log

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


POLKIT_ACTION = "vn.qorvastudio.studio.update"


def check_polkit_action(test, path, helper):
    """The update's polkit action at `path`: well-formed, admin authentication in every
    session, a message naming the application and the update, and `helper` as its exec.path.
    xmllint, where installed, checks it too without the network."""
    import shutil
    import xml.etree.ElementTree as ET
    root = ET.parse(path).getroot()
    test.assertEqual(root.tag, "policyconfig")
    actions = root.findall("action")
    test.assertEqual([a.get("id") for a in actions], [POLKIT_ACTION])
    action = actions[0]
    test.assertRegex(action.findtext("message"), r"QORVA Studio")
    test.assertIn("update", action.findtext("message"))
    defaults = {child.tag: child.text for child in action.find("defaults")}
    test.assertEqual(defaults, {"allow_any": "auth_admin", "allow_inactive": "auth_admin",
                                "allow_active": "auth_admin"})
    annotations = {a.get("key"): a.text for a in action.findall("annotate")}
    test.assertEqual(annotations, {"org.freedesktop.policykit.exec.path": helper})
    test.assertEqual(os.stat(path).st_mode & 0o777, 0o644)
    if shutil.which("xmllint"):
        result = subprocess.run(["xmllint", "--noout", "--nonet", path], capture_output=True,
                                text=True, timeout=60)
        test.assertEqual((result.returncode, result.stderr), (0, ""))
