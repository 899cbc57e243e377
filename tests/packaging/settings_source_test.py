"""The settings source is checked when the build is configured: a field the generator would
ignore (unless it holds the value that means "not used"), a launchUrl on another host than
`host`, a front-end directory that is missing or empty each stop the configuration with a
message naming the field or the path. And every field the check lets through as "read" is
really read: changing it changes the generated settings."""

import copy
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import support  # noqa: E402

SHIPPED = os.path.join(support.REPO, "settings", "qorva-studio.json")
FIELDS = os.path.join(support.REPO, "cmake", "settings_fields.json")
CHECK = os.path.join(support.REPO, "cmake", "check_settings.cmake")
DIST = os.path.join(support.REPO, "dist")
GENERATOR = os.environ.get("QORVA_SETTINGS_GEN", "")


def shipped():
    with open(SHIPPED) as f:
        return json.load(f)


def set_field(settings, path, value):
    *parents, last = path.split(".")
    node = settings
    for key in parents:
        node = node.setdefault(key, {})
    node[last] = value
    return settings


def get_field(settings, path):
    node = settings
    for key in path.split("."):
        node = node[key]
    return node


class Fixture(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.tmp = self._tmp.name
        self.addCleanup(self._tmp.cleanup)

    def write(self, settings, name="settings.json"):
        path = os.path.join(self.tmp, name)
        with open(path, "w") as f:
            json.dump(settings, f, indent=2)
        return path

    def check(self, settings, frontend=DIST):
        command = ["cmake", f"-DSETTINGS={self.write(settings)}"]
        if frontend:
            command.append(f"-DFRONTEND={frontend}")
        return subprocess.run(command + ["-P", CHECK], capture_output=True, text=True,
                              timeout=60)

    def assert_refused(self, result, text):
        self.assertNotEqual(result.returncode, 0, "accepted")
        # CMake wraps long messages; compare with the line breaks and indents taken out.
        flat = " ".join(result.stderr.split())
        self.assertIn(" ".join(text.split()), flat)


class ConfigureCheckTest(Fixture):
    def test_fields_the_generator_ignores_are_refused_unless_unused(self):
        cases = [
            ("app.security.csp", "default-src 'self'", "`app.security.csp` is \"default-src 'self'\""),
            ("app.security.devCsp", "default-src *", "`app.security.devCsp` is"),
            ("app.security.freezePrototype", True, "`app.security.freezePrototype` is true"),
            ("app.security.headers", {"X-Frame-Options": "DENY"}, "`app.security.headers` is"),
            ("app.security.assetProtocol.enable", True,
             "`app.security.assetProtocol.enable` is true"),
            ("app.security.assetProtocol.scope", ["$HOME/**"],
             "`app.security.assetProtocol.scope` is"),
            ("app.security.pattern", "isolation", "`app.security.pattern` is \"isolation\""),
            ("app.windows", [{"label": "main"}], "`app.windows` is"),
            ("app.trayIcon", {"iconPath": "icons/32x32.png"}, "`app.trayIcon` is"),
            ("app.withGlobalScript", True, "`app.withGlobalScript` is true"),
            ("lauchUrl", "https://qorvastudio.vn/studio", "`lauchUrl` is not a setting"),
            ("bundle.linux", {"deb": {}}, "`bundle.linux` is not a setting"),
            ("app.security", "none", "`app.security` must be an object"),
        ]
        for path, value, text in cases:
            with self.subTest(path):
                result = self.check(set_field(shipped(), path, value))
                self.assert_refused(result, text)
                self.assertIn("settings.json", result.stderr)

    def test_launch_url_must_be_on_host(self):
        cases = [
            ("https://studio.example.org/studio",
             'the host of `launchUrl` ("studio.example.org") is not `host` ("qorvastudio.vn")'),
            ("https://qorvastudio.vn.example.org/", 'the host of `launchUrl` '
                                                    '("qorvastudio.vn.example.org") is not'),
            ("qorvastudio.vn/studio", "is not an http or https address"),
        ]
        for url, text in cases:
            with self.subTest(url):
                self.assert_refused(self.check(set_field(shipped(), "launchUrl", url)), text)

    def test_frontend_base_must_be_a_loopback_address(self):
        for base in ("https://qorvastudio.vn", "http://localhost", "http://10.0.0.2:8080"):
            with self.subTest(base):
                self.assert_refused(self.check(set_field(shipped(), "build.frontendBase", base)),
                                    "must be a loopback development address")

    def test_missing_or_empty_frontend_directory_names_the_path(self):
        os.mkdir(os.path.join(self.tmp, "empty"))
        for dist, text in (("no-such-dir", "does not exist"), ("empty", "holds no files")):
            with self.subTest(dist):
                result = self.check(set_field(shipped(), "build.frontendDist", dist),
                                    frontend=None)
                path = os.path.join(self.tmp, dist)
                self.assert_refused(result, f"build.frontendDist: the front-end directory "
                                            f"{path} {text}")

    def test_accepted_sources(self):
        without_app = shipped()
        del without_app["app"]
        cases = [
            ("shipped", shipped()),
            ("no app section", without_app),
            ("unused values written out", set_field(shipped(), "app.security.csp", None)),
            ("dev front end", set_field(shipped(), "build.frontendBase", "http://localhost:8080")),
            ("launchUrl with port and capitals",
             set_field(shipped(), "launchUrl", "https://QorvaStudio.VN:443/studio")),
        ]
        for name, settings in cases:
            with self.subTest(name):
                result = self.check(settings)
                self.assertEqual(result.returncode, 0, result.stderr)


class ConfigureTest(Fixture):
    """The same checks stop a real configuration of the project."""

    def configure(self, settings_path):
        build = os.path.join(self.tmp, "build")
        return subprocess.run(
            ["cmake", "-S", support.REPO, "-B", build, "-G", "Ninja",
             f"-DQORVA_SETTINGS_FILE={settings_path}", "-DQORVA_BUILD_TESTS=OFF",
             "-DQORVA_BUILD_BENCH=OFF"], capture_output=True, text=True, timeout=300)

    def test_configure_stops_at_an_ignored_field_and_a_missing_frontend(self):
        csp = set_field(shipped(), "app.security.csp", "default-src 'self'")
        csp["build"]["frontendDist"] = DIST
        self.assert_refused(self.configure(self.write(csp)), "`app.security.csp` is")
        missing = set_field(shipped(), "build.frontendDist", "../no-such-dist")
        result = self.configure(self.write(missing, "elsewhere.json"))
        self.assert_refused(result, "the front-end directory "
                                    f"{os.path.dirname(self.tmp)}/no-such-dist does not exist")
        self.assertNotIn("AssetEntry", result.stdout + result.stderr)


@unittest.skipUnless(GENERATOR, "needs QORVA_SETTINGS_GEN, set by CTest")
class GeneratorReadsTest(Fixture):
    def generate(self, settings):
        path = self.write(settings)
        out = os.path.join(self.tmp, "generated.cpp")
        subprocess.run([GENERATOR, path, support.REPO, out, "--base-dir",
                        os.path.dirname(SHIPPED)], check=True, timeout=60)
        with open(out) as f:
            return f.read()

    def test_every_read_field_changes_the_generated_settings(self):
        with open(FIELDS) as f:
            read = json.load(f)["read"]
        original = self.generate(shipped())
        for path in read:
            with self.subTest(path):
                changed = copy.deepcopy(shipped())
                try:
                    value = get_field(changed, path)
                except KeyError:
                    value = None
                if path == "bundle.defaultWindowIcon":
                    value = "icons/128x128.png"
                elif path == "build.frontendBase":
                    value = "http://localhost:8081"
                elif path == "plugins":
                    value = copy.deepcopy(value)
                    value["updater"]["requireSignedVersion"] = True
                elif isinstance(value, bool):
                    value = not value
                elif isinstance(value, int):
                    value += 1
                elif isinstance(value, str):
                    value += "x"
                elif isinstance(value, list):
                    value = value + ["extra"]
                else:
                    self.fail(f"no way to change {path} ({value!r})")
                set_field(changed, path, value)
                self.assertNotEqual(self.generate(changed), original)


if __name__ == "__main__":
    unittest.main()
