"""tools/qorva-release: its output as the minisign tool and a client of the staging server see
it, its refusals, password handling and progress output."""

import base64
import json
import os
import pty
import re
import select
import shutil
import ssl
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import support  # noqa: E402

ARCHIVE = support.ARCHIVE
BASE = support.BASE
publish_args = support.publish_args
Workspace = support.Workspace


class ReleaseOutputTest(Workspace):
    def setUp(self):
        super().setUp()
        self.assert_published(self.publish("0.2.0", "--notes", "Faster start.\nNew panel.",
                                           "--pub-date", "2026-12-20T21:30:00+07:00"))
        self.archive = os.path.join(self.out, ARCHIVE.format("0.2.0"))

    def test_minisign_verifies_prehashed_signature_with_signed_version(self):
        result = subprocess.run(["minisign", "-V", "-H", "-p", self.pub, "-m", self.archive,
                                 "-x", self.archive + ".sig"], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Trusted comment: version:0.2.0\n", result.stdout)
        with open(self.archive + ".sig") as f:
            lines = f.read().split("\n")
        self.assertEqual(base64.b64decode(lines[1])[:2], b"ED")  # prehashed
        self.assertEqual(lines[2], "trusted comment: version:0.2.0")
        # A changed archive no longer verifies: the signature covers these exact bytes.
        with open(self.archive, "r+b") as f:
            f.seek(40)
            byte = f.read(1)
            f.seek(40)
            f.write(bytes([byte[0] ^ 1]))
        tampered = subprocess.run(["minisign", "-V", "-H", "-p", self.pub, "-m", self.archive,
                                   "-x", self.archive + ".sig"], capture_output=True)
        self.assertNotEqual(tampered.returncode, 0)

    def test_archive_holds_the_bundle_under_one_top_folder(self):
        with open(self.archive, "rb") as f:
            self.assertEqual(f.read(2), b"\x1f\x8b")
        with tarfile.open(self.archive, "r:gz") as tar:
            members = {m.name: m for m in tar.getmembers()}
            self.assertEqual({n.split("/")[0] for n in members}, {"qorva-studio"})
            inside = {n.split("/", 1)[1]: m for n, m in members.items() if "/" in n}
            expected = set()
            for root, dirs, files in os.walk(self.bundle):
                for name in dirs + files:
                    expected.add(os.path.relpath(os.path.join(root, name), self.bundle))
            self.assertEqual(set(inside), expected)
            self.assertTrue(inside["qorva-studio"].isreg())
            self.assertEqual(inside["qorva-studio"].mode, 0o755)
            self.assertEqual(inside["qorva-studio-swap"].mode, 0o755)
            data = inside["resources/deep/data.bin"]
            self.assertEqual((data.mode, data.mtime), (0o640, 1700000000))
            with open(os.path.join(self.bundle, "resources/deep/data.bin"), "rb") as f:
                self.assertEqual(tar.extractfile(data).read(), f.read())
            link = inside["resources/current"]
            self.assertTrue(link.issym())
            self.assertEqual(link.linkname, "deep/data.bin")
            self.assertTrue(inside["resources/deep"].isdir())

    def test_manifest_names_both_platform_keys_with_url_and_signature(self):
        with open(os.path.join(self.out, "latest.json")) as f:
            manifest = json.load(f)
        self.assertEqual(manifest["version"], "0.2.0")
        self.assertEqual(manifest["notes"], "Faster start.\nNew panel.")
        self.assertEqual(manifest["pub_date"], "2026-12-20T21:30:00+07:00")
        self.assertEqual(set(manifest["platforms"]), {"linux-x86_64-app", "linux-x86_64"})
        with open(self.archive + ".sig", "rb") as f:
            sig = f.read()
        for entry in manifest["platforms"].values():
            self.assertEqual(entry["url"], f"{BASE}/{ARCHIVE.format('0.2.0')}")
            self.assertEqual(base64.b64decode(entry["signature"], validate=True), sig)
        self.assertEqual(self.feed_files(), sorted(
            [ARCHIVE.format("0.2.0"), ARCHIVE.format("0.2.0") + ".sig", "latest.json"]))

    def test_default_pub_date_is_rfc3339_utc(self):
        self.assert_published(self.publish("0.3.0"))
        with open(os.path.join(self.out, "latest.json")) as f:
            self.assertRegex(json.load(f)["pub_date"],
                             r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$")

    def test_staging_server_serves_the_release_over_its_own_tls(self):
        with support.StagingServer(self.out) as server:
            trusted = ssl.create_default_context(cafile=server.ca_file)
            for name in ("latest.json", ARCHIVE.format("0.2.0"), ARCHIVE.format("0.2.0") + ".sig"):
                with urllib.request.urlopen(f"{server.base_url}/{name}", context=trusted,
                                            timeout=10) as reply:
                    with open(os.path.join(self.out, name), "rb") as f:
                        self.assertEqual(reply.read(), f.read(), name)
                    self.assertEqual(reply.headers["Cache-Control"], "no-store")
            with self.assertRaises(urllib.error.HTTPError) as listing:
                urllib.request.urlopen(server.base_url + "/", context=trusted, timeout=10)
            self.assertEqual(listing.exception.code, 404)
            # Without the throwaway authority the certificate is not trusted.
            untrusted = ssl.create_default_context()
            with self.assertRaises(urllib.error.URLError) as failure:
                urllib.request.urlopen(server.base_url + "/latest.json", context=untrusted,
                                       timeout=10)
            self.assertIsInstance(failure.exception.reason, ssl.SSLCertVerificationError)
        self.assertIn("GET /latest.json 200", server.log)


class RefusalTest(Workspace):
    def test_version_must_be_semver(self):
        for version in ("v0.2.0", "0.2", "0.2.0.1", "01.2.0", "1.02.0", "1.0.0-01", "1.0.0-",
                        "1.0.0+", "1.0.0-a..b", "1.0.0+b..c", " 1.0.0", "1.0.0\n", "",
                        "\u0661.0.0", "1.0.0-\u00e9"):
            with self.subTest(version=version):
                self.assert_refused(self.publish(version), "is not a Semantic Versioning 2.0.0")
                self.assertEqual(self.feed_files(), [])
        self.assertIn('drop the leading "v"', self.publish("v0.2.0").stderr)

    def test_strict_semver_forms_are_accepted(self):
        for version in ("0.0.0", "1.0.0-alpha.1+build.5",
                        "1.0.0-alpha-a.b-c-somethinglong+build.1-aef.1-its-okay",
                        "10.20.30-0.rc--1"):
            with self.subTest(version=version):
                self.assert_published(self.publish(version))
                with open(os.path.join(self.out, "latest.json")) as f:
                    self.assertEqual(json.load(f)["version"], version)

    def test_secret_key_must_match_public_key(self):
        other_pub, other_key = support.make_key(self.tmp, "other")
        locked_pub, locked_key = support.make_key(self.tmp, "locked", password="hunter2")
        env = dict(os.environ, RELEASE_PW="hunter2")
        settings = os.path.join(self.tmp, "settings.json")
        with open(settings, "w") as f:
            json.dump({"plugins": {"updater": {"pubkey": support.pubkey_base64(locked_pub)}}}, f)
        # Each refusal names the secret key's file and where the public key came from.
        cases = [
            ("unencrypted key, other public key", ["--pubkey", other_pub], self.key, None,
             f"the public key in {other_pub} (--pubkey)"),
            ("other secret key, settings value",
             ["--pubkey-base64", support.pubkey_base64(self.pub)], other_key, None,
             "the public key given with --pubkey-base64"),
            ("encrypted key, password from env", ["--pubkey", self.pub, "--password-env",
                                                  "RELEASE_PW"], locked_key, env,
             f"the public key in {self.pub} (--pubkey)"),
            ("a staging key against the settings source's", ["--settings", settings], other_key, None,
             f"the public key from the settings source {settings} (plugins.updater.pubkey)"),
        ]
        for name, key_args, key, case_env, origin in cases:
            with self.subTest(name):
                args = ["--bundle", self.bundle, "--version", "0.2.0", "--secret-key", key,
                        "--base-url", BASE, "--out", self.out, *key_args]
                result = support.run_release(*args, env=case_env)
                self.assert_refused(result, f"the secret key {key} (--secret-key) (key id ")
                self.assertRegex(result.stderr, rf"\) does not match {re.escape(origin)} "
                                                r"\(key id [0-9A-F]{16}\)\n\Z")
                self.assertEqual(self.feed_files(), [])
        # The matching pairs pass, from each kind of public-key source.
        for version, key_args, key, case_env in (
                ("0.2.0", ["--pubkey-base64", support.pubkey_base64(other_pub)], other_key, None),
                ("0.3.0", ["--settings", settings, "--password-env", "RELEASE_PW"], locked_key,
                 env)):
            args = ["--bundle", self.bundle, "--version", version, "--secret-key", key,
                    "--base-url", BASE, "--out", self.out, *key_args]
            support.write_marker(self.bundle, version)
            self.assert_published(support.run_release(*args, env=case_env))

    def test_version_already_in_output_directory(self):
        self.assert_published(self.publish("0.2.0"))
        before = self.feed_snapshot()
        self.assert_refused(self.publish("0.2.0"), "already holds version 0.2.0")
        self.assertEqual(self.feed_snapshot(), before)
        # A newer version is added beside it and takes over latest.json.
        self.assert_published(self.publish("0.3.0"))
        self.assertIn(ARCHIVE.format("0.2.0"), self.feed_files())
        with open(os.path.join(self.out, "latest.json")) as f:
            self.assertEqual(json.load(f)["version"], "0.3.0")
        # An older version than the one latest.json names is published, with a warning.
        older = self.publish("0.2.5")
        self.assert_published(older)
        self.assertIn("latest.json names 0.3.0, which is newer than 0.2.5", older.stderr)
        self.assertNotIn("newer than", self.publish("0.4.0-rc.1").stderr)
        # latest.json alone is enough to count as holding that version.
        for name in (ARCHIVE.format("0.4.0-rc.1"), ARCHIVE.format("0.4.0-rc.1") + ".sig"):
            os.unlink(os.path.join(self.out, name))
        self.assert_refused(self.publish("0.4.0-rc.1"),
                            "already holds version 0.4.0-rc.1 (latest.json)")

    def test_bundles_the_updater_would_not_accept(self):
        def escaping_link(b):
            os.symlink("../../etc/passwd", os.path.join(b, "resources", "escape"))

        def absolute_link(b):
            os.symlink("/usr/lib", os.path.join(b, "resources", "abs"))

        def climb_after_name(b):  # stays inside, but the updater's link rule refuses it
            os.symlink("deep/../../qorva-studio", os.path.join(b, "resources", "winding"))

        def control_character(b):
            with open(os.path.join(b, "resources", "line\nbreak"), "w") as f:
                f.write("x")

        def not_utf8(b):
            with open(os.path.join(os.fsencode(b), b"resources", b"caf\xe9"), "w") as f:
                f.write("x")

        def fifo(b):
            os.mkfifo(os.path.join(b, "resources", "pipe"))

        def no_executable(b):
            os.chmod(os.path.join(b, "qorva-studio"), 0o644)

        for change, text in ((escaping_link, "points outside it"),
                             (absolute_link, "points outside it"),
                             (climb_after_name, "climbs after a name"),
                             (control_character, "holds a control character"),
                             (not_utf8, "is not UTF-8"),
                             (fifo, "not a file, directory or link"),
                             (no_executable, "holds no qorva-studio executable")):
            with self.subTest(change.__name__), tempfile.TemporaryDirectory() as tmp:
                bundle = support.make_bundle(tmp)
                change(bundle)
                out = os.path.join(tmp, "feed")
                result = support.run_release(*publish_args(bundle, self.key, self.pub, out,
                                                           "0.2.0"))
                self.assert_refused(result, text)
                self.assertEqual(os.listdir(out) if os.path.isdir(out) else [], [])

    def test_output_inside_bundle_and_bad_inputs(self):
        inside = os.path.join(self.bundle, "feed")
        self.assert_refused(support.run_release(*publish_args(
            self.bundle, self.key, self.pub, inside, "0.2.0")), "must not be inside the bundle")
        self.assertFalse(os.path.exists(inside), "a refused run leaves the bundle as it was")
        self.assert_refused(self.publish("0.2.0", "--arch", "../x86_64"),
                            "must be lower-case letters")
        self.assert_refused(self.publish("0.2.0", "--pub-date", "2026-13-01T00:00:00Z"),
                            "not an RFC 3339 date-time")
        result = support.run_release("--bundle", self.bundle, "--version", "0.2.0",
                                     "--secret-key", self.key, "--pubkey", self.pub,
                                     "--base-url", "ftp://example.org/", "--out", self.out)
        self.assert_refused(result, "not an absolute https address")
        self.assertEqual(self.feed_files(), [])

    def test_base_url_is_https_unless_a_local_staging_feed_is_asked_for(self):
        not_https = "is not https: the shell installs updates over https only"
        not_local = "--http-staging-feed is for a feed on this machine"
        cases = [  # (address, extra options, refusal or None)
            ("http://qorvastudio.vn/downloads/studio", (), not_https),
            ("http://127.0.0.1:8443", (), not_https),
            ("http://qorvastudio.vn/downloads/studio", ("--http-staging-feed",), not_local),
            ("http://10.0.0.2:8080", ("--http-staging-feed",), not_local),
            ("http://127.0.0.1.example.org", ("--http-staging-feed",), not_local),
            ("http://127.0.0.1:8443", ("--http-staging-feed",), None),
            ("http://[::1]:8443/feed", ("--http-staging-feed",), None),
            ("http://localhost:8443", ("--http-staging-feed",), None),
        ]
        for url, extra, refusal in cases:
            with self.subTest(url=url, extra=extra):
                shutil.rmtree(self.out, ignore_errors=True)
                result = support.run_release("--bundle", self.bundle, "--version", "0.2.0",
                                             "--secret-key", self.key, "--pubkey", self.pub,
                                             "--base-url", url, "--out", self.out, "--quiet",
                                             *extra)
                if refusal:
                    self.assert_refused(result, refusal)
                    self.assertEqual(self.feed_files(), [])
                else:
                    self.assert_published(result)
                    with open(os.path.join(self.out, "latest.json")) as f:
                        entry = json.load(f)["platforms"]["linux-x86_64"]
                    self.assertEqual(entry["url"], f"{url}/{ARCHIVE.format('0.2.0')}")


class PasswordTest(Workspace):
    def setUp(self):
        super().setUp()
        self.pub, self.key = support.make_key(self.tmp, "locked", password="correct horse")

    def test_password_from_env_and_stdin(self):
        env = dict(os.environ, QORVA_KEY_PASSWORD="correct horse")
        self.assert_published(self.publish("0.2.0", "--password-env", "QORVA_KEY_PASSWORD",
                                           env=env))
        self.assert_published(self.publish("0.3.0", "--password-stdin",
                                           stdin="correct horse\n"))
        for version in ("0.2.0", "0.3.0"):
            archive = os.path.join(self.out, ARCHIVE.format(version))
            result = subprocess.run(["minisign", "-V", "-H", "-p", self.pub, "-m", archive,
                                     "-x", archive + ".sig"], capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)

    def test_asks_on_the_terminal_before_packing_without_a_password_option(self):
        master, slave = pty.openpty()
        proc = subprocess.Popen([sys.executable, support.RELEASE_TOOL,
                                 *publish_args(self.bundle, self.key, self.pub, self.out,
                                               "0.2.0", "--quiet")],
                                stdin=slave, stdout=slave, stderr=slave)
        os.close(slave)
        seen, deadline = b"", time.monotonic() + 60
        while b"Password" not in seen and time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 1.0)
            if ready:
                seen += os.read(master, 1024)
        self.assertIn(b"Password", seen)
        self.assertEqual(self.feed_files(), [])  # asked before anything was made
        os.write(master, b"correct horse\n")
        while True:  # drain until the tool closes the terminal
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        os.close(master)
        self.assertEqual(proc.wait(timeout=60), 0)
        self.assertNotIn(b"correct horse", seen)  # typed without echo
        self.assertIn(ARCHIVE.format("0.2.0"), self.feed_files())

    def test_wrong_or_missing_password_writes_nothing(self):
        result = self.publish("0.2.0", "--password-stdin", stdin="wrong\n")
        self.assertEqual(result.returncode, 1)
        self.assertIn("Wrong password", result.stderr)
        env = {k: v for k, v in os.environ.items() if k != "UNSET_PASSWORD_VAR"}
        result = self.publish("0.2.0", "--password-env", "UNSET_PASSWORD_VAR", env=env)
        self.assertEqual(result.returncode, 1)
        self.assertIn("UNSET_PASSWORD_VAR is not set", result.stderr)
        self.assertEqual(self.feed_files(), [])


class ProgressTest(Workspace):
    def setUp(self):
        super().setUp()
        with open(os.path.join(self.bundle, "payload.bin"), "wb") as f:
            f.write(os.urandom(8 * 1024 * 1024))

    def test_quarter_lines_when_not_a_terminal(self):
        result = self.publish("0.2.0")
        self.assert_published(result)
        lines = [l for l in result.stderr.splitlines() if l.startswith("packing")]
        self.assertEqual([l.split()[1] for l in lines], ["25%", "50%", "75%", "100%"])
        quiet = self.publish("0.3.0", "--quiet")
        self.assertNotIn("packing", quiet.stderr)

    def test_progress_line_on_a_terminal(self):
        master, slave = pty.openpty()
        proc = subprocess.Popen([sys.executable, support.RELEASE_TOOL,
                                 *publish_args(self.bundle, self.key, self.pub, self.out,
                                               "0.2.0")],
                                stdout=subprocess.DEVNULL, stderr=slave, stdin=subprocess.DEVNULL)
        os.close(slave)
        output = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # EIO once the tool has closed its end
                break
            if not chunk:
                break
            output += chunk
        os.close(master)
        self.assertEqual(proc.wait(timeout=60), 0)
        text = output.decode()
        self.assertIn("\rpacking 100%", text)
        self.assertRegex(text, r"\rpacking +\d+%  [0-9.]+ of 8\.\d MiB")
        self.assertNotIn("packing: 25%", text)


if __name__ == "__main__":
    unittest.main()
