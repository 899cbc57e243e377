"""docs/publishing.md against the tools it describes: every option its commands pass exists,
every install it shows makes a bundle the release tool accepts, and the local staging run can
be followed as written (its own build tree, its key, the authority kept across runs, and a way
to see which version runs); its key, settings and release commands run as written."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import support  # noqa: E402

PUBLISHING = os.path.join(support.REPO, "docs", "publishing.md")


def commands(markdown):
    """Shell commands of the fenced code blocks, continuation lines joined."""
    found = []
    for block in re.findall(r"^\s*```sh\n(.*?)^\s*```", markdown, re.MULTILINE | re.DOTALL):
        text = re.sub(r"\\\n\s*", " ", block)
        found += [line.strip() for line in text.splitlines()
                  if line.strip() and not line.strip().startswith("#")]
    return found


def section(markdown, title):
    start = markdown.index(f"## {title}")
    end = markdown.find("\n## ", start + 1)
    return markdown[start:end if end != -1 else len(markdown)]


def help_text(tool):
    return subprocess.run([sys.executable, os.path.join(support.REPO, "tools", tool), "--help"],
                          capture_output=True, text=True, check=True, timeout=60).stdout


class PublishingDocsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(PUBLISHING) as f:
            cls.text = f.read()
        cls.commands = commands(cls.text)

    def test_tool_options_exist(self):
        for tool in ("qorva-release", "qorva-staging-server", "qorva-staging-settings"):
            known = set(re.findall(r"--[a-z][a-z0-9-]*", help_text(tool)))
            uses = [c for c in self.commands if f"tools/{tool}" in c]
            self.assertTrue(uses, f"no {tool} command in the docs")
            for command in uses:
                for option in re.findall(r"(?<=\s)--[a-z][a-z0-9-]*", command):
                    with self.subTest(tool=tool, option=option):
                        self.assertIn(option, known, command)

    def test_every_install_strips_the_programs(self):
        installs = [c for c in self.commands if c.startswith("cmake --install")]
        self.assertTrue(installs)
        for command in installs:
            with self.subTest(command):
                self.assertIn("--strip", command.split())

    def test_local_staging_run_can_be_followed(self):
        staging = section(self.text, "5. Try an update locally first")
        steps = commands(staging)
        configure = [c for c in steps if c.startswith("cmake -S . -B ")]
        self.assertEqual(len(configure), 1, steps)
        self.assertRegex(configure[0], r"-DQORVA_SETTINGS_FILE=\S*settings/staging\.json")
        release = [c for c in steps if c.startswith("tools/qorva-release")]
        self.assertEqual(len(release), 1, steps)
        self.assertIn("--settings settings/staging.json", release[0])  # the staging key
        server = [c for c in steps if c.startswith("tools/qorva-staging-server")]
        self.assertEqual(len(server), 1, steps)
        self.assertIn("--cert-dir", server[0])
        self.assertIn("qorva-bundle.json", staging)  # which version runs
        self.assertIn("QorvaStudio/<version>", staging)


BUILD = os.environ.get("QORVA_BUILD_DIR", "")


@unittest.skipUnless(BUILD, "needs QORVA_BUILD_DIR, set by CTest: the bundle comes from its build")
class StagingKeyExampleTest(unittest.TestCase):
    """The staging run's key, settings and release commands, run as written from a directory
    laid out like the repository. The two builds it describes are stood in for by the build
    tree's own bundle, installed the way the run installs B, whose marker names the version
    settings/staging.json names, as a build from it would."""

    def test_the_staging_key_release_command_runs_as_written(self):
        with open(PUBLISHING) as f:
            steps = commands(section(f.read(), "5. Try an update locally first"))
        with tempfile.TemporaryDirectory() as scratch:
            os.symlink(os.path.join(support.REPO, "tools"), os.path.join(scratch, "tools"))
            os.mkdir(os.path.join(scratch, "settings"))
            shutil.copy(os.path.join(support.REPO, "settings", "qorva-studio.json"),
                        os.path.join(scratch, "settings"))
            env = dict(os.environ, PWD=scratch)
            ran = []
            for command in steps:
                if command.startswith(("minisign -G", "tools/qorva-staging-settings",
                                       "tools/qorva-release")):
                    result = subprocess.run(["sh", "-c", command], cwd=scratch, env=env,
                                            capture_output=True, text=True, timeout=300)
                    self.assertEqual(result.returncode, 0, f"{command}\n{result.stderr}")
                    ran.append(command.split()[0])
                elif command.startswith("cmake --install build/staging ") and "staging-b" in command:
                    self.install_b(scratch)
                    ran.append("install B")
            self.assertEqual(ran, ["minisign", "tools/qorva-staging-settings",
                                   "tools/qorva-staging-settings", "install B",
                                   "tools/qorva-release"])
            with open(os.path.join(scratch, "feed", "latest.json")) as f:
                manifest = json.load(f)
            self.assertEqual(manifest["version"], "0.2.0")
            url = manifest["platforms"]["linux-x86_64"]["url"]
            self.assertTrue(url.startswith("https://127.0.0.1:8443/"), url)
            archive = os.path.join(scratch, "feed", url.rsplit("/", 1)[1])
            verified = subprocess.run(["minisign", "-V", "-H", "-p", os.path.join(scratch, "test.pub"),
                                       "-m", archive, "-x", archive + ".sig"],
                                      capture_output=True, text=True, timeout=60)
            self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
            self.assertIn("version:0.2.0", verified.stdout)

    def install_b(self, scratch):
        prefix = os.path.join(scratch, "build", "staging-b")
        subprocess.run(["cmake", "--install", BUILD, "--component", "bundle", "--strip",
                        "--prefix", prefix], check=True, stdout=subprocess.DEVNULL, timeout=300)
        with open(os.path.join(scratch, "settings", "staging.json")) as f:
            settings = json.load(f)
        marker = os.path.join(prefix, "lib", "qorva-studio", "qorva-bundle.json")
        with open(marker, "w") as f:
            json.dump({"identifier": settings["identifier"], "version": settings["version"],
                       "installer": "app"}, f)


if __name__ == "__main__":
    unittest.main()
