"""cmake --install and cpack on the real build tree: the bundle holds exactly the programs,
the desktop integration passes the freedesktop validators, and the packages carry the tree
and proper metadata. The build directory comes in QORVA_BUILD_DIR."""

import json
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import support  # noqa: E402

BUILD = os.environ.get("QORVA_BUILD_DIR", "")
SETTINGS = os.environ.get("QORVA_SETTINGS_FILE",
                          os.path.join(support.REPO, "settings", "qorva-studio.json"))
APP_ID = "vn.qorvastudio.studio"
BUNDLE = "lib/qorva-studio"
PROGRAMS = {"qorva-studio", "qorva-studio-swap"}
# Loaded by the shell from its own directory when the update runs.
MODULES = {"qorva-studio-update.so"}
HICOLOR = (16, 24, 32, 48, 64, 128, 256, 512)


def settings_version():
    with open(SETTINGS) as f:
        return json.load(f)["version"]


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
        install(cls.prefix)

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def test_installed_tree_is_the_bundle_plus_desktop_integration(self):
        expected = {f"{BUNDLE}/{p}" for p in PROGRAMS | MODULES} | {
            "bin/qorva-studio",
            f"share/applications/{APP_ID}.desktop",
            f"share/metainfo/{APP_ID}.metainfo.xml",
            f"share/icons/hicolor/scalable/apps/{APP_ID}.svg",
        } | {f"share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in HICOLOR}
        self.assertEqual(files_below(self.prefix), expected)
        for program in PROGRAMS:
            path = os.path.join(self.prefix, BUNDLE, program)
            self.assertTrue(os.access(path, os.X_OK), program)
        for name in PROGRAMS | MODULES:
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
            self.assertEqual(files_below(prefix), {f"{BUNDLE}/{p}" for p in PROGRAMS | MODULES})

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


@unittest.skipUnless(BUILD, "needs QORVA_BUILD_DIR, set by CTest")
class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory()
        cls.out = cls._tmp.name
        subprocess.run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                        "-G", "TGZ;DEB", "-B", cls.out], check=True, stdout=subprocess.DEVNULL,
                       timeout=600)
        cls.version = settings_version()

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def deb(self):
        return os.path.join(self.out, f"qorva-studio_{self.version}_amd64.deb")

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", self.deb(), name], capture_output=True,
                              text=True, check=True).stdout.strip()

    def test_deb_metadata(self):
        self.assertEqual(self.field("Package"), "qorva-studio")
        self.assertEqual(self.field("Version"), self.version)
        self.assertEqual(self.field("Architecture"), "amd64")
        self.assertRegex(self.field("Maintainer"), r"^.+ <[^@ ]+@[^@ ]+>$")
        self.assertTrue(self.field("Description").startswith("QORVA Studio desktop shell"))
        depends = {d.split("(")[0].strip() for d in self.field("Depends").split(",")}
        for package in ("libgtk-4-1", "libwebkitgtk-6.0-4", "libcurl4", "libsodium23",
                        "libarchive13", "libbrotli1", "libicu72", "libpcre2-8-0"):
            self.assertIn(package, depends)
        self.assertNotIn("pkexec", depends)  # only needed for a bundle the user cannot write
        self.assertIn("pkexec", self.field("Recommends"))

    def test_deb_installs_the_tree_under_usr(self):
        listing = subprocess.run(["dpkg-deb", "-c", self.deb()], capture_output=True,
                                 text=True, check=True).stdout
        for program in PROGRAMS:
            self.assertRegex(listing, rf"-rwxr-xr-x .* \./usr/{BUNDLE}/{program}\n")
        self.assertIn(f"./usr/bin/qorva-studio -> ../{BUNDLE}/qorva-studio", listing)
        self.assertIn(f"./usr/share/applications/{APP_ID}.desktop", listing)
        self.assertIn(f"./usr/share/metainfo/{APP_ID}.metainfo.xml", listing)

    def test_tgz_holds_the_tree_under_one_folder(self):
        name = f"qorva-studio-{self.version}-linux-x86_64"
        with tarfile.open(os.path.join(self.out, f"{name}.tar.gz")) as tar:
            names = tar.getnames()
            self.assertEqual({n.split("/")[0] for n in names}, {name})
            for program in PROGRAMS:
                member = tar.getmember(f"{name}/{BUNDLE}/{program}")
                self.assertTrue(member.isreg() and member.mode & 0o111)
            self.assertTrue(tar.getmember(f"{name}/bin/qorva-studio").issym())


if __name__ == "__main__":
    unittest.main()
