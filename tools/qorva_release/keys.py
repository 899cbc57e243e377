"""minisign keys and signatures: reading keys, signing, and checking a signature against the
public key the shell carries."""

import json
import os
import subprocess
import sys
import tempfile

from .common import Refusal, b64decode_strict, key_id_text

def parse_public_key(text, where):
    """Returns (key id bytes, minisign public-key file text)."""
    lines = text.replace("\r\n", "\n").split("\n")
    if len(lines) < 2:
        raise Refusal(f"{where}: not a minisign public key (two lines expected)")
    raw = b64decode_strict(lines[1], f"{where}: line 2")
    if len(raw) != 42 or raw[:2] != b"Ed":
        raise Refusal(f"{where}: not a minisign Ed25519 public key")
    return raw[2:10], f"{lines[0]}\n{lines[1]}\n"


def load_public_key(args):
    if args.pubkey:
        with open(args.pubkey, encoding="utf-8") as f:
            return parse_public_key(f.read(), args.pubkey)
    if args.settings:
        with open(args.settings, encoding="utf-8") as f:
            settings = json.load(f)
        try:
            value = settings["plugins"]["updater"]["pubkey"]
        except (KeyError, TypeError):
            raise Refusal(f"{args.settings}: no plugins.updater.pubkey value") from None
        where, value_text = f"{args.settings}: updater pubkey", value
    else:
        where, value_text = "--pubkey-base64", args.pubkey_base64
    decoded = b64decode_strict(value_text, where)
    try:
        return parse_public_key(decoded.decode("utf-8"), where)
    except UnicodeDecodeError:
        raise Refusal(f"{where}: the decoded key is not UTF-8 text") from None


def secret_key_info(path):
    """Returns (encrypted?, key id or None) of a minisign secret-key file.

    The key id is stored in the clear only in an unencrypted key; in an encrypted one it is
    covered by the password, and the id is taken from a signature instead."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
    except (OSError, UnicodeDecodeError) as e:
        raise Refusal(f"cannot read the secret key {path}: {e}") from None
    raw = b64decode_strict(lines[1] if len(lines) > 1 else "", f"secret key {path}")
    if len(raw) != 158 or raw[:2] != b"Ed":
        raise Refusal(f"{path} is not a minisign secret key")
    if raw[2:4] == b"\0\0":
        return False, raw[54:62]
    return True, None


def read_password(args):
    """The password to hand minisign on its standard input, or None to let it ask."""
    if args.password_env:
        if args.password_env not in os.environ:
            raise Refusal(f"the environment variable {args.password_env} is not set")
        return os.environ[args.password_env]
    if args.password_stdin:
        return sys.stdin.readline().rstrip("\r\n")
    return None


def sign(args, password, encrypted, file_path, sig_path, trusted_comment):
    command = ["minisign", "-S", "-s", args.secret_key, "-m", file_path, "-x", sig_path,
               "-t", trusted_comment]
    if password is None and encrypted:
        # Let minisign ask for the password on the terminal itself.
        if subprocess.run(command, stdout=subprocess.DEVNULL).returncode != 0:
            raise Refusal("minisign could not sign the archive")
        return
    result = subprocess.run(command, input=(password + "\n") if password is not None else "",
                            text=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        lines = (result.stdout + result.stderr).strip().splitlines()
        raise Refusal(f"minisign could not sign: {(lines or ['no message'])[-1]}")


def signature_key_id(sig_path):
    with open(sig_path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    return b64decode_strict(lines[1] if len(lines) > 1 else "", "signature")[2:10]


def check_key_pair(args, password, encrypted, secret_id, pub_id):
    """Refuses a secret key that does not belong to the public key, before any packing.

    An unencrypted key shows its id; an encrypted one signs a small probe when its password
    is at hand (with a password typed at the terminal, the archive's own signature is the
    probe, checked after packing)."""
    if encrypted and password is not None:
        with tempfile.TemporaryDirectory() as tmp:
            probe = os.path.join(tmp, "probe")
            with open(probe, "w") as f:
                f.write("qorva-release key probe\n")
            sign(args, password, encrypted, probe, probe + ".sig", "probe")
            secret_id = signature_key_id(probe + ".sig")
    if secret_id is not None and secret_id != pub_id:
        raise Refusal(f"the secret key (key id {key_id_text(secret_id)}) does not match the "
                      f"public key (key id {key_id_text(pub_id)})")


def check_signature(archive_path, sig_path, pub_text, pub_id):
    sig_id = signature_key_id(sig_path)
    if sig_id != pub_id:
        raise Refusal(f"the secret key (key id {key_id_text(sig_id)}) does not match the "
                      f"public key (key id {key_id_text(pub_id)})")
    with tempfile.NamedTemporaryFile("w", suffix=".pub", delete=False) as f:
        f.write(pub_text)
    try:
        result = subprocess.run(["minisign", "-V", "-H", "-q", "-p", f.name, "-m",
                                 archive_path, "-x", sig_path], text=True,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    finally:
        os.unlink(f.name)
    if result.returncode != 0:
        raise Refusal(f"the new signature does not verify with the public key: "
                      f"{result.stdout.strip()}")
