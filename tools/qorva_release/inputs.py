"""Checks of the release tool's inputs: version, date, address, bundle, output directory."""

import datetime
import json
import os
import re
import sys
import urllib.parse

from .common import PROG, Refusal

# The strict pattern from semver.org, with ASCII digits only (Python's \d takes any digit).
_NUM = r"(?:0|[1-9][0-9]*)"
_PRE_ID = r"(?:0|[1-9][0-9]*|[0-9]*[a-zA-Z-][0-9a-zA-Z-]*)"
SEMVER = re.compile(
    rf"{_NUM}\.{_NUM}\.{_NUM}"
    rf"(?:-{_PRE_ID}(?:\.{_PRE_ID})*)?"
    r"(?:\+[0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*)?")
RFC3339 = re.compile(
    r"([0-9]{4})-([0-9]{2})-([0-9]{2})[Tt]([0-9]{2}):([0-9]{2}):([0-9]{2})(\.[0-9]+)?"
    r"([Zz]|[+-][0-9]{2}:[0-9]{2})")


def check_version(version):
    if not SEMVER.fullmatch(version):
        hint = " (drop the leading \"v\")" if SEMVER.fullmatch(version.lstrip("vV")) else ""
        raise Refusal(f"\"{version}\" is not a Semantic Versioning 2.0.0 version "
                      f"such as 1.4.0 or 2.0.0-beta.1{hint}")


def check_pub_date(text):
    """The date-time rules of the shell's feed reader: RFC 3339 with its offset, a real
    calendar date, and second 60 only where the time, moved to UTC, is 23:59:60."""
    m = RFC3339.fullmatch(text)
    try:
        if not m:
            raise ValueError("not in the form 2026-01-31T12:00:00Z")
        year, month, day, hour, minute, second = (int(m.group(i)) for i in range(1, 7))
        datetime.datetime(year, month, day, hour, minute, min(second, 59))
        if second > 60:
            raise ValueError("second out of range")
        offset = m.group(8)
        offset_minutes = 0
        if offset not in ("Z", "z"):
            hours, minutes = int(offset[1:3]), int(offset[4:6])
            if hours > 23 or minutes > 59:
                raise ValueError("offset out of range")
            offset_minutes = (-1 if offset[0] == "-" else 1) * (hours * 60 + minutes)
        if second == 60 and (hour * 60 + minute - offset_minutes) % (24 * 60) != 23 * 60 + 59:
            raise ValueError("a leap second (:60) is only valid at 23:59:60 UTC")
    except ValueError as e:
        raise Refusal(f"--pub-date \"{text}\" is not an RFC 3339 date-time: {e}") from None
    return text


def check_base_url(url, http_staging_feed=False):
    """An absolute https address: the shell installs from nothing else. With
    --http-staging-feed an http address on this machine's loopback is accepted too, for a local
    staging feed whose test shells allow it (dangerousInsecureTransportProtocol)."""
    parts = urllib.parse.urlsplit(url)
    if parts.scheme not in ("https", "http") or not parts.netloc:
        raise Refusal(f"--base-url \"{url}\" is not an absolute https address")
    if parts.query or parts.fragment:
        raise Refusal("--base-url must not have a query or fragment")
    if parts.scheme == "http":
        host = parts.hostname or ""
        loopback = host in ("localhost", "::1") or re.fullmatch(r"127(\.[0-9]{1,3}){3}", host)
        if not http_staging_feed:
            raise Refusal(f"--base-url \"{url}\" is not https: the shell installs updates over "
                          "https only, so no shell would install this release (for a local staging "
                          "feed on 127.0.0.1 or localhost, add --http-staging-feed)")
        if not loopback:
            raise Refusal(f"--http-staging-feed is for a feed on this machine: the host of "
                          f"--base-url \"{url}\" is not 127.0.0.1, [::1] or localhost")
        print(f"{PROG}: warning: an http staging feed; only shells built with "
              "dangerousInsecureTransportProtocol install from it", file=sys.stderr)
    return url.rstrip("/")


def check_not_published(out_dir, version, archive_name):
    for name in (archive_name, archive_name + ".sig"):
        if os.path.lexists(os.path.join(out_dir, name)):
            raise Refusal(f"the output directory already holds version {version} ({name})")
    latest = os.path.join(out_dir, "latest.json")
    if os.path.exists(latest):
        try:
            with open(latest, encoding="utf-8") as f:
                current = json.load(f).get("version")
        except (OSError, ValueError, AttributeError):
            current = None
        if current == version:
            raise Refusal(f"the output directory already holds version {version} (latest.json)")
        if isinstance(current, str) and SEMVER.fullmatch(current.lstrip("v")) and \
                precedes(version, current.lstrip("v")):
            print(f"{PROG}: warning: latest.json names {current}, which is newer than {version}; "
                  f"copies running {current} will not move to {version}", file=sys.stderr)


def _precedence(version):
    core, _, pre = version.split("+", 1)[0].partition("-")
    ids = [(0, int(i), "") if i.isdigit() else (1, 0, i) for i in pre.split(".")] if pre else []
    return tuple(int(n) for n in core.split(".")), ids


def precedes(a, b):
    """Whether SemVer version a ranks below b (build metadata ignored)."""
    (core_a, pre_a), (core_b, pre_b) = _precedence(a), _precedence(b)
    if core_a != core_b:
        return core_a < core_b
    if not pre_a or not pre_b:
        return bool(pre_a) and not pre_b  # a pre-release ranks below its release
    return pre_a < pre_b  # identifier by identifier; a shorter equal prefix ranks lower


TOKEN = re.compile(r"[a-z0-9_]+")


def check_token(option, value):
    """Platform names become part of file names and feed keys: plain lower-case words only."""
    if not TOKEN.fullmatch(value):
        raise Refusal(f"{option} \"{value}\" must be lower-case letters, digits or \"_\"")
