"""docs/publishing.md against the tools it describes: every option its commands pass exists,
every install it shows makes a bundle the release tool accepts, and the local staging run can
be followed as written (its own build tree, its key, the authority kept across runs, and a way
to see which version runs)."""

import os
import re
import subprocess
import sys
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
        for tool in ("qorva-release", "qorva-staging-server"):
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


if __name__ == "__main__":
    unittest.main()
