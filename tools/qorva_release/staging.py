"""Publishing all of a release or none of it.

Every file is written into a private directory inside the output directory (the same file
system, so moving a file out of it is a rename), then moved into place: the archive and its
signature first, never over an existing file, and latest.json last, replacing the old one in
one step. Until latest.json moves, no client is told about the release. On any failure,
whatever this run moved into place and the private directory are removed again, so the
output directory is as it was and the same command can simply be run again."""

import contextlib
import errno
import os
import shutil
import sys
import tempfile

from .common import PROG, Failure, Refusal

STAGING_PREFIX = ".qorva-release-"


@contextlib.contextmanager
def step(description):
    """Turns an OSError of the step into a Failure that says what was being done and why it
    failed, in words."""
    try:
        yield
    except OSError as e:
        raise Failure(f"{description}: {e.strerror or e}") from None


def fsync_path(path, directory=False):
    fd = os.open(path, os.O_RDONLY | (os.O_DIRECTORY if directory else 0))
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


class Staging:
    def __init__(self, out_dir):
        self.out_dir = out_dir
        self.dir = None
        self._created_out = False
        self._placed = []

    def __enter__(self):
        out = self.out_dir
        if os.path.lexists(out) and not os.path.isdir(out):
            raise Refusal(f"the output directory {out} exists and is not a directory")
        if not os.path.isdir(out):
            with step(f"cannot create the output directory {out}"):
                os.makedirs(out)
            self._created_out = True
        with step(f"cannot write into the output directory {out}"):
            self.dir = tempfile.mkdtemp(prefix=STAGING_PREFIX, dir=out)
        return self

    def path(self, name):
        """Where the file `name` is written before it is published."""
        return os.path.join(self.dir, name)

    def final(self, name):
        return os.path.join(self.out_dir, name)

    def place(self, name):
        """Moves a staged file into the output directory; never replaces one that is there."""
        staged, final = self.path(name), self.final(name)
        with step(f"cannot write {final}"):
            fsync_path(staged)
            try:
                os.link(staged, final)
            except FileExistsError:
                raise Refusal(f"the output directory already holds {name}") from None
            except OSError as e:
                if e.errno not in (errno.EPERM, errno.EOPNOTSUPP, errno.ENOSYS, errno.EMLINK):
                    raise
                # A file system without hard links: check, then rename.
                if os.path.lexists(final):
                    raise Refusal(f"the output directory already holds {name}") from None
                os.rename(staged, final)
            self._placed.append(final)

    def replace(self, name):
        """Moves a staged file into place over the old one in one step: the commit point."""
        staged, final = self.path(name), self.final(name)
        with step(f"cannot write {final}"):
            fsync_path(staged)
            os.replace(staged, final)

    def __exit__(self, kind, error, trace):
        problems = []
        if kind is not None:
            for path in reversed(self._placed):
                try:
                    os.unlink(path)
                except FileNotFoundError:
                    pass
                except OSError as e:
                    problems.append(f"could not remove {path}: {e.strerror}")
        if self.dir is not None:
            shutil.rmtree(self.dir, onerror=lambda _f, p, e: problems.append(
                f"could not remove {p}: {getattr(e[1], 'strerror', e[1])}"))
        if kind is None:
            # Published: what is left to go wrong only deserves a warning.
            try:
                fsync_path(self.out_dir, directory=True)
            except OSError as e:
                problems.append(f"could not flush {self.out_dir} to disk: {e.strerror}")
            for problem in problems:
                print(f"{PROG}: warning: published, but {problem}", file=sys.stderr)
            return False
        if self._created_out:
            with contextlib.suppress(OSError):
                os.rmdir(self.out_dir)
        if problems and issubclass(kind, (Failure, Refusal)):
            error.args = (f"{error.args[0]}; and {'; '.join(problems)}",)
        return False
