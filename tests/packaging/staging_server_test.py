"""tools/qorva-staging-server: loopback only, a certificate that verifies for 127.0.0.1 and
localhost against the CA it prints, a reusable CA with --cert-dir, clean exit on SIGTERM."""

import os
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import support  # noqa: E402


def fetch(url, ca_file):
    context = ssl.create_default_context(cafile=ca_file)
    with urllib.request.urlopen(url, context=context, timeout=10) as reply:
        return reply.read()


class StagingServerTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self._tmp.cleanup)
        self.feed = os.path.join(self._tmp.name, "feed")
        os.makedirs(self.feed)
        with open(os.path.join(self.feed, "latest.json"), "w") as f:
            f.write('{"version": "0.2.0"}\n')

    def test_certificate_verifies_for_both_loopback_names(self):
        with support.StagingServer(self.feed) as server:
            port = server.base_url.rsplit(":", 1)[1]
            for host in ("127.0.0.1", "localhost"):
                with self.subTest(host):
                    self.assertEqual(fetch(f"https://{host}:{port}/latest.json", server.ca_file),
                                     b'{"version": "0.2.0"}\n')
            # Endpoints may carry the version and platform in a query; the file is the same.
            self.assertEqual(fetch(server.base_url + "/latest.json?v=0.1.1&t=linux-x86_64",
                                   server.ca_file), b'{"version": "0.2.0"}\n')
            temp_ca_dir = os.path.dirname(server.ca_file)
            self.assertTrue(os.path.exists(server.ca_file))
        self.assertEqual(server.proc.returncode, 0)
        self.assertFalse(os.path.exists(temp_ca_dir), "the throwaway CA is removed at exit")

    def test_cert_dir_keeps_the_authority_across_runs(self):
        cert_dir = os.path.join(self._tmp.name, "ca")
        with support.StagingServer(self.feed, cert_dir=cert_dir) as first:
            with open(first.ca_file, "rb") as f:
                ca = f.read()
        with support.StagingServer(self.feed, cert_dir=cert_dir) as second:
            self.assertEqual(second.ca_file, first.ca_file)
            with open(second.ca_file, "rb") as f:
                self.assertEqual(f.read(), ca)
            # A client set up with the CA before this run still trusts it.
            self.assertEqual(fetch(second.base_url + "/latest.json", first.ca_file),
                             b'{"version": "0.2.0"}\n')

    def test_refuses_to_serve_beyond_loopback(self):
        for host in ("0.0.0.0", "192.0.2.1", "::"):
            with self.subTest(host):
                result = subprocess.run([sys.executable, support.STAGING_SERVER, self.feed,
                                         "--host", host, "--port", "0"],
                                        capture_output=True, text=True, timeout=30)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("loopback only", result.stderr)

    def test_missing_directory_is_an_error(self):
        result = subprocess.run([sys.executable, support.STAGING_SERVER,
                                 os.path.join(self._tmp.name, "absent"), "--port", "0"],
                                capture_output=True, text=True, timeout=30)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("is not a directory", result.stderr)


if __name__ == "__main__":
    unittest.main()
