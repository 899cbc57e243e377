"""A main-frame load that fails: the window shows its own page for it (words for what happened,
WebKit's message underneath, a Retry button), writes one line on standard error and no
page-load line, and loads the failed address again: with Retry, Ctrl+R or F5, and by itself
once the server is back. A certificate failure is shown, never bypassed."""

import os
import re
import socket
import ssl
import subprocess
import threading
import time
import unittest

import harness

PAGE = harness.page("", "studio")


class RawServer:
    """A TCP server on 127.0.0.1 whose socket is bound at once but listens only from
    `listen()` on: until then connections are refused. `mode` "drop" closes each connection
    after reading the request; "serve" answers with PAGE. Counts the requests it reads."""

    def __init__(self, tls_context=None):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.tls = tls_context
        self.mode = "serve"
        self.requests = 0
        self.handshake_failures = 0
        self._lock = threading.Lock()
        self._thread = None

    def listen(self, mode):
        self.mode = mode
        self.sock.listen(16)
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._handle, args=(conn,), daemon=True).start()

    def _handle(self, conn):
        conn.settimeout(10)
        try:
            if self.tls:
                try:
                    conn = self.tls.wrap_socket(conn, server_side=True)
                except (ssl.SSLError, OSError):
                    with self._lock:
                        self.handshake_failures += 1
                    return
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                data += chunk
            with self._lock:
                self.requests += 1
            if self.mode == "serve":
                body = PAGE.encode()
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                             b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
        except OSError:
            pass
        finally:
            conn.close()

    def count(self):
        with self._lock:
            return self.requests

    def url(self, path="/studio", scheme="http"):
        return f"{scheme}://127.0.0.1:{self.port}{path}"

    def stop(self):
        self.sock.close()


class FailedLoad(harness.ShellTestCase):
    def raw_server(self, **kwargs):
        raw = RawServer(**kwargs)
        self.addCleanup(raw.stop)
        return raw

    def wait_failure_line(self, shell, url, heading, after=0):
        """Waits for failure line number `after` + 1 for `url`; returns its message part."""
        pattern = re.compile(rf"^\[window\] the page {re.escape(url)} did not load: "
                             rf"{re.escape(heading)}: (.+)$", re.MULTILINE)
        found = harness.wait_for(lambda: len(pattern.findall(shell.raw_stderr())) > after)
        self.assertTrue(found, f"no failure line {after + 1} for {url}: {shell.raw_stderr()!r}")
        return pattern.findall(shell.raw_stderr())[after]

    def page_loads(self, shell):
        return [l for l in shell.all_lines if '"phase":"page_load"' in l]

    def assert_only_failure_lines(self, shell, also=None):
        other = [l for l in shell.stderr_besides_update_line().splitlines()
                 if not l.startswith("[window] the page ") and not (also and also.match(l))]
        self.assertEqual(other, [])

    def test_refused_connection_then_the_page_loads_by_itself_when_the_server_comes_up(self):
        studio = self.raw_server()
        shell = self.launch(studio.url())
        message = self.wait_failure_line(shell, studio.url(), "The server does not answer")
        self.assertIn("Connection refused", message)
        window = self.main_window()
        time.sleep(0.5)
        self.assertEqual(self.page_loads(shell), [])  # neither the load nor the page shown
        studio.listen("serve")
        shell.wait_line(r'"phase":"page_load"', timeout=15)
        self.assertGreaterEqual(studio.count(), 1)
        self.x.close(window)
        self.assertEqual(shell.wait_exit(), 0)
        self.assert_only_failure_lines(shell)

    def test_retry_ctrl_r_and_f5_load_the_failed_address_again(self):
        studio = self.raw_server()
        studio.listen("drop")
        shell = self.launch(studio.url("/studio?x=1"))
        window = self.main_window()
        # Three failures (at once, after 2 s, after 4 more): the next retry of its own is 8 s
        # away, so each further request within 3 s of a key comes from that key.
        self.assertTrue(harness.wait_for(lambda: studio.count() >= 3, 15), studio.count())
        self.wait_failure_line(shell, studio.url("/studio?x=1"), "The server does not answer", after=2)
        for keys in ("Return", "ctrl+r", "F5"):  # Return presses the focused Retry button
            before = studio.count()
            self.x.key(window, keys)
            self.assertTrue(harness.wait_for(lambda: studio.count() > before, 3), keys)
            self.wait_failure_line(shell, studio.url("/studio?x=1"), "The server does not answer",
                                   after=before)
        self.assertEqual(self.page_loads(shell), [])
        studio.mode = "serve"
        self.x.key(window, "F5")
        shell.wait_line(r'"phase":"page_load"')
        # On a page that loaded, Ctrl+R reloads it too: one more line.
        self.x.key(window, "ctrl+r")
        shell.wait_line(r'"phase":"page_load"')
        self.x.close(window)
        self.assertEqual(shell.wait_exit(), 0)
        self.assert_only_failure_lines(shell)

    def test_unknown_host_is_reported_without_asking_a_name_server(self):
        env, log = self.guarded_names()
        url = "http://studio.invalid/studio"
        shell = self.launch(url, env=env)
        message = self.wait_failure_line(shell, url, "The server could not be found")
        self.assertIn("studio.invalid", message)
        # The name was asked in WebKit's network process, which had the guard loaded: it never
        # reached a name server.
        with open(log) as f:
            askers = {line.split()[0] for line in f if line.split()[1:] == ["studio.invalid"]}
        self.assertTrue(askers)
        self.assertNotIn(str(shell.pid), askers)
        self.x.close(self.main_window())
        self.assertEqual(shell.wait_exit(), 0)
        # The web process runs in its sandbox, which does not show the build tree: it cannot
        # load the guard and says so once. It looks no names up (the network process does).
        guard = os.environ["QORVA_RESOLVER_GUARD_LIB"]
        self.assert_only_failure_lines(
            shell, re.compile(rf"^ERROR: ld\.so: object '{re.escape(guard)}' from LD_PRELOAD cannot "
                              r"be preloaded \(cannot open shared object file\): ignored\.$"))

    def test_a_self_signed_certificate_is_shown_and_never_bypassed(self):
        directory = os.path.join(self.sandbox.root, "tls")
        os.mkdir(directory)
        cert, key = os.path.join(directory, "cert.pem"), os.path.join(directory, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                        "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True, timeout=30)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        studio = self.raw_server(tls_context=context)
        studio.listen("serve")
        url = studio.url(scheme="https")
        shell = self.launch(url)
        message = self.wait_failure_line(shell, url, "The connection is not secure")
        self.assertIn("not signed by a known certificate authority", message)
        window = self.main_window()
        self.x.key(window, "Return")  # Retry: the certificate is checked again and refused again
        self.wait_failure_line(shell, url, "The connection is not secure", after=1)
        self.assertEqual(studio.count(), 0)  # no request was ever sent over the connection
        self.assertEqual(self.page_loads(shell), [])
        self.x.close(window)
        self.assertEqual(shell.wait_exit(), 0)
        self.assert_only_failure_lines(shell)


if __name__ == "__main__":
    unittest.main()
