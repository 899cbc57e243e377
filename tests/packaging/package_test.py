"""cpack on the real build tree: the .deb a distribution would accept (lintian, dependencies
from dpkg-shlibdeps, the tree under /usr) and the tarball a user unpacks anywhere (one top
folder with its own entry, stripped programs, a desktop entry that works where it lies). The
build directory comes in QORVA_BUILD_DIR."""

import gzip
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
PROGRAMS = ("qorva-studio", "qorva-studio-swap")
# What only a self-updating copy needs; the .deb leaves it out.
UPDATE_MACHINERY = ("qorva-studio-swap", "qorva-studio-update")
DESKTOP_ENTRY_SCRIPT = "share/qorva-studio/install-desktop-entry"
POLKIT_SCRIPT = "share/qorva-studio/install-polkit-action"
MARKER = "qorva-bundle.json"
MAN_PAGE = "share/man/man1/qorva-studio.1.gz"
METAINFO = f"share/metainfo/{APP_ID}.metainfo.xml"


def settings_version():
    with open(SETTINGS) as f:
        return json.load(f)["version"]


def marker_text(installer):
    return (f'{{"identifier": "{APP_ID}", "version": "{settings_version()}", '
            f'"installer": "{installer}"}}\n')


def build_type():
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("CMAKE_BUILD_TYPE:"):
                return line.split("=", 1)[1].strip()
    return ""


def run(*command, **kwargs):
    return subprocess.run(list(command), capture_output=True, text=True, check=True,
                          timeout=300, **kwargs).stdout


def has_symbol_table(path):
    return bool(re.search(r"\] \.symtab |\] \.debug_", run("readelf", "-S", "--wide", path)))


def desktop_exec_arguments(value):
    """An Exec value read as the desktop entry rules say: the string's backslash escapes
    first, then arguments split at spaces, with double quotes grouping and a backslash before
    a double quote, backquote, dollar sign or backslash inside them standing for that
    character."""
    text = value.replace("\\\\", "\\")
    args, current, quoted, i = [], "", False, 0
    while i < len(text):
        c = text[i]
        if quoted and c == "\\" and i + 1 < len(text) and text[i + 1] in "\"`$\\":
            current += text[i + 1]
            i += 1
        elif c == '"':
            quoted = not quoted
        elif c == " " and not quoted:
            if current:
                args.append(current)
            current = ""
        else:
            current += c
        i += 1
    if quoted:
        raise AssertionError(f"unterminated quote in Exec={value}")
    return args + ([current] if current else [])


def rendered_man_page(test, page):
    rendered = subprocess.run(["man", "--warnings", "-l", "-Tutf8", page], capture_output=True,
                              text=True, timeout=60, env=dict(os.environ, MANWIDTH="80"))
    test.assertEqual((rendered.returncode, rendered.stderr), (0, ""))
    return " ".join(re.sub(".\b", "", rendered.stdout).split())  # no overstrike, one line


def release_archive_name(version):
    sys.path.insert(0, os.path.join(support.REPO, "tools"))
    from qorva_release.cli import archive_file_name
    return archive_file_name(version, "linux", "x86_64")


def needed_libraries(path):
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run("readelf", "-d", path))


def package_of_library(program, soname):
    """The installed Debian package that holds the library the loader picks for `program`."""
    listing = run("ldd", program)
    # "libx.so.1 => /path/libx.so.1 (...)", or the loader itself: "/path/ld-linux.so.2 (...)".
    found = re.search(rf"^\s*{re.escape(soname)} => (\S+)", listing, re.MULTILINE) or \
        re.search(rf"^\s*(/\S*/{re.escape(soname)}) ", listing, re.MULTILINE)
    if not found:
        raise AssertionError(f"the loader finds no {soname} for {program}")
    path = found.group(1)
    # With /usr merged, the package may name the library under either directory.
    twin = path[4:] if path.startswith("/usr/") else "/usr" + path
    for candidate in (path, twin):
        result = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
        if result.returncode == 0:
            return result.stdout.split(":", 1)[0]
    raise AssertionError(f"no installed package holds {path}")


def root_only_base():
    """The build tree when only root may change it and every directory above it, else None."""
    path = os.path.realpath(BUILD)
    while True:
        st = os.lstat(path)
        if st.st_uid != 0 or st.st_mode & 0o022:
            return None
        if path == "/":
            return os.path.realpath(BUILD)
        path = os.path.dirname(path)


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
        cls.deb = os.path.join(cls.out, f"qorva-studio_{cls.version}_amd64.deb")
        cls.top = f"qorva-studio-{cls.version}-linux-x86_64"
        cls.tgz = os.path.join(cls.out, f"{cls.top}.tar.gz")
        cls.deb_tree = os.path.join(cls.out, "deb-tree")
        run("dpkg-deb", "-x", cls.deb, cls.deb_tree)

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name).strip()

    def lintian(self, *options):
        root = ["--allow-root"] if os.geteuid() == 0 else []
        result = subprocess.run(["lintian", *root, *options, self.deb], capture_output=True,
                                text=True, timeout=600)
        return result.stdout.splitlines()

    def test_lintian_reports_no_error_or_warning(self):
        lines = self.lintian()
        self.assertEqual([l for l in lines if re.match(r"[EW]: ", l)], [], "\n".join(lines))

    def test_programs_are_hardened(self):
        hardening = [l for l in self.lintian("--display-info") if "hardening-" in l]
        if build_type() in ("Release", "RelWithDebInfo", "MinSizeRel"):
            self.assertEqual(hardening, [])
        else:
            # _FORTIFY_SOURCE needs optimisation, which this tree's build type has not; every
            # other hardening feature must still be there.
            self.assertEqual([l for l in hardening if "hardening-no-fortify-functions" not in l],
                             [])
        for program in ("qorva-studio",):
            path = os.path.join(self.deb_tree, "usr", BUNDLE, program)
            dynamic = run("readelf", "-d", path)
            self.assertRegex(dynamic, r"\(FLAGS\)\s+BIND_NOW", program)
            self.assertIn("GNU_RELRO", run("readelf", "-l", "--wide", path), program)

    def test_depends_on_every_library_the_programs_link(self):
        depends = {d.split("(")[0].strip() for d in self.field("Depends").split(",")}
        path = os.path.join(self.deb_tree, "usr", BUNDLE, "qorva-studio")
        for soname in needed_libraries(path):
            with self.subTest(library=soname):
                self.assertIn(package_of_library(path, soname), depends)
        # A copy the package manager updates never asks for administrator rights itself.
        self.assertNotIn("pkexec", depends)
        self.assertEqual(self.field("Recommends"), "xdg-utils")

    def test_deb_metadata_and_documents(self):
        self.assertEqual(self.field("Package"), "qorva-studio")
        self.assertEqual(self.field("Version"), self.version)
        self.assertEqual(self.field("Architecture"), "amd64")
        self.assertRegex(self.field("Maintainer"), r"^.+ <[^@ ]+@[^@ ]+>$")
        description = self.field("Description").split("\n")
        self.assertEqual(description[0], "QORVA Studio desktop shell")
        self.assertGreater(len(description), 1)
        for line in description:
            self.assertLessEqual(len(line), 80, line)
        doc = os.path.join(self.deb_tree, "usr", "share", "doc", "qorva-studio")
        with gzip.open(os.path.join(doc, "changelog.gz"), "rt") as f:
            self.assertTrue(f.readline().startswith(f"qorva-studio ({self.version}) "))
        with open(os.path.join(doc, "copyright")) as f:
            self.assertTrue(f.readline().startswith(
                "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"))
        page = rendered_man_page(self, os.path.join(self.deb_tree, "usr", MAN_PAGE))
        self.assertIn("QORVA_STUDIO_URL", page)

    def test_each_package_says_where_its_updates_come_from(self):
        # The .deb's texts name the package repository and promise no self-update; the
        # tarball's, which updates itself, say so.
        with tarfile.open(self.tgz) as tar:
            tgz_page = os.path.join(self.out, "tgz-page.1.gz")
            with open(tgz_page, "wb") as f:
                f.write(tar.extractfile(f"{self.top}/{MAN_PAGE}").read())
            tgz_metainfo = tar.extractfile(f"{self.top}/{METAINFO}").read().decode()
        with open(os.path.join(self.deb_tree, "usr", METAINFO)) as f:
            deb_metainfo = f.read()
        deb_page = rendered_man_page(self, os.path.join(self.deb_tree, "usr", MAN_PAGE))
        tgz_page = rendered_man_page(self, tgz_page)
        for text in (deb_page, deb_metainfo):
            self.assertIn("package repository", text)
            for promise in ("in the background", "release feed", "pkexec", "[update]"):
                self.assertNotIn(promise, text)
        self.assertIn("installed in the background from the publisher's signed release feed", tgz_page)
        self.assertIn("pkexec", tgz_page)
        self.assertIn("installed in the background", tgz_metainfo)
        self.assertNotIn("package repository", tgz_page + tgz_metainfo)
        metainfo = os.path.join(self.out, f"{APP_ID}.metainfo.xml")
        with open(metainfo, "w") as f:
            f.write(deb_metainfo)
        result = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo],
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_deb_installs_the_tree_under_usr(self):
        listing = run("dpkg-deb", "-c", self.deb)
        self.assertRegex(listing, rf"-rwxr-xr-x .* \./usr/{BUNDLE}/qorva-studio\n")
        # The bundle is the program and its marker: nothing that replaces it.
        self.assertEqual(sorted(os.listdir(os.path.join(self.deb_tree, "usr", BUNDLE))),
                         ["qorva-bundle.json", "qorva-studio"])
        self.assertNotIn("polkit", listing)
        self.assertIn(f"./usr/bin/qorva-studio -> ../{BUNDLE}/qorva-studio", listing)
        self.assertIn(f"./usr/share/applications/{APP_ID}.desktop", listing)
        self.assertIn(f"./usr/share/metainfo/{APP_ID}.metainfo.xml", listing)
        self.assertNotIn(DESKTOP_ENTRY_SCRIPT, listing)  # the tarball's own
        # The package manager owns this bundle: its marker says "deb", so it never updates itself.
        with open(os.path.join(self.deb_tree, "usr", BUNDLE, MARKER), encoding="utf-8") as f:
            self.assertEqual(f.read(), marker_text("deb"))

    def test_tgz_holds_the_stripped_tree_under_one_folder_with_its_entry(self):
        with tarfile.open(self.tgz) as tar:
            members = tar.getmembers()
            self.assertEqual({m.name.split("/")[0] for m in members}, {self.top})
            top = tar.getmember(self.top)
            self.assertTrue(top.isdir())
            self.assertEqual((top.mode, top.uid, top.gid), (0o755, 0, 0))
            self.assertTrue(tar.getmember(f"{self.top}/bin/qorva-studio").issym())
            self.assertTrue(tar.getmember(f"{self.top}/{DESKTOP_ENTRY_SCRIPT}").mode & 0o111)
            self.assertTrue(tar.getmember(f"{self.top}/{POLKIT_SCRIPT}").mode & 0o111)
            for part in UPDATE_MACHINERY:
                self.assertTrue(tar.getmember(f"{self.top}/{BUNDLE}/{part}").isfile(), part)
            # The action belongs to the place the tree is unpacked to, not to the tarball.
            self.assertEqual([m.name for m in members if m.name.endswith(".policy")], [])
            marker = tar.extractfile(f"{self.top}/{BUNDLE}/{MARKER}").read().decode()
            self.assertEqual(marker, marker_text("app"))
            unpacked = os.path.join(self.out, "tgz-tree")
            tar.extractall(unpacked, filter="tar")
        for program in PROGRAMS:
            path = os.path.join(unpacked, self.top, BUNDLE, program)
            self.assertTrue(os.access(path, os.X_OK), program)
            self.assertFalse(has_symbol_table(path), f"{program} is not stripped")

    def test_the_packaged_tarball_and_the_release_archive_never_share_a_name(self):
        self.assertEqual(os.path.basename(self.tgz), f"qorva-studio-{self.version}-linux-x86_64.tar.gz")
        for version in (self.version, "0.2.0", "1.0.0-rc.1", "2.0.0+build.7"):
            with self.subTest(version=version):
                self.assertNotEqual(release_archive_name(version), f"qorva-studio-{version}-linux-x86_64.tar.gz")
        self.assertNotEqual(release_archive_name(self.version), os.path.basename(self.tgz))

    def test_install_polkit_action_for_a_tree_only_root_may_change(self):
        if os.geteuid() != 0:
            self.skipTest("unpacking a tree that only root may change needs the tests to run as root")
        base = root_only_base()
        if base is None:
            self.skipTest("the build tree lies below a directory others may change")
        with tempfile.TemporaryDirectory(dir=base) as place, tempfile.TemporaryDirectory() as elsewhere:
            os.chmod(place, 0o755)
            actions = os.path.join(place, "actions")
            os.mkdir(actions)
            place = os.path.join(place, "R&D <apps>")  # needs XML escaping
            os.mkdir(place, 0o755)
            run("tar", "-xzf", self.tgz, "-C", place, "--no-same-owner")
            tree = os.path.join(place, self.top)
            script = os.path.join(tree, POLKIT_SCRIPT)
            done = subprocess.run([script, "--actions-dir", actions], capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            policy = os.path.join(actions, f"{support.POLKIT_ACTION}.policy")
            support.check_polkit_action(self, policy, os.path.join(tree, BUNDLE, "qorva-studio-swap"))
            run(script, "--actions-dir", actions, "--remove")
            self.assertEqual(os.listdir(actions), [])
            # Unpacked below /tmp, which every user may write to, the helper's path vouches for
            # nothing: no action is written.
            run("tar", "-xzf", self.tgz, "-C", elsewhere)
            refused = subprocess.run([os.path.join(elsewhere, self.top, POLKIT_SCRIPT), "--actions-dir", actions],
                                     capture_output=True, text=True, timeout=60)
            self.assertEqual(refused.returncode, 1)
            self.assertIn("may be changed by users other than root", refused.stderr)
            self.assertEqual(os.listdir(actions), [])

    def test_unpacked_anywhere_the_desktop_entry_starts_that_tree(self):
        with tempfile.TemporaryDirectory() as tmp:
            place = os.path.join(tmp, "My Apps $HOME")  # needs quoting and escaping
            os.makedirs(place)
            run("tar", "-xzf", self.tgz, "-C", place)
            tree = os.path.join(place, self.top)
            data_home = os.path.join(tmp, "data")
            env = dict(os.environ, XDG_DATA_HOME=data_home, HOME=tmp)
            run(os.path.join(tree, DESKTOP_ENTRY_SCRIPT), env=env)
            entry = os.path.join(data_home, "applications", f"{APP_ID}.desktop")
            result = subprocess.run(["desktop-file-validate", entry], capture_output=True,
                                    text=True)
            self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
            with open(entry) as f:
                fields = dict(l.rstrip("\n").split("=", 1) for l in f if "=" in l)
            command = desktop_exec_arguments(fields["Exec"])
            self.assertEqual(len(command), 1, fields["Exec"])
            self.assertTrue(os.path.samefile(command[0],
                                             os.path.join(tree, BUNDLE, "qorva-studio")))
            self.assertTrue(os.path.isfile(fields["Icon"]))
            run(os.path.join(tree, DESKTOP_ENTRY_SCRIPT), "--remove", env=env)
            self.assertFalse(os.path.exists(entry))


if __name__ == "__main__":
    unittest.main()
