"""Packing a bundle into the release archive: gzip-compressed tar (POSIX pax) holding the bundle
under one top-level folder, with the updater's own rules for names and links applied first."""

import gzip
import os
import stat
import sys
import tarfile
import time

from .common import TOP_FOLDER, Refusal

class Progress:
    """A progress line on a terminal; otherwise a line at each quarter."""

    def __init__(self, total, quiet):
        self.total, self.done, self.quiet = max(total, 1), 0, quiet
        self.tty = sys.stderr.isatty()
        self.last_draw, self.last_quarter = 0.0, 0

    def add(self, n):
        self.done += n
        if self.quiet:
            return
        if self.tty:
            now = time.monotonic()
            if now - self.last_draw >= 0.1 or self.done >= self.total:
                self.last_draw = now
                mib = 1024 * 1024
                sys.stderr.write(f"\rpacking {100 * self.done // self.total:3d}%  "
                                 f"{self.done / mib:.1f} of {self.total / mib:.1f} MiB")
                sys.stderr.flush()
        else:
            quarter = 4 * self.done // self.total
            if quarter > self.last_quarter:
                self.last_quarter = quarter
                print(f"packing: {25 * quarter}% of {self.total} bytes", file=sys.stderr)

    def finish(self):
        if self.tty and not self.quiet:
            sys.stderr.write("\n")


class CountingReader:
    def __init__(self, f, progress):
        self.f, self.progress = f, progress

    def read(self, n=-1):
        data = self.f.read(n)
        self.progress.add(len(data))
        return data


def bundle_entries(bundle):
    """Every entry below the bundle, parents first, in a stable order: (relative, lstat)."""
    entries = []
    for root, dirs, files in os.walk(bundle):
        dirs.sort()
        rel_root = os.path.relpath(root, bundle)
        for name in dirs + sorted(files):
            rel = os.path.normpath(os.path.join(rel_root, name))
            entries.append((rel, os.lstat(os.path.join(root, name))))
    return entries


def has_control(text):
    return any(ord(c) < 0x20 or ord(c) == 0x7F for c in text)


def check_name(rel):
    """The updater's rules for entry names: UTF-8, no control characters, short components."""
    try:
        encoded = rel.encode("utf-8")
    except UnicodeEncodeError:
        raise Refusal(f"the bundle's name {rel!r} is not UTF-8; the updater refuses it") from None
    if has_control(rel):
        raise Refusal(f"the bundle's name {rel!r} holds a control character")
    if any(len(part) > 255 for part in encoded.split(b"/")):
        raise Refusal(f"the bundle's name {rel!r} has a component over 255 bytes")


def link_stays_inside(rel, target):
    """The updater's rule for link targets: relative, and any ".." only at the start, climbing
    no higher than the link's own directory is deep inside the bundle."""
    if not target or target.startswith("/") or has_control(target):
        return False
    depth = len([p for p in os.path.dirname(rel).split("/") if p not in ("", ".")])
    climbs, named = 0, False
    for part in target.split("/"):
        if part in ("", "."):
            continue
        if part == "..":
            climbs += 1
            if named or climbs > depth:
                return False
        else:
            named = True
    return True


def tar_info(bundle, rel, st):
    check_name(rel)
    info = tarfile.TarInfo(f"{TOP_FOLDER}/{rel}")
    info.mode = stat.S_IMODE(st.st_mode) & 0o777
    info.mtime = int(st.st_mtime)
    info.uid = info.gid = 0
    info.uname = info.gname = ""
    if stat.S_ISDIR(st.st_mode):
        info.type = tarfile.DIRTYPE
    elif stat.S_ISREG(st.st_mode):
        info.type, info.size = tarfile.REGTYPE, st.st_size
    elif stat.S_ISLNK(st.st_mode):
        target = os.readlink(os.path.join(bundle, rel))
        if not link_stays_inside(rel, target):
            raise Refusal(f"the bundle's symbolic link {rel} -> {target} points outside it "
                          "or climbs after a name; the updater refuses such archives")
        info.type, info.linkname = tarfile.SYMTYPE, target
    else:
        raise Refusal(f"the bundle holds {rel}, which is not a file, directory or link")
    return info


def pack(bundle, archive_path, quiet):
    entries = bundle_entries(bundle)
    infos = [(rel, tar_info(bundle, rel, st)) for rel, st in entries]
    progress = Progress(sum(i.size for _, i in infos if i.type == tarfile.REGTYPE), quiet)
    with open(archive_path, "wb") as raw, \
            gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=6, mtime=0) as gz, \
            tarfile.open(fileobj=gz, mode="w", format=tarfile.PAX_FORMAT) as tar:
        top = tarfile.TarInfo(TOP_FOLDER)
        top.type, top.mode = tarfile.DIRTYPE, 0o755
        top.mtime = int(os.stat(bundle).st_mtime)
        tar.addfile(top)
        for rel, info in infos:
            if info.type == tarfile.REGTYPE:
                with open(os.path.join(bundle, rel), "rb") as f:
                    tar.addfile(info, CountingReader(f, progress))
            else:
                tar.addfile(info)
    progress.finish()
