"""The icons: committed files are what tools/make_icons.py makes from the SVG, the rasters
have the sizes their names promise, and the .ico and .icns containers are well formed."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import support  # noqa: E402

ICONS = os.path.join(support.REPO, "icons")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_header(data):
    """(width, height, bit depth, colour type) from a PNG's IHDR chunk."""
    if data[:8] != PNG_SIGNATURE or data[12:16] != b"IHDR":
        raise AssertionError("not a PNG")
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    return width, height, depth, colour


def read(path):
    with open(path, "rb") as f:
        return f.read()


def tree(root):
    files = {}
    for base, _, names in os.walk(root):
        for name in names:
            path = os.path.join(base, name)
            files[os.path.relpath(path, root)] = read(path)
    return files


class IconsTest(unittest.TestCase):
    def test_committed_icons_are_made_from_the_svg(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([sys.executable, os.path.join(support.REPO, "tools", "make_icons.py"),
                            "--out", out], check=True, timeout=120)
            made = tree(out)
        committed = tree(ICONS)
        committed.pop("qorva-studio.svg")
        self.assertEqual(sorted(committed), sorted(made))
        stale = [name for name in made if made[name] != committed[name]]
        self.assertEqual(stale, [], "run tools/make_icons.py and commit the icons")

    def test_rasters_are_rgba_of_the_named_size(self):
        cases = [("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)]
        cases += [(f"hicolor/{n}x{n}/apps/vn.qorvastudio.studio.png", n)
                  for n in (16, 24, 32, 48, 64, 128, 256, 512)]
        for name, size in cases:
            with self.subTest(name):
                self.assertEqual(png_header(read(os.path.join(ICONS, name))), (size, size, 8, 6))

    def test_default_window_icon_is_32_by_32_rgba(self):
        # The build decodes this file into the 4096-byte default window icon.
        width, height, depth, colour = png_header(read(os.path.join(ICONS, "32x32.png")))
        self.assertEqual(width * height * 4, 4096)
        self.assertEqual((depth, colour), (8, 6))

    def test_ico_holds_png_entries_that_match_its_directory(self):
        data = read(os.path.join(ICONS, "icon.ico"))
        reserved, kind, count = struct.unpack("<HHH", data[:6])
        self.assertEqual((reserved, kind), (0, 1))
        sizes, end = [], 6 + 16 * count
        for i in range(count):
            w, h, colours, zero, planes, bits, length, offset = struct.unpack(
                "<BBBBHHII", data[6 + 16 * i: 22 + 16 * i])
            w, h = w or 256, h or 256
            self.assertEqual(offset, end, "entries are packed in directory order")
            self.assertEqual(png_header(data[offset:offset + length])[:2], (w, h))
            self.assertEqual((colours, zero, planes, bits), (0, 0, 1, 32))
            sizes.append(w)
            end = offset + length
        self.assertEqual(end, len(data))
        self.assertEqual(sizes, [16, 24, 32, 48, 64, 128, 256])

    def test_icns_elements_are_pngs_of_their_type_size(self):
        type_size = {b"icp4": 16, b"icp5": 32, b"icp6": 64, b"ic07": 128, b"ic08": 256,
                     b"ic09": 512, b"ic10": 1024, b"ic11": 32, b"ic12": 64, b"ic13": 256,
                     b"ic14": 512}
        data = read(os.path.join(ICONS, "icon.icns"))
        self.assertEqual(data[:4], b"icns")
        self.assertEqual(struct.unpack(">I", data[4:8])[0], len(data))
        seen, pos = [], 8
        while pos < len(data):
            kind, length = data[pos:pos + 4], struct.unpack(">I", data[pos + 4:pos + 8])[0]
            self.assertIn(kind, type_size)
            self.assertGreater(length, 8)
            size = type_size[kind]
            self.assertEqual(png_header(data[pos + 8:pos + length])[:2], (size, size), kind)
            seen.append(kind)
            pos += length
        self.assertEqual(pos, len(data))
        self.assertEqual(sorted(seen), sorted(type_size))


if __name__ == "__main__":
    unittest.main()
