#!/usr/bin/env python3
"""Makes every application icon from the one vector source, icons/qorva-studio.svg.

Writes, under the output directory (default: the repository's icons/):
  32x32.png, 128x128.png, 128x128@2x.png (256 x 256)  the icons the settings list
  icon.ico    Windows icon: PNG images of 16..256 pixels in one container
  icon.icns   Apple icon: PNG images of 16..1024 pixels in one container
  hicolor/<n>x<n>/apps/vn.qorvastudio.studio.png     desktop theme icons, 16..512

Rasterising is done by rsvg-convert (Debian package librsvg2-bin); the two containers are
written here, with the PNG images embedded as they are. The output is byte-for-byte
reproducible, so the committed icons can be checked against a fresh run.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

APP_ID = "vn.qorvastudio.studio"
HICOLOR_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
ICO_SIZES = (16, 24, 32, 48, 64, 128, 256)
# Apple icon types that hold PNG data, with their pixel size.
ICNS_TYPES = (
    (b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256),
    (b"ic09", 512), (b"ic10", 1024), (b"ic11", 32), (b"ic12", 64), (b"ic13", 256),
    (b"ic14", 512),
)
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def rasterise(svg, size, out_path):
    subprocess.run(["rsvg-convert", "--width", str(size), "--height", str(size),
                    "--format", "png", "--output", out_path, svg], check=True)
    with open(out_path, "rb") as f:
        data = f.read()
    if not data.startswith(PNG_SIGNATURE):
        raise RuntimeError(f"rsvg-convert wrote no PNG for {size}x{size}")
    return data


def ico_container(images):
    """An ICO file whose entries are PNG images; images is [(size, png bytes)]."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    directory, payload = b"", b""
    for size, png in images:
        dim = 0 if size >= 256 else size  # 0 stands for 256 in the directory entry
        directory += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(png), offset)
        payload += png
        offset += len(png)
    return header + directory + payload


def icns_container(images):
    """An ICNS file whose elements are PNG images; images is [(type, png bytes)]."""
    body = b"".join(kind + struct.pack(">I", 8 + len(png)) + png for kind, png in images)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--svg", default=os.path.join(repo, "icons", "qorva-studio.svg"))
    parser.add_argument("--out", default=os.path.join(repo, "icons"),
                        help="output directory (default: the repository's icons/)")
    args = parser.parse_args()
    if shutil.which("rsvg-convert") is None:
        sys.exit("make_icons: rsvg-convert not found (install the Debian package librsvg2-bin)")

    sizes = sorted(set(HICOLOR_SIZES) | set(ICO_SIZES) | {s for _, s in ICNS_TYPES})
    with tempfile.TemporaryDirectory() as tmp:
        png = {s: rasterise(args.svg, s, os.path.join(tmp, f"{s}.png")) for s in sizes}

    write(os.path.join(args.out, "32x32.png"), png[32])
    write(os.path.join(args.out, "128x128.png"), png[128])
    write(os.path.join(args.out, "128x128@2x.png"), png[256])
    write(os.path.join(args.out, "icon.ico"), ico_container([(s, png[s]) for s in ICO_SIZES]))
    write(os.path.join(args.out, "icon.icns"),
          icns_container([(kind, png[s]) for kind, s in ICNS_TYPES]))
    for s in HICOLOR_SIZES:
        write(os.path.join(args.out, "hicolor", f"{s}x{s}", "apps", f"{APP_ID}.png"), png[s])


if __name__ == "__main__":
    main()
