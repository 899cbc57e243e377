"""Shared pieces of the self-update tests: the loopback HTTPS feed (the update variant's settings
name 127.0.0.1:18443; the server binds port 0 and the shell's connections to 18443 are moved
there), releases signed by the minisign tool with the build tree's test key, and a test case
whose shell runs from an installed bundle of its own."""

import base64
import json
import os
import shutil
import subprocess
import tarfile
import tempfile
import time

import harness

FEED_PORT = 18443  # the address the build names; nothing listens on it
FEED = f"https://127.0.0.1:{FEED_PORT}"
PRIVATE_PREFIXES = ("velto_updated_app", "velto_current_app")


class FeedServer:
    """tools/feed_server.py on a port of its own, with a throwaway certificate; stopped by pid."""

    def __init__(self, root):
        self.root = root
        script = os.environ["QORVA_FEED_SERVER"]
        subprocess.run(["python3", script, "--make-cert", root], check=True, timeout=60)
        self.cert = os.path.join(root, "cert.pem")
        os.chmod(self.cert, 0o644)  # shells of another user read it too
        self.routes_path = os.path.join(root, "routes.json")
        self.log_path = os.path.join(root, "requests.jsonl")
        self.routes({})
        self.process = subprocess.Popen(
            ["python3", script, "--cert", self.cert, "--key", os.path.join(root, "key.pem"),
             "--port", "0", "--routes", self.routes_path, "--log", self.log_path,
             "--lifetime", "280"],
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

    def wait_request(self, path_prefix, timeout=harness.DEFAULT_TIMEOUT, after=0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for request in self.requests()[after:]:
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


def others_may_change(path):
    """Why a user other than root could change `path` or a directory above it, or None."""
    path = os.path.abspath(path)
    while True:
        st = os.lstat(path)
        if st.st_uid != 0 or st.st_mode & 0o022:
            return f"{path} is owned by uid {st.st_uid} with mode {st.st_mode & 0o7777:o}"
        if path == "/":
            return None
        path = os.path.dirname(path)


def root_only_dir(prefix):
    """A fresh 0755 directory that only root may change at every level, and None or why not.
    The build tree comes first; a checkout below a directory others may write (a clone in /tmp,
    say) falls back to root's own /run, so the privileged tests still run there."""
    reasons = []
    for parent in (harness.build_path(), "/run"):
        if not os.path.isdir(parent) or others_may_change(parent):
            reasons.append(others_may_change(parent) if os.path.isdir(parent) else f"no {parent}")
            continue
        path = tempfile.mkdtemp(prefix=prefix, dir=parent)
        os.chmod(path, 0o755)
        return path, None
    return None, "; ".join(reasons)


def copy_program(source, target):
    """A copy without debug sections, as releases ship programs: it keeps test archives well
    inside the update variant's 8 MiB bound."""
    shutil.copy2(source, target)
    subprocess.run(["strip", "--strip-debug", target], check=True, timeout=60)


def manifest(signature, version="0.2.0", url=FEED + "/release.tar.gz"):
    return json.dumps({"version": version, "pub_date": "2026-12-01T10:00:00Z",
                       "platforms": {"linux-x86_64": {"url": url, "signature": signature}}})


class UpdateCase(harness.ShellTestCase):
    """A feed, and the shell installed as a bundle (the shell, its update program, its swap helper
    and its marker) at <sandbox>/apps/QORVA Studio; releases are made from that same binary."""

    bundle_base = None  # a directory to hold apps/ instead of the sandbox

    def setUp(self):
        super().setUp()
        self.feed_root = os.path.join(self.sandbox.root, "feed")
        os.mkdir(self.feed_root)
        self.feed = FeedServer(self.feed_root)
        self.addCleanup(self.feed.stop)
        self.apps = os.path.join(self.bundle_base or self.sandbox.root, "apps")
        self.bundle = os.path.join(self.apps, "QORVA Studio")
        self.exe = harness.make_bundle(self.bundle, harness.studio_binary(),
                                       helper=os.environ["QORVA_SWAP_BIN"])
        self.key = os.environ["QORVA_UPDATE_KEY"]
        self.server.add("/studio", harness.page(title="studio"))

    def make_release(self, version="0.2.0", files=None, exe_bytes=None, name="release.tar.gz"):
        """A gzip tar whose top folder is named unlike the installed bundle: the shell, its
        helper, its update program, a RELEASE file naming the version, and `files` (name -> bytes)."""
        stage = os.path.join(self.feed_root, "stage")
        shutil.rmtree(stage, ignore_errors=True)
        top = os.path.join(stage, f"qorva-studio-{version}")
        os.makedirs(top)
        if exe_bytes is None:
            copy_program(self.exe, os.path.join(top, "qorva-studio"))
        else:
            with open(os.path.join(top, "qorva-studio"), "wb") as f:
                f.write(exe_bytes)
            os.chmod(os.path.join(top, "qorva-studio"), 0o755)
        copy_program(os.environ["QORVA_SWAP_BIN"], os.path.join(top, "qorva-studio-swap"))
        copy_program(os.path.join(self.bundle, harness.UPDATE_PROGRAM), os.path.join(top, harness.UPDATE_PROGRAM))
        for rel, data in dict({"RELEASE": (version + "\n").encode()}, **(files or {})).items():
            path = os.path.join(top, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        archive = os.path.join(self.feed_root, name)
        with tarfile.open(archive, "w:gz") as tar:
            tar.add(top, arcname=os.path.basename(top))
        shutil.rmtree(stage)
        return archive

    def serve(self, archive, signature=None, version="0.2.0", release_route=None):
        if signature is None:
            signature = sign(self.key, archive, f"timestamp:1\tversion:{version}", self.feed_root)
        self.feed.routes({
            "/latest.json": {"status": 200, "body": manifest(signature, version)},
            "/release.tar.gz": release_route or {"status": 200, "body_file": archive},
        })

    def start(self, binary=None, env=None, wrapped=False):
        """Starts the shell with its feed address moved to the test's feed. A `wrapped` binary is
        a script that ends in `exec env LD_PRELOAD="$QORVA_WRAPPED_PRELOAD"
        QORVA_CONNECT_REDIRECT="$QORVA_WRAPPED_REDIRECT" <shell>`: the preload reaches the shell
        through the programs in between, which would otherwise take it for themselves."""
        full = {"SSL_CERT_FILE": self.feed.cert}
        full.update(env or {})
        redirect = {FEED_PORT: self.feed.port}
        if wrapped:
            full["QORVA_WRAPPED_PRELOAD"] = os.environ["QORVA_CONNECT_REDIRECT_LIB"]
            full["QORVA_WRAPPED_REDIRECT"] = ",".join(f"{a}={b}" for a, b in redirect.items())
            redirect = None
        shell = self.launch(self.server.url("/studio"), binary=binary or self.exe, env=full, redirect=redirect)
        shell.wait_line(r"\[bench\].*launch")
        return shell

    def wait_stderr_line(self, shell, timeout=40):
        deadline = time.monotonic() + timeout
        while "\n" not in shell.stderr() and time.monotonic() < deadline:
            time.sleep(0.05)
        return shell.stderr()

    def wait_version(self, version, timeout=60):
        deadline = time.monotonic() + timeout
        while self.bundle_version() != version and time.monotonic() < deadline:
            time.sleep(0.1)
        return self.bundle_version()

    def bundle_version(self):
        try:
            with open(os.path.join(self.bundle, "RELEASE"), encoding="utf-8") as f:
                return f.read().strip()
        except FileNotFoundError:
            return None

    def marker(self):
        with open(os.path.join(self.bundle, "qorva-bundle.json"), encoding="utf-8") as f:
            return json.load(f)

    def leftovers(self, *dirs):
        found = []
        for directory in dirs or (self.sandbox.env["TMPDIR"], self.apps):
            found += [n for n in os.listdir(directory) if n.startswith(PRIVATE_PREFIXES)]
        return found

    def close(self, shell):
        self.x.close(self.main_window())
        self.assertEqual(shell.wait_exit(), 0)
