"""tools/qorva-release: the checks it makes before it writes anything (the bundle's version and
build, the publication date, the key's password), publishing all of a release or none of it,
and errors in words."""

import contextlib
import io
import json
import os
import resource
import shutil
import signal
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import support  # noqa: E402

sys.path.insert(0, os.path.join(support.REPO, "tools"))
from qorva_release import cli, keys  # noqa: E402
from qorva_release.common import Refusal  # noqa: E402
from qorva_release.inputs import check_pub_date  # noqa: E402

ARCHIVE = support.ARCHIVE
DATE_VECTORS = os.path.join(support.REPO, "tests", "data", "rfc3339", "date-time.json")


def limit_file_size(limit):
    """A child whose files cannot grow past `limit` bytes: writes beyond it fail (EFBIG), as
    they would on a full disk, instead of the process being killed."""
    def preexec():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return preexec


class BundleVersionTest(support.Workspace):
    """The bundle's marker says what version it was built as; that is the only version it may
    be published as."""

    def test_version_must_be_the_one_the_bundle_was_built_as(self):
        result = self.publish("0.3.0", built_as="0.1.1")
        self.assert_refused(result, "--version 0.3.0 differs from the version the bundle was "
                                    "built as, 0.1.1")
        self.assertIn("qorva-bundle.json", result.stderr)
        self.assertEqual(self.feed_files(), [])

    def test_markers_the_shell_would_not_read_are_refused(self):
        marker = os.path.join(self.bundle, "qorva-bundle.json")
        good = {"identifier": "vn.qorvastudio.studio", "version": "0.2.0", "installer": "app"}
        cases = [
            ("missing", None, "has no qorva-bundle.json"),
            ("not JSON", b"{version: 0.2.0}\n", "is not JSON text"),
            ("not an object", b'["0.2.0"]\n', "is not a JSON object"),
            ("version not a string", json.dumps(dict(good, version=2)).encode(),
             'has no string "version"'),
            ("installer missing", json.dumps({k: v for k, v in good.items()
                                              if k != "installer"}).encode(),
             'has no string "installer"'),
            ("over 4 KiB", json.dumps(dict(good, notes="x" * 4096)).encode(),
             "is larger than 4096 bytes"),
            ("installed as a Debian package", json.dumps(dict(good, installer="deb")).encode(),
             'installed as kind "deb"'),
        ]
        for name, content, text in cases:
            with self.subTest(name):
                if os.path.exists(marker):
                    os.unlink(marker)
                if content is not None:
                    with open(marker, "wb") as f:
                        f.write(content)
                args = support.publish_args(self.bundle, self.key, self.pub, self.out, "0.2.0")
                self.assert_refused(support.run_release(*args), text)
                self.assertEqual(self.feed_files(), [])

    def test_unstripped_programs_are_refused(self):
        source = os.path.join(self.tmp, "main.c")
        with open(source, "w") as f:
            f.write("int main(void) { return 0; }\n")
        program = os.path.join(self.bundle, "qorva-studio")
        subprocess.run(["cc", "-g", "-o", program, source], check=True)
        self.assert_refused(self.publish("0.2.0"), f"{program} is not stripped")
        self.assertEqual(self.feed_files(), [])
        subprocess.run(["strip", program], check=True)
        self.assert_published(self.publish("0.2.0"))


class AllOrNothingTest(support.Workspace):
    """A failure anywhere leaves the output directory as it was, so running the same command
    again publishes the release."""

    def setUp(self):
        super().setUp()
        # Notes far larger than the archive, so latest.json is the file that hits the limit.
        self.notes = os.path.join(self.tmp, "notes.txt")
        with open(self.notes, "w") as f:
            f.write("Release notes line.\n" * 8000)

    def assert_no_errno(self, stderr):
        self.assertNotIn("[Errno", stderr)
        self.assertNotIn("Traceback", stderr)
        self.assertNotIn(".partial", stderr)
        self.assertNotIn(".qorva-release-", stderr)

    def test_disk_full_at_latest_json_leaves_nothing_and_a_retry_publishes(self):
        for previous in (None, "0.1.5"):
            with self.subTest(previous=previous):
                shutil.rmtree(self.out, ignore_errors=True)
                if previous:
                    self.assert_published(self.publish(previous))
                before = self.feed_snapshot()
                failed = self.publish("0.2.0", "--notes-file", self.notes,
                                      preexec_fn=limit_file_size(64 * 1024))
                self.assertEqual(failed.returncode, 1, failed.stderr)
                self.assertIn(f"cannot write {os.path.join(self.out, 'latest.json')}: "
                              "File too large; nothing was published", failed.stderr)
                self.assert_no_errno(failed.stderr)
                self.assertEqual(self.feed_snapshot(), before)
                self.assertEqual(os.path.isdir(self.out), previous is not None)
                retry = self.publish("0.2.0", "--notes-file", self.notes)
                self.assert_published(retry)
                with open(os.path.join(self.out, "latest.json")) as f:
                    self.assertEqual(json.load(f)["version"], "0.2.0")
                expected = {ARCHIVE.format("0.2.0"), ARCHIVE.format("0.2.0") + ".sig",
                            "latest.json"} | set(before)
                self.assertEqual(set(self.feed_files()), expected)

    def test_failure_at_the_last_step_takes_back_the_archive_and_signature(self):
        # latest.json cannot be replaced: a directory (not empty) holds its name.
        os.makedirs(os.path.join(self.out, "latest.json", "in-the-way"))
        failed = self.publish("0.2.0")
        self.assertEqual(failed.returncode, 1, failed.stderr)
        self.assertIn(f"cannot write {os.path.join(self.out, 'latest.json')}: Is a directory",
                      failed.stderr)
        self.assert_no_errno(failed.stderr)
        self.assertEqual(self.feed_files(), ["latest.json"])
        os.rmdir(os.path.join(self.out, "latest.json", "in-the-way"))
        os.rmdir(os.path.join(self.out, "latest.json"))
        self.assert_published(self.publish("0.2.0"))

    def test_errors_name_the_file_and_the_cause_in_words(self):
        not_a_dir = os.path.join(self.tmp, "feed-file")
        with open(not_a_dir, "w") as f:
            f.write("x")
        missing = os.path.join(self.tmp, "missing")
        bad_settings = os.path.join(self.tmp, "settings.json")
        with open(bad_settings, "w") as f:
            f.write("{not json")
        base = ["--bundle", self.bundle, "--version", "0.2.0", "--secret-key", self.key,
                "--base-url", support.BASE]
        cases = [
            ("output is a file", ["--pubkey", self.pub, "--out", not_a_dir],
             f"the output directory {not_a_dir} exists and is not a directory"),
            ("notes file missing", ["--pubkey", self.pub, "--out", self.out,
                                    "--notes-file", missing],
             f"cannot read the notes file {missing}: No such file or directory"),
            ("public key missing", ["--pubkey", missing, "--out", self.out],
             f"cannot read the public key {missing}: No such file or directory"),
            ("secret key missing", ["--pubkey", self.pub, "--out", self.out,
                                    "--secret-key", missing],
             f"cannot read the secret key {missing}: No such file or directory"),
            ("settings not JSON", ["--settings", bad_settings, "--out", self.out],
             f"the settings source {bad_settings} is not JSON"),
        ]
        for name, extra, text in cases:
            with self.subTest(name):
                result = support.run_release(*base, *extra)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(text, result.stderr)
                self.assert_no_errno(result.stderr)
                self.assertEqual(self.feed_files(), [])


class PublicationDateTest(support.Workspace):
    def test_leap_second_only_at_23_59_60_utc(self):
        cases = [
            ("2026-01-01T12:00:60Z", False),
            ("2016-12-31T23:59:60+01:00", False),
            ("2016-12-31T23:58:60Z", False),
            ("2016-12-31T23:59:60Z", True),
            ("2016-12-31T15:59:60-08:00", True),
            ("2017-01-01T06:59:60+07:00", True),
        ]
        for text, valid in cases:
            with self.subTest(text):
                result = self.publish("0.2.0", "--pub-date", text)
                if valid:
                    self.assert_published(result)
                    with open(os.path.join(self.out, "latest.json")) as f:
                        self.assertEqual(json.load(f)["pub_date"], text)
                    shutil.rmtree(self.out)
                else:
                    self.assert_refused(result, "a leap second (:60) is only valid at "
                                                "23:59:60 UTC")
                    self.assertEqual(self.feed_files(), [])

    def test_accepts_exactly_what_the_shells_date_reader_accepts(self):
        # The vectors the shell's RFC 3339 reader is tested against.
        with open(DATE_VECTORS) as f:
            groups = json.load(f)
        checked = 0
        for group in groups:
            for case in group["tests"]:
                if not isinstance(case["data"], str):
                    continue
                with self.subTest(case["description"], text=case["data"]):
                    try:
                        check_pub_date(case["data"])
                        accepted = True
                    except Refusal:
                        accepted = False
                    self.assertEqual(accepted, case["valid"])
                    checked += 1
        self.assertGreater(checked, 0, "the vector file holds no date-time strings")


class PasswordBeforePackingTest(support.Workspace):
    def setUp(self):
        super().setUp()
        self.pub, self.key = support.make_key(self.tmp, "locked", password="correct horse")

    def test_no_password_option_and_no_terminal_is_refused_before_packing(self):
        args = support.publish_args(self.bundle, self.key, self.pub, self.out, "0.2.0")
        result = subprocess.run([sys.executable, support.RELEASE_TOOL, *args],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=120)
        self.assert_refused(result, "is password-protected and there is no terminal to ask "
                                    "on; pass --password-env VAR or --password-stdin")
        self.assertNotIn("packing", result.stderr)
        self.assertEqual(self.feed_files(), [])

    def test_one_key_derivation_and_minisign_derives_none(self):
        # minisign on PATH is a wrapper that records the key kind each signing run was given.
        wrapper_dir = os.path.join(self.tmp, "bin")
        os.mkdir(wrapper_dir)
        log = os.path.join(self.tmp, "minisign.log")
        wrapper = os.path.join(wrapper_dir, "minisign")
        with open(wrapper, "w") as f:
            f.write(f"""#!{sys.executable}
import base64, os, sys
args = sys.argv[1:]
if "-S" in args:
    at = args.index("-s") + 1
    text = open(args[at], "rb").read()
    kind = "encrypted" if base64.b64decode(text.split(b"\\n")[1])[2:4] != b"\\0\\0" else "opened"
    with open({log!r}, "a") as log:
        log.write(kind + "\\n")
    # The key may have come on a pipe, now drained: hand minisign the same bytes on a new one.
    read_end, write_end = os.pipe()
    os.write(write_end, text)
    os.close(write_end)
    os.set_inheritable(read_end, True)
    args[at] = f"/dev/fd/{{read_end}}"
os.execv({shutil.which('minisign')!r}, ["minisign"] + args)
""")
        os.chmod(wrapper, stat.S_IRWXU)
        derivations = []
        real_derive = keys.derive_scrypt

        def counting_derive(*args):
            derivations.append(args[1:])
            return real_derive(*args)

        support.write_marker(self.bundle, "0.2.0")
        saved_path = os.environ["PATH"]
        os.environ["PATH"] = wrapper_dir + os.pathsep + saved_path
        os.environ["QORVA_TEST_PASSWORD"] = "correct horse"
        keys.derive_scrypt = counting_derive
        try:
            with contextlib.redirect_stdout(io.StringIO()):
                status = cli.main(support.publish_args(
                    self.bundle, self.key, self.pub, self.out, "0.2.0", "--password-env",
                    "QORVA_TEST_PASSWORD", "--quiet"))
        finally:
            keys.derive_scrypt = real_derive
            os.environ["PATH"] = saved_path
            del os.environ["QORVA_TEST_PASSWORD"]
        self.assertEqual(status, 0)
        self.assertEqual(len(derivations), 1)
        with open(log) as f:
            self.assertEqual(f.read().split(), ["opened"])
        archive = os.path.join(self.out, ARCHIVE.format("0.2.0"))
        verified = subprocess.run(["minisign", "-V", "-H", "-p", self.pub, "-m", archive,
                                   "-x", archive + ".sig"], capture_output=True, text=True)
        self.assertEqual(verified.returncode, 0, verified.stderr)


if __name__ == "__main__":
    unittest.main()
