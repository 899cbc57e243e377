"""minisign keys and signatures: reading keys, signing, and checking a signature against the
public key the shell carries."""

import base64
import ctypes
import ctypes.util
import hashlib
import json
import os
import subprocess
import sys
import termios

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


def read_text(path, what):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError as e:
        raise Refusal(f"cannot read the {what} {path}: {e.strerror}") from None
    except UnicodeDecodeError:
        raise Refusal(f"the {what} {path} is not UTF-8 text") from None


def load_public_key(args):
    """(key id, public-key file text, where the key came from, for messages)."""
    if args.pubkey:
        key_id, text = parse_public_key(read_text(args.pubkey, "public key"), args.pubkey)
        return key_id, text, f"the public key in {args.pubkey} (--pubkey)"
    if args.settings:
        try:
            settings = json.loads(read_text(args.settings, "settings source"))
        except ValueError as e:
            raise Refusal(f"the settings source {args.settings} is not JSON: {e}") from None
        try:
            value = settings["plugins"]["updater"]["pubkey"]
        except (KeyError, TypeError):
            raise Refusal(f"{args.settings}: no plugins.updater.pubkey value") from None
        if not isinstance(value, str):
            raise Refusal(f"{args.settings}: plugins.updater.pubkey is not a string")
        where, value_text = f"{args.settings}: updater pubkey", value
        origin = f"the public key from the settings source {args.settings} (plugins.updater.pubkey)"
    else:
        where, value_text = "--pubkey-base64", args.pubkey_base64
        origin = "the public key given with --pubkey-base64"
    decoded = b64decode_strict(value_text, where)
    try:
        return (*parse_public_key(decoded.decode("utf-8"), where), origin)
    except UnicodeDecodeError:
        raise Refusal(f"{where}: the decoded key is not UTF-8 text") from None


class SecretKey:
    """A minisign secret-key file. An encrypted key is opened once per release: one key
    derivation, the same one minisign does (scrypt through libsodium), checked against the
    key's own checksum; minisign then signs with the opened key, handed to it on a pipe, so it
    derives nothing again and the opened key never touches the disk."""

    def __init__(self, path):
        self.path = path
        try:
            with open(path, encoding="utf-8") as f:
                lines = f.read().split("\n")
        except (OSError, UnicodeDecodeError) as e:
            cause = e.strerror if isinstance(e, OSError) else "not UTF-8 text"
            raise Refusal(f"cannot read the secret key {path}: {cause}") from None
        raw = b64decode_strict(lines[1] if len(lines) > 1 else "", f"secret key {path}")
        if len(raw) != SECRET_KEY_BYTES or raw[:2] != b"Ed":
            raise Refusal(f"{path} is not a minisign secret key")
        if raw[2:4] not in (b"\0\0", b"Sc"):
            raise Refusal(f"the secret key {path} is protected by a key derivation this tool "
                          "does not know")
        self.raw = raw
        self.encrypted = raw[2:4] == b"Sc"
        self._opened = None if self.encrypted else raw[54:]

    @property
    def key_id(self):
        """The key id; for an encrypted key only after open()."""
        return self._opened[:8] if self._opened is not None else None

    def open(self, password):
        """Derives the key stream from the password and removes it from the key; refuses a
        wrong password (the key's checksum does not match)."""
        if not self.encrypted or self._opened is not None:
            return
        salt, ops = self.raw[6:38], int.from_bytes(self.raw[38:46], "little")
        memory = int.from_bytes(self.raw[46:54], "little")
        stream = derive_scrypt(password.encode("utf-8"), salt, len(self.raw) - 54, ops, memory)
        opened = bytes(a ^ b for a, b in zip(self.raw[54:], stream))
        key_id, secret, checksum = opened[:8], opened[8:72], opened[72:]
        if hashlib.blake2b(self.raw[:2] + key_id + secret, digest_size=32).digest() != checksum:
            raise Refusal(f"Wrong password for that key ({self.path})")
        self._opened = opened

    def sign(self, file_path, sig_path, trusted_comment):
        command = ["minisign", "-S", "-m", file_path, "-x", sig_path, "-t", trusted_comment]
        if not self.encrypted:
            result = subprocess.run(command + ["-s", self.path], input="", text=True,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        else:
            if self._opened is None:
                raise RuntimeError("the secret key must be opened before signing")
            plain = self.raw[:2] + b"\0\0" + self.raw[4:6] + bytes(48) + self._opened
            text = ("untrusted comment: opened minisign secret key\n" +
                    base64.b64encode(plain).decode("ascii") + "\n").encode("ascii")
            read_end, write_end = os.pipe()
            try:
                os.write(write_end, text)  # far below a pipe's buffer
                os.close(write_end)
                write_end = None
                result = subprocess.run(command + ["-s", f"/dev/fd/{read_end}"],
                                        pass_fds=(read_end,), input="", text=True,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            finally:
                os.close(read_end)
                if write_end is not None:
                    os.close(write_end)
        if result.returncode != 0:
            lines = (result.stdout + result.stderr).strip().splitlines()
            raise Refusal(f"minisign could not sign: {(lines or ['no message'])[-1]}")


SECRET_KEY_BYTES = 158


def derive_scrypt(password, salt, length, ops, memory):
    """minisign's key derivation: libsodium's scryptsalsa208sha256 with the key's limits."""
    name = ctypes.util.find_library("sodium") or "libsodium.so.23"
    try:
        sodium = ctypes.CDLL(name)
    except OSError:
        raise Refusal("libsodium is needed to open a password-protected key "
                      "(install the Debian package libsodium23)") from None
    if sodium.sodium_init() < 0:
        raise Refusal("libsodium could not be initialised")
    derive = sodium.crypto_pwhash_scryptsalsa208sha256
    derive.restype = ctypes.c_int
    derive.argtypes = [ctypes.c_char_p, ctypes.c_ulonglong, ctypes.c_char_p, ctypes.c_ulonglong,
                       ctypes.c_char_p, ctypes.c_ulonglong, ctypes.c_size_t]
    out = ctypes.create_string_buffer(length)
    if derive(out, length, password, len(password), salt, ops, memory) != 0:
        raise Refusal("the key derivation failed (not enough memory?)")
    return out.raw


def read_password(args, secret_key):
    """The password of an encrypted key, settled before anything is packed: from the option
    given, else asked on the terminal standard input is, else refused."""
    if not secret_key.encrypted:
        return None
    if args.password_env:
        if args.password_env not in os.environ:
            raise Refusal(f"the environment variable {args.password_env} is not set")
        return os.environ[args.password_env]
    if args.password_stdin:
        return sys.stdin.readline().rstrip("\r\n")
    if not sys.stdin.isatty():
        raise Refusal(f"the secret key {secret_key.path} is password-protected and there is "
                      "no terminal to ask on; pass --password-env VAR or --password-stdin")
    return ask_on_terminal(f"Password for the secret key {secret_key.path}: ")


def ask_on_terminal(prompt):
    fd = sys.stdin.fileno()
    before = termios.tcgetattr(fd)
    quiet = termios.tcgetattr(fd)
    quiet[3] &= ~termios.ECHO
    # Echo goes off before the prompt shows, so nothing typed after it is echoed or dropped.
    termios.tcsetattr(fd, termios.TCSADRAIN, quiet)
    try:
        sys.stderr.write(prompt)
        sys.stderr.flush()
        line = sys.stdin.readline()
    finally:
        termios.tcsetattr(fd, termios.TCSADRAIN, before)
        sys.stderr.write("\n")
    if not line:
        raise Refusal("no password was typed")
    return line.rstrip("\r\n")


def key_mismatch(secret, secret_id, pub_id, pub_origin):
    """The refusal of a key pair that does not belong together, naming where each key came
    from."""
    return Refusal(f"{secret} (key id {key_id_text(secret_id)}) does not match {pub_origin} "
                   f"(key id {key_id_text(pub_id)})")


def check_key_pair(secret_key, pub_id, pub_origin):
    """Refuses a secret key that does not belong to the public key, before any packing."""
    if secret_key.key_id != pub_id:
        raise key_mismatch(f"the secret key {secret_key.path} (--secret-key)", secret_key.key_id,
                           pub_id, pub_origin)


def signature_key_id(sig_path):
    with open(sig_path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    return b64decode_strict(lines[1] if len(lines) > 1 else "", "signature")[2:10]


def check_signature(archive_path, sig_path, pub_text, pub_id, pub_origin, work_dir):
    """Checks the new signature the way the shell will: with the public key it carries."""
    sig_id = signature_key_id(sig_path)
    if sig_id != pub_id:
        raise key_mismatch("the key of the new signature", sig_id, pub_id, pub_origin)
    pub_path = os.path.join(work_dir, "release.pub")
    with open(pub_path, "w", encoding="utf-8") as f:
        f.write(pub_text)
    result = subprocess.run(["minisign", "-V", "-H", "-q", "-p", pub_path, "-m", archive_path,
                             "-x", sig_path], text=True, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    os.unlink(pub_path)
    if result.returncode != 0:
        raise Refusal(f"the new signature does not verify with the public key: "
                      f"{result.stdout.strip()}")
