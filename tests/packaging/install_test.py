"""cmake --install on the real build tree: the bundle holds exactly the programs, the desktop
integration passes the freedesktop validators. The build directory comes in QORVA_BUILD_DIR;
the packages made from it are tested in package_test.py."""

import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import support  # noqa: E402

BUILD = os.environ.get("QORVA_BUILD_DIR", "")
SETTINGS = os.environ.get("QORVA_SETTINGS_FILE",
                          os.path.join(support.REPO, "settings", "qorva-studio.json"))
APP_ID = "vn.qorvastudio.studio"
BUNDLE = "lib/qorva-studio"
# The shell, the helper the privileged replacement runs, and the update process the shell starts
# from its own directory when the update runs.
PROGRAMS = {"qorva-studio", "qorva-studio-swap", "qorva-studio-update"}
MARKER = "qorva-bundle.json"
BUNDLE_FILES = PROGRAMS | {MARKER}
HICOLOR = (16, 24, 32, 48, 64, 128, 256, 512)
DOCS = {"share/doc/qorva-studio/changelog.gz", "share/doc/qorva-studio/copyright",
        "share/man/man1/qorva-studio.1.gz"}


def settings_version():
    with open(SETTINGS) as f:
        return json.load(f)["version"]


def marker_text(installer):
    return (f'{{"identifier": "{APP_ID}", "version": "{settings_version()}", '
            f'"installer": "{installer}"}}\n')


def files_below(root):
    found = set()
    for base, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(base, name), root))
    return found


def install(prefix, *extra):
    subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix, *extra], check=True,
                   stdout=subprocess.DEVNULL, timeout=300)


def has_runpath(path):
    out = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True)
    return bool(re.search(r"\((RPATH|RUNPATH)\)", out.stdout))


@unittest.skipUnless(BUILD, "needs QORVA_BUILD_DIR, set by CTest")
class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory()
        cls.prefix = os.path.join(cls._tmp.name, "prefix")
        cls.started = time.time()
        install(cls.prefix)

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def test_installed_tree_is_the_bundle_plus_desktop_integration(self):
        expected = {f"{BUNDLE}/{p}" for p in BUNDLE_FILES} | {
            "bin/qorva-studio",
            f"share/applications/{APP_ID}.desktop",
            f"share/metainfo/{APP_ID}.metainfo.xml",
            f"share/icons/hicolor/scalable/apps/{APP_ID}.svg",
        } | DOCS | {f"share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in HICOLOR}
        self.assertEqual(files_below(self.prefix), expected)
        for program in PROGRAMS:
            path = os.path.join(self.prefix, BUNDLE, program)
            self.assertTrue(os.access(path, os.X_OK), program)
        for name in PROGRAMS:
            path = os.path.join(self.prefix, BUNDLE, name)
            self.assertFalse(has_runpath(path), f"{name} must not name a library path")

    def test_command_link_is_relative_into_the_bundle(self):
        link = os.path.join(self.prefix, "bin", "qorva-studio")
        self.assertEqual(os.readlink(link), f"../{BUNDLE}/qorva-studio")
        self.assertEqual(os.path.realpath(link),
                         os.path.realpath(os.path.join(self.prefix, BUNDLE, "qorva-studio")))

    def test_bundle_component_alone(self):
        with tempfile.TemporaryDirectory() as prefix:
            install(prefix, "--component", "bundle")
            self.assertEqual(files_below(prefix), {f"{BUNDLE}/{p}" for p in BUNDLE_FILES})
            # The marker says what the directory is: the update task acts on nothing else.
            with open(os.path.join(prefix, BUNDLE, MARKER), encoding="utf-8") as f:
                self.assertEqual(f.read(), marker_text("app"))
            self.assertEqual(os.stat(os.path.join(prefix, BUNDLE, MARKER)).st_mode & 0o777, 0o644)

    def test_polkit_action_only_for_a_system_wide_prefix(self):
        # This class's prefix is a temporary directory: no action, in it or where polkit reads.
        system_action = f"/usr/share/polkit-1/actions/{support.POLKIT_ACTION}.policy"
        self.assertFalse(any("polkit" in f for f in files_below(self.prefix)))
        self.assertFalse(os.path.exists(system_action) and
                         os.path.getmtime(system_action) >= self.started, system_action)
        # Staged for /opt (a packager's DESTDIR): the action names the helper's final path.
        with tempfile.TemporaryDirectory() as destdir:
            subprocess.run(["cmake", "--install", BUILD, "--prefix", "/opt/qorva studio & co"],
                           check=True, stdout=subprocess.DEVNULL, timeout=300,
                           env=dict(os.environ, DESTDIR=destdir))
            helper = f"/opt/qorva studio & co/{BUNDLE}/qorva-studio-swap"
            self.assertTrue(os.access(destdir + helper, os.X_OK))
            action = os.path.join(destdir, "usr/share/polkit-1/actions", f"{support.POLKIT_ACTION}.policy")
            support.check_polkit_action(self, action, helper)

    def test_desktop_entry_passes_desktop_file_validate(self):
        path = os.path.join(self.prefix, "share", "applications", f"{APP_ID}.desktop")
        result = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        with open(path) as f:
            entry = dict(l.strip().split("=", 1) for l in f if "=" in l)
        self.assertEqual(entry["Exec"], "qorva-studio")  # the link in bin/
        self.assertEqual(entry["Icon"], APP_ID)
        self.assertEqual(entry["Name"], "QORVA Studio")

    def test_metainfo_passes_appstream_validation(self):
        path = os.path.join(self.prefix, "share", "metainfo", f"{APP_ID}.metainfo.xml")
        result = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", path],
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(path) as f:
            text = f.read()
        self.assertIn(f"<id>{APP_ID}</id>", text)
        self.assertIn(f'<launchable type="desktop-id">{APP_ID}.desktop</launchable>', text)
        self.assertRegex(text, rf'<release version="{re.escape(settings_version())}" '
                               r'date="\d{4}-\d{2}-\d{2}"/>')


if __name__ == "__main__":
    unittest.main()
