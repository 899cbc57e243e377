"""Names shared by the release tool's modules."""

import base64

PROG = "qorva-release"
EXECUTABLE = "qorva-studio"
SWAP_HELPER = "qorva-studio-swap"
TOP_FOLDER = "qorva-studio"


class Refusal(Exception):
    """A reason not to publish; the message is shown as it stands."""


def b64decode_strict(text, what):
    try:
        return base64.b64decode(text.strip(), validate=True)
    except ValueError:
        raise Refusal(f"{what} is not valid base64") from None


def key_id_text(key_id):
    """A key id the way minisign prints it: a little-endian number in hexadecimal."""
    return f"{int.from_bytes(key_id, 'little'):016X}"
