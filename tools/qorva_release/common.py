"""Names shared by the release tool's modules."""

import base64

PROG = "qorva-release"
EXECUTABLE = "qorva-studio"
SWAP_HELPER = "qorva-studio-swap"
TOP_FOLDER = "qorva-studio"
MARKER = "qorva-bundle.json"


class Refusal(Exception):
    """A reason not to publish; the message is shown as it stands."""


def os_error_text(error):
    """An OSError in words: the file it is about and the system's description of the cause,
    without Python's "[Errno N]" prefix."""
    cause = error.strerror or str(error)
    names = [n for n in (error.filename, getattr(error, "filename2", None)) if n is not None]
    if names:
        return f"{' -> '.join(str(n) for n in names)}: {cause}"
    return cause


def b64decode_strict(text, what):
    try:
        return base64.b64decode(text.strip(), validate=True)
    except ValueError:
        raise Refusal(f"{what} is not valid base64") from None


def key_id_text(key_id):
    """A key id the way minisign prints it: a little-endian number in hexadecimal."""
    return f"{int.from_bytes(key_id, 'little'):016X}"


class Failure(Exception):
    """A step that could not be done (a file that could not be written, say); the message
    names the file and the cause."""
