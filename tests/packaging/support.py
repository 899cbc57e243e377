"""Shared pieces of the packaging tests: paths, minisign keys, sample bundles, the staging
server. Keys are made at test time with the minisign tool; none is committed."""

import base64
import os
import re
import subprocess
import sys
import threading
import time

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


def make_bundle(directory, extra_bytes=0):
    """A small bundle shaped like an installed one: both programs, a nested directory, links
    that stay inside the bundle (one climbing to its top). Returns its path."""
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
    return bundle


def run_release(*args, env=None, stdin=None):
    return subprocess.run([sys.executable, RELEASE_TOOL, *args], input=stdin, text=True,
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)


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
