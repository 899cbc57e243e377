"""Shared harness for the end-to-end tests: the real shell binary under its own Xvfb.

Every test gets its own Xvfb (-displayfd), its own HOME, TMPDIR and XDG_* directories, and a
hard timeout on everything it waits for. Whatever a test starts is stopped by pid (process
group) when the test ends. Pages come from a small threaded HTTP server on 127.0.0.1.

Environment (set by CTest):
  QORVA_STUDIO_BIN    the shell executable under test
  QORVA_X_CLOSE_BIN   helper that sends WM_DELETE_WINDOW to a window
  QORVA_BUILD_DIR     the build tree (for variant binaries)
  QORVA_CONNECT_REDIRECT_LIB  preload library that moves a compiled-in loopback port to the
                      port a test's server got (see ShellTestCase.launch)
"""

import http.server
import os
import queue
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

DEFAULT_TIMEOUT = 20.0

# The update task's line when the build under test runs from the build tree: not an installed
# bundle, so it asks no feed (see Shell.stderr).
NOT_INSTALLED = re.compile(r"^\[update\] the program is not running from an installed bundle: "
                           r"[^\n]*\n", re.MULTILINE)
APP_ID = "vn.qorvastudio.studio"


def dev_feed_endpoint():
    """The build tree's QORVA_DEV_FEED_ENDPOINT, the release feed of its test builds (the presets
    set a loopback address), or None for a tree configured without one."""
    try:
        with open(build_path("CMakeCache.txt")) as f:
            found = re.search(r"^QORVA_DEV_FEED_ENDPOINT:STRING=(\S+)$", f.read(), re.MULTILINE)
    except OSError:
        return None
    return found.group(1) if found else None


NO_DEV_FEED = ("this build tree was configured without QORVA_DEV_FEED_ENDPOINT (the presets set "
               "a loopback address): installed, its shell would ask the maker's release feed, "
               "which no test may contact")


def dev_feed_failure():
    """The update task's line when the test build's feed cannot be reached: the build tree's
    QORVA_DEV_FEED_ENDPOINT, a loopback address nothing listens on (see Shell.stderr). None when
    the tree has none, so a run that asks the maker's host shows it."""
    endpoint = dev_feed_endpoint()
    if endpoint is None:
        return None
    address = urllib.parse.urlsplit(endpoint)
    return re.compile(rf"^\[update\] [^\n]*{re.escape(address.hostname)} port "
                      rf"{address.port or 443}[^\n]*\n", re.MULTILINE)

SCREEN = "1920x1200x24"

# A run with a bogus accessibility bus once left this file on the real root; while it exists
# WebKit runs its web process unsandboxed and start-up can stall for many seconds.
FLATPAK_INFO = "/.flatpak-info"


def refuse_broken_machine():
    if os.path.exists(FLATPAK_INFO):
        raise RuntimeError(f"{FLATPAK_INFO} exists: remove it before running the end-to-end tests")


def studio_binary():
    path = os.environ.get("QORVA_STUDIO_BIN", "")
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError("QORVA_STUDIO_BIN must name the shell executable")
    return path


UPDATE_PROGRAM = "qorva-studio-update"  # the update process: in a bundle, and beside every shell the build makes


def make_bundle(directory, binary, version="0.1.1", installer="app", helper=None):
    """An installed bundle as `cmake --install` makes it: the shell, its update program (the build
    puts one beside every shell executable), and its swap helper when given, in `directory`
    beside a bundle marker. Returns the shell's path there."""
    os.makedirs(directory, exist_ok=True)
    exe = os.path.join(directory, "qorva-studio")
    shutil.copy2(binary, exe)
    shutil.copy2(os.path.join(os.path.dirname(binary), UPDATE_PROGRAM), os.path.join(directory, UPDATE_PROGRAM))
    if helper:
        shutil.copy2(helper, os.path.join(directory, "qorva-studio-swap"))
    with open(os.path.join(directory, "qorva-bundle.json"), "w", encoding="utf-8") as f:
        f.write(f'{{"identifier": "{APP_ID}", "version": "{version}", "installer": "{installer}"}}\n')
    return exe


def build_path(*parts):
    return os.path.join(os.environ.get("QORVA_BUILD_DIR", ""), *parts)


class Xvfb:
    """One X server on a free display number, started and stopped by pid."""

    def __init__(self, screen=SCREEN, timeout=10.0):
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen, "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + timeout
        try:
            while not number.endswith(b"\n"):
                if time.monotonic() > deadline:
                    raise RuntimeError("Xvfb did not report its display")
                ready, _, _ = _select([read_fd], deadline - time.monotonic())
                if not ready:
                    continue
                chunk = os.read(read_fd, 16)
                if not chunk:
                    raise RuntimeError("Xvfb exited before reporting its display")
                number += chunk
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(read_fd)
        self.display = ":" + number.decode().strip()

    def stop(self):
        _stop_group(self.process)


def _select(fds, timeout):
    import select
    return select.select(fds, [], [], max(0.0, timeout))


def _stop_group(process, grace=3.0):
    if process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait(grace)


class Sandbox:
    """Private HOME, TMPDIR and XDG directories, and the environment built on them."""

    def __init__(self, display):
        self.root = tempfile.mkdtemp(prefix="qorva-e2e-")
        dirs = {}
        for name in ("home", "tmp", "config", "cache", "data", "state", "runtime"):
            path = os.path.join(self.root, name)
            os.mkdir(path, 0o700)
            dirs[name] = path
        self.home = dirs["home"]
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "DISPLAY": display,
            "HOME": dirs["home"],
            "TMPDIR": dirs["tmp"],
            "XDG_CONFIG_HOME": dirs["config"],
            "XDG_CACHE_HOME": dirs["cache"],
            "XDG_DATA_HOME": dirs["data"],
            "XDG_STATE_HOME": dirs["state"],
            "XDG_RUNTIME_DIR": dirs["runtime"],
        }
        # No session bus and no accessibility bus: never point AT_SPI_BUS_ADDRESS anywhere.

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Shell:
    """The shell under test: stdout read line by line into a queue, stderr collected."""

    def __init__(self, env, binary=None, close_stdout=False, close_all=False):
        self.binary = binary or studio_binary()
        self.lines = queue.Queue()
        self.all_lines = []
        self.stderr_chunks = []
        close_stdout = close_stdout or close_all
        closing = (0, 1, 2) if close_all else (1,) if close_stdout else ()

        def preexec():
            for fd in closing:
                os.close(fd)

        self.process = subprocess.Popen(
            [self.binary], env=env, stdin=subprocess.DEVNULL,
            stdout=None if close_stdout else subprocess.PIPE,
            stderr=None if close_all else subprocess.PIPE,
            start_new_session=True, preexec_fn=preexec if closing else None)
        self.started = time.monotonic()
        self._readers = []
        if not close_stdout:
            self._readers.append(threading.Thread(target=self._read_stdout, daemon=True))
        if not close_all:
            self._readers.append(threading.Thread(target=self._read_stderr, daemon=True))
        for reader in self._readers:
            reader.start()

    def _read_stdout(self):
        for raw in iter(self.process.stdout.readline, b""):
            line = raw.decode("utf-8", "replace")
            self.all_lines.append(line)
            self.lines.put(line)
        self.lines.put(None)

    def _read_stderr(self):
        for chunk in iter(lambda: self.process.stderr.read1(4096), b""):
            self.stderr_chunks.append(chunk)

    @property
    def pid(self):
        return self.process.pid

    def read_line(self, timeout=DEFAULT_TIMEOUT):
        """The next stdout line (with its line feed), or None at end of stream."""
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"no stdout line within {timeout} s; so far {self.all_lines!r}")

    def wait_line(self, pattern, timeout=DEFAULT_TIMEOUT):
        """Reads lines until one matches `pattern` (regex); returns the match."""
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError(f"no line matching {pattern!r}; got {self.all_lines!r}")
            line = self.read_line(remaining)
            if line is None:
                raise AssertionError(f"stdout ended before {pattern!r}; got {self.all_lines!r}")
            match = re.search(pattern, line)
            if match:
                return match

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"shell did not exit within {timeout} s")
        for reader in self._readers:
            reader.join(timeout)
        return status

    def stderr(self):
        """Standard error so far. For the build under test the update task's single line is left
        out when it is the expected outcome, not noise of the test: run from the build tree it is
        not an installed bundle; its release feed is a loopback address nothing listens on.
        Builds with a feed of their own (variants) see everything."""
        text = self.raw_stderr()
        if self.binary == studio_binary():
            for expected in (NOT_INSTALLED, dev_feed_failure()):
                if expected is not None and expected.search(text):
                    return expected.sub("", text, count=1)
        return text

    def raw_stderr(self):
        return b"".join(self.stderr_chunks).decode("utf-8", "replace")

    def stderr_besides_update_line(self):
        """Standard error without the one `[update]` line a run may write when its release feed
        is out of reach (the shipped feed is, on a test machine)."""
        lines = self.stderr().splitlines(keepends=True)
        update = [l for l in lines if l.startswith("[update] ")]
        if len(update) > 1:
            raise AssertionError(f"more than one [update] line: {update!r}")
        return "".join(l for l in lines if not l.startswith("[update] "))

    def stop(self):
        _stop_group(self.process)
        for reader in self._readers:
            reader.join(5)
        for stream in (self.process.stdout, self.process.stderr):
            if stream is not None:
                stream.close()


class PageServer:
    """Threaded HTTP server on 127.0.0.1 serving fixed pages and recording every request."""

    def __init__(self, pages=None):
        # path -> (status, content type, body bytes, delay s, extra headers)
        self.pages = dict(pages or {})
        self.requests = []  # (path, {header: value}), in arrival order
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                with server._lock:
                    server.requests.append((self.path, dict(self.headers.items())))
                    page = server.pages.get(self.path.split("?", 1)[0])
                if page is None:
                    status, ctype, body, delay, extra = 404, "text/plain", b"not found", 0, {}
                else:
                    status, ctype, body, delay, extra = page
                if delay and server._stopping.wait(delay):
                    return
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                for name, value in extra.items():
                    for one in value if isinstance(value, list) else [value]:
                        self.send_header(name, one)
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                # A web view dropping a kept-alive connection is not a test failure.
                import sys
                if not isinstance(sys.exc_info()[1], (ConnectionResetError, BrokenPipeError)):
                    super().handle_error(request, client_address)

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.port}{path}"

    def add(self, path, body, status=200, content_type="text/html; charset=utf-8", delay=0,
            headers=None):
        """`headers` maps further response header names to a value or a list of values."""
        with self._lock:
            self.pages[path] = (status, content_type,
                                body.encode() if isinstance(body, str) else body, delay,
                                dict(headers or {}))

    def requests_for(self, path):
        with self._lock:
            return [headers for (p, headers) in self.requests if p.split("?", 1)[0] == path]

    def wait_request(self, path, timeout=DEFAULT_TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.requests_for(path)
            if found:
                return found[0]
            time.sleep(0.05)
        raise AssertionError(f"no request for {path} within {timeout} s; got {self.requests!r}")

    def stop(self):
        self._stopping.set()
        self.httpd.shutdown()
        self.httpd.server_close()


class X:
    """xdotool and friends against one display."""

    def __init__(self, display):
        self.env = dict(os.environ, DISPLAY=display)

    def run(self, *args, timeout=10.0):
        result = subprocess.run(list(args), env=self.env, capture_output=True, text=True,
                                timeout=timeout)
        return result.stdout

    def find_window(self, name, timeout=DEFAULT_TIMEOUT):
        """The visible top-level window whose title matches `name` exactly."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ids = self.run("xdotool", "search", "--onlyvisible", "--name",
                           "^" + re.escape(name) + "$").split()
            if ids:
                return ids[-1]
            time.sleep(0.1)
        raise AssertionError(f"no visible window named {name!r} within {timeout} s")

    def geometry(self, window):
        out = self.run("xdotool", "getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def wait_geometry(self, window, expected, timeout=5.0):
        deadline = time.monotonic() + timeout
        size = self.geometry(window)
        while size != expected and time.monotonic() < deadline:
            time.sleep(0.1)
            size = self.geometry(window)
        return size

    def resize(self, window, width, height):
        self.run("xdotool", "windowsize", window, str(width), str(height))

    def key(self, window, keys):
        self.run("xdotool", "key", "--window", window, keys)

    def click(self, x, y):
        self.run("xdotool", "mousemove", str(x), str(y), "click", "1")

    def window_position(self, window):
        out = self.run("xdotool", "getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"])

    def close(self, window):
        """Asks the window to close, as a window manager's close button does."""
        helper = os.environ.get("QORVA_X_CLOSE_BIN", "")
        if not helper:
            raise RuntimeError("QORVA_X_CLOSE_BIN must name the close helper")
        subprocess.run([helper, window], env=self.env, check=True, timeout=10)

    def property(self, window, name):
        return self.run("xprop", "-id", window, name)


class ShellTestCase(unittest.TestCase):
    """Base class: an Xvfb, a sandbox and a page server per test, all cleaned up."""

    def setUp(self):
        refuse_broken_machine()
        self.xvfb = Xvfb()
        self.addCleanup(self.xvfb.stop)
        self.sandbox = Sandbox(self.xvfb.display)
        self.addCleanup(self.sandbox.cleanup)
        self.server = PageServer()
        self.addCleanup(self.server.stop)
        self.x = X(self.xvfb.display)
        self.shells = []

    def launch(self, url=None, env=None, binary=None, close_stdout=False, close_all=False,
               unset_url=False, redirect=None):
        """Starts the shell; `url` goes to QORVA_STUDIO_URL (str, or bytes for raw values).
        `redirect` maps loopback ports compiled into the build to the ports the test's servers
        got: every server binds port 0, so build trees can test at the same time."""
        full = dict(self.sandbox.env)
        if env:
            full.update(env)
        if redirect:
            # Beside a preload of the test's own, if any.
            full["LD_PRELOAD"] = " ".join(p for p in (os.environ["QORVA_CONNECT_REDIRECT_LIB"],
                                                      full.get("LD_PRELOAD")) if p)
            full["QORVA_CONNECT_REDIRECT"] = ",".join(f"{a}={b}" for a, b in redirect.items())
        if url is not None and not unset_url:
            full = {k.encode(): v.encode() for k, v in full.items()}
            full[b"QORVA_STUDIO_URL"] = url if isinstance(url, bytes) else url.encode()
        shell = Shell(full, binary=binary, close_stdout=close_stdout, close_all=close_all)
        self.addCleanup(shell.stop)
        self.shells.append(shell)
        return shell

    def main_window(self, timeout=DEFAULT_TIMEOUT):
        return self.x.find_window("QORVA Studio", timeout)

    def guarded_names(self):
        """Environment that makes the shell and WebKit's network process fail every name lookup
        at once instead of asking a name server (see resolver_guard.c), and the file that lists
        the names asked ("<pid> <name>" lines)."""
        log = os.path.join(self.sandbox.root, "names.log")
        return {"LD_PRELOAD": os.environ["QORVA_RESOLVER_GUARD_LIB"], "QORVA_RESOLVER_LOG": log}, log

    def fake_opener(self):
        """An `xdg-open` of the test's own that logs each argument list; returns the PATH that
        finds it first and the log it writes."""
        bin_dir = tempfile.mkdtemp(dir=self.sandbox.root)
        log = os.path.join(self.sandbox.root, "opener.log")
        opener = os.path.join(bin_dir, "xdg-open")
        with open(opener, "w") as f:
            f.write("#!/bin/sh\n{ printf 'argc=%s\\n' \"$#\"; printf 'arg=%s\\n' \"$@\"; } >> "
                    f"'{log}'\n")
        os.chmod(opener, 0o700)
        return bin_dir + ":" + self.sandbox.env["PATH"], log


def wait_opener_args(log, count, timeout=10.0):
    """The arguments of the first `count` fake opener runs (fewer if they do not come)."""
    deadline = time.monotonic() + timeout
    args = []
    while time.monotonic() < deadline:
        if os.path.exists(log):
            with open(log) as f:
                args = [l[4:] for l in f.read().splitlines() if l.startswith("arg=")]
            if len(args) >= count:
                break
        time.sleep(0.05)
    return args


def wait_for(predicate, timeout=DEFAULT_TIMEOUT, step=0.05):
    """Polls `predicate` until it returns something true (returned) or the time is up (None)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return None


def page(body_script="", title="page"):
    """A small HTML page; `body_script` runs at the end of the body."""
    return (f"<!doctype html><html><head><meta charset='utf-8'><title>{title}</title></head>"
            f"<body><p>{title}</p><script>{body_script}</script></body></html>")
