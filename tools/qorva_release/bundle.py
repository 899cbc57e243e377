"""Checks of the bundle a release is made from: its programs, its marker (which says what version
the bundle was built as) and whether its programs were stripped."""

import json
import os
import struct
import sys

from .common import EXECUTABLE, MARKER, PROG, SWAP_HELPER, Refusal

MARKER_LIMIT = 4096  # the installed shell refuses a larger marker
MARKER_MEMBERS = ("identifier", "version", "installer")
INSTALL_HINT = "install the bundle with `cmake --install <build> --strip --prefix <dir>`"


def read_marker(bundle):
    """The bundle's marker as a dict of its three strings; the same limits as the shell's own
    reader, so a bundle the shell would not recognise is not published."""
    path = os.path.join(bundle, MARKER)
    try:
        with open(path, "rb") as f:
            raw = f.read(MARKER_LIMIT + 1)
    except FileNotFoundError:
        raise Refusal(f"the bundle {bundle} has no {MARKER}, so its version is unknown; "
                      f"{INSTALL_HINT}, which writes it") from None
    except OSError as e:
        raise Refusal(f"cannot read the bundle marker {path}: {e.strerror}") from None
    if len(raw) > MARKER_LIMIT:
        raise Refusal(f"the bundle marker {path} is larger than {MARKER_LIMIT} bytes")
    try:
        marker = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        raise Refusal(f"the bundle marker {path} is not JSON text") from None
    if not isinstance(marker, dict):
        raise Refusal(f"the bundle marker {path} is not a JSON object")
    for member in MARKER_MEMBERS:
        if not isinstance(marker.get(member), str):
            raise Refusal(f"the bundle marker {path} has no string \"{member}\"")
    return marker


def check_marker(marker, bundle, version, bundle_type):
    """The release must carry the version the bundle was built as: a bundle built as 0.1.1 and
    announced as 0.3.0 would be installed, report 0.1.1, and be offered again at every start."""
    built = marker["version"]
    if built != version:
        raise Refusal(f"--version {version} differs from the version the bundle was built as, "
                      f"{built} ({os.path.join(bundle, MARKER)}); build the release with "
                      f"version {version} in its settings, or publish it as {built}")
    if marker["installer"] != bundle_type:
        raise Refusal(f"the bundle was installed as kind \"{marker['installer']}\" "
                      f"({os.path.join(bundle, MARKER)}), but the release is for kind "
                      f"\"{bundle_type}\"; publish a bundle installed with `cmake --install`")


def elf_has_symbols(path):
    """Whether an ELF file still holds a symbol table or debugging sections (was not stripped).
    Returns None for files that are not 64- or 32-bit ELF."""
    with open(path, "rb") as f:
        ident = f.read(16)
        if len(ident) < 16 or ident[:4] != b"\x7fELF" or ident[4] not in (1, 2):
            return None
        wide, endian = ident[4] == 2, "<" if ident[5] == 1 else ">"
        header = f.read(48 if wide else 36)
        if wide:
            shoff, = struct.unpack_from(endian + "Q", header, 24)
            shentsize, shnum, shstrndx = struct.unpack_from(endian + "HHH", header, 42)
        else:
            shoff, = struct.unpack_from(endian + "I", header, 16)
            shentsize, shnum, shstrndx = struct.unpack_from(endian + "HHH", header, 30)
        if shoff == 0 or shnum == 0 or shstrndx >= shnum or shentsize < (64 if wide else 40):
            return False
        sections = []
        for i in range(shnum):
            f.seek(shoff + i * shentsize)
            entry = f.read(shentsize)
            if wide:
                name, kind = struct.unpack_from(endian + "II", entry, 0)
                offset, size = struct.unpack_from(endian + "QQ", entry, 24)
            else:
                name, kind = struct.unpack_from(endian + "II", entry, 0)
                offset, size = struct.unpack_from(endian + "II", entry, 16)
            sections.append((name, kind, offset, size))
        _, _, names_offset, names_size = sections[shstrndx]
        f.seek(names_offset)
        names = f.read(min(names_size, 1 << 20))
    for name, kind, _, _ in sections:
        label = names[name:].split(b"\0", 1)[0]
        if kind == 2 or label.startswith(b".debug_"):  # SHT_SYMTAB, or DWARF
            return True
    return False


def check_bundle(bundle, out_dir):
    if not os.path.isdir(bundle):
        raise Refusal(f"the bundle {bundle} is not a directory")
    exe = os.path.join(bundle, EXECUTABLE)
    if not (os.path.isfile(exe) and os.access(exe, os.X_OK)):
        raise Refusal(f"the bundle {bundle} holds no {EXECUTABLE} executable; pass the "
                      "directory that holds it (lib/qorva-studio under an install prefix)")
    real_bundle, real_out = os.path.realpath(bundle), os.path.realpath(out_dir)
    if os.path.commonpath([real_bundle, real_out]) == real_bundle:
        raise Refusal("the output directory must not be inside the bundle")
    for program in (EXECUTABLE, SWAP_HELPER):
        path = os.path.join(bundle, program)
        if os.path.isfile(path) and elf_has_symbols(path):
            raise Refusal(f"{path} is not stripped (it holds a symbol table or debugging "
                          f"information, which every user would download); {INSTALL_HINT}")
    if not os.path.exists(os.path.join(bundle, SWAP_HELPER)):
        print(f"{PROG}: warning: the bundle has no {SWAP_HELPER}; updates that need "
              "administrator rights will fail", file=sys.stderr)
