"""The command line of tools/qorva-release and the order of its steps."""

import argparse
import base64
import datetime
import json
import os
import shutil
import sys
import urllib.parse

from . import DESCRIPTION
from .bundle import check_bundle, check_marker, read_marker
from .common import PROG, Failure, Refusal, os_error_text
from .inputs import (check_base_url, check_not_published, check_pub_date, check_token,
                     check_version)
from .keys import SecretKey, check_key_pair, check_signature, load_public_key, read_password
from .packing import pack
from .staging import Staging, step


def parse_args(argv):
    p = argparse.ArgumentParser(prog=PROG, description=DESCRIPTION,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--bundle", required=True, help="the bundle directory (holds qorva-studio)")
    p.add_argument("--version", required=True, help="the release's version, e.g. 0.2.0")
    p.add_argument("--secret-key", required=True, help="the publisher's minisign secret key")
    keys = p.add_mutually_exclusive_group(required=True)
    keys.add_argument("--pubkey", help="the matching minisign public-key file")
    keys.add_argument("--pubkey-base64", help="the public key as the settings carry it")
    keys.add_argument("--settings", help="a settings source; its updater pubkey is used")
    p.add_argument("--base-url", required=True,
                   help="where the output directory is served (https)")
    p.add_argument("--http-staging-feed", action="store_true",
                   help="accept an http:// base URL on a loopback address, for a local staging "
                        "feed that test shells reach with dangerousInsecureTransportProtocol")
    p.add_argument("--out", required=True, help="the output (feed) directory")
    notes = p.add_mutually_exclusive_group()
    notes.add_argument("--notes", help="release notes text")
    notes.add_argument("--notes-file", help="file holding the release notes")
    p.add_argument("--pub-date", help="RFC 3339 publication time (default: now, UTC)")
    password = p.add_mutually_exclusive_group()
    password.add_argument("--password-env", metavar="VAR",
                          help="read the key's password from this environment variable")
    password.add_argument("--password-stdin", action="store_true",
                          help="read the key's password from the first line of stdin")
    p.add_argument("--os", default="linux", help="platform name in the feed (default linux)")
    p.add_argument("--arch", default="x86_64", help="architecture in the feed (default x86_64)")
    p.add_argument("--bundle-type", default="app", help="installer kind (default app)")
    p.add_argument("--quiet", action="store_true", help="no progress output")
    return p.parse_args(argv)


def archive_file_name(version, os_name, arch):
    """The update archive's name. It differs from the packaged tarball's,
    qorva-studio-<version>-linux-<arch>.tar.gz, which holds the whole installed tree and not the
    bundle alone: a version always begins with a digit, never with "update-", so the two can sit
    side by side on one downloads page."""
    return f"qorva-studio-update-{version}-{os_name}-{arch}.tar.gz"


def read_notes(args):
    if args.notes_file:
        try:
            with open(args.notes_file, encoding="utf-8") as f:
                return f.read()
        except OSError as e:
            raise Refusal(f"cannot read the notes file {args.notes_file}: {e.strerror}") from None
        except UnicodeDecodeError:
            raise Refusal(f"the notes file {args.notes_file} is not UTF-8 text") from None
    return args.notes if args.notes is not None else ""


def publish(args):
    """Every check first (inputs, bundle, keys and password), then the release is made in a
    staging directory and published all at once."""
    version = args.version
    check_version(version)
    for option, value in (("--os", args.os), ("--arch", args.arch),
                          ("--bundle-type", args.bundle_type)):
        check_token(option, value)
    pub_date = check_pub_date(args.pub_date) if args.pub_date else \
        datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    base_url = check_base_url(args.base_url, args.http_staging_feed)
    notes = read_notes(args)
    check_bundle(args.bundle, args.out)
    check_marker(read_marker(args.bundle), args.bundle, version, args.bundle_type)
    pub_id, pub_text, pub_origin = load_public_key(args)
    secret_key = SecretKey(args.secret_key)
    secret_key.open(read_password(args, secret_key))
    check_key_pair(secret_key, pub_id, pub_origin)
    archive_name = archive_file_name(version, args.os, args.arch)
    check_not_published(args.out, version, archive_name)

    with Staging(args.out) as staging:
        archive = staging.path(archive_name)
        with step(f"cannot write {staging.final(archive_name)}"):
            pack(args.bundle, archive, args.quiet)
        secret_key.sign(archive, archive + ".sig", f"version:{version}")
        check_signature(archive, archive + ".sig", pub_text, pub_id, pub_origin, staging.dir)
        with open(archive + ".sig", "rb") as f:
            signature = base64.b64encode(f.read()).decode("ascii")
        entry = {"url": f"{base_url}/{urllib.parse.quote(archive_name)}",
                 "signature": signature}
        manifest = {
            "version": version,
            "notes": notes,
            "pub_date": pub_date,
            "platforms": {
                f"{args.os}-{args.arch}-{args.bundle_type}": entry,
                f"{args.os}-{args.arch}": entry,
            },
        }
        with step(f"cannot write {staging.final('latest.json')}"):
            with open(staging.path("latest.json"), "w", encoding="utf-8") as f:
                json.dump(manifest, f, indent=2)
                f.write("\n")
        staging.place(archive_name)
        staging.place(archive_name + ".sig")
        staging.replace("latest.json")
    for name in (archive_name, archive_name + ".sig", "latest.json"):
        print(os.path.join(args.out, name))


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    if shutil.which("minisign") is None:
        print(f"{PROG}: minisign not found (install the Debian package minisign)",
              file=sys.stderr)
        return 1
    try:
        publish(args)
    except Refusal as e:
        print(f"{PROG}: refused: {e}", file=sys.stderr)
        return 1
    except Failure as e:
        print(f"{PROG}: {e}; nothing was published", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"{PROG}: {os_error_text(e)}; nothing was published", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted; nothing was published", file=sys.stderr)
        return 130
    return 0
