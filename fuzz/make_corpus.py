#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<fuzzer>/ from the conformance data in tests/data and
small hand-made inputs, one file per input, named by the SHA-1 of its bytes.

    python3 fuzz/make_corpus.py [FUZZ_BUILD_DIR]

With the fuzz build directory (build/fuzz), the seeds are first written to a temporary
directory and each fuzzer merges them into its corpus (-merge=1), which keeps only the inputs
that reach code no other input reaches; without it, every seed is written as it is. Either way
the corpus directories are replaced. Needs the minisign tool for the signature seeds.
"""

import base64
import gzip
import hashlib
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile

FUZZ = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(FUZZ)
DATA = os.path.join(REPO, "tests", "data")

# Fuzzer name -> directory of its target below build/fuzz/fuzz.
TARGETS = {
    "fuzz_base64": "base64", "fuzz_bridge": "bridge", "fuzz_minisign": "minisign",
    "fuzz_rfc3339": "rfc3339", "fuzz_semver": "semver", "fuzz_update_manifest": "update",
    "fuzz_update_extract": "update", "fuzz_url": "url", "fuzz_url_pattern": "url_pattern",
}

# The archive seeds are few and each shows one entry rule; a merge would keep only those that
# reach new code first, and the plain-tar ones are the inputs that still unpack once mutated.
KEEP_ALL = {"fuzz_update_extract"}


def load(*parts):
    with open(os.path.join(DATA, *parts), encoding="utf-8") as f:
        return json.load(f)


def b(text):
    return text.encode("utf-8", "surrogatepass")


def semver_seeds():
    d = load("semver", "semver-vectors.json")
    yield from (b(v["input"]) for v in d["valid"] + d["invalid"])
    yield from (b(p["left"]) + b"\0" + b(p["right"]) for p in d["precedence"])


def rfc3339_seeds():
    for group in load("rfc3339", "date-time.json"):
        yield from (b(t["data"]) for t in group["tests"] if isinstance(t["data"], str))
    yield from (b(t) for t in ["2016-12-31T23:59:60Z", "2017-01-01T05:29:60+05:30",
                               "2024-02-29T00:00:00.123456789-00:00", "0000-01-01T00:00:00+23:59",
                               "9999-12-31t23:59:59.9z", "2024-01-01T00:00:00.Z"])


def url_seeds():
    for case in load("url", "urltestdata.json"):
        if isinstance(case, dict):
            base = case.get("base")
            yield b(case["input"]) + (b"\0" + b(base) if base else b"")
    for name, cases in load("url", "setters_tests.json").items():
        if name != "comment":
            for case in cases:
                yield b(case["new_value"])
                yield b(case["href"])
    for name in ("toascii.json", "IdnaTestV2.json"):
        yield from (b(c["input"]) for c in load("url", name) if isinstance(c, dict))


def url_pattern_seeds():
    for case in load("urlpattern", "urlpatterntestdata.json"):
        pattern = case.get("pattern") or [""]
        inputs = case.get("inputs") or [""]
        first, target = pattern[0], inputs[0]
        if isinstance(first, dict):
            first = first.get("pathname", "")
        if isinstance(target, dict):
            target = target.get("pathname", "")
        if isinstance(first, str) and isinstance(target, str):
            yield b(first) + b"\n" + b(target)


def base64_seeds():
    yield from (b(t) for t in ["", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy",
                               "Zh==", "Zm9=", "Zg", "Zg=", "Z===", "Zm9v\n", "+/+/", "-_-_",
                               "HelloWorld", "0000000000", "86]Xz", "%nSc0", "@@@@@"])
    yield bytes([0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B])  # "HelloWorld" in Z85
    yield bytes(range(256))


def minisign_seeds(scratch):
    key, pub = os.path.join(scratch, "k.sec"), os.path.join(scratch, "k.pub")
    subprocess.run(["minisign", "-G", "-W", "-f", "-s", key, "-p", pub], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    payload = os.path.join(scratch, "archive")
    with open(payload, "wb") as f:
        f.write(b"fuzz")
    texts = [open(pub, "rb").read()]
    for extra in ([], ["-l"]):  # prehashed, then legacy
        sig = payload + ".minisig"
        subprocess.run(["minisign", "-S", "-W", "-s", key, "-m", payload, "-x", sig,
                        "-t", "version:0.2.0", *extra], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        texts.append(open(sig, "rb").read())
    for text in texts:
        yield text                    # the file text: read through the target's own encoding
        yield base64.b64encode(text)  # the form the settings hold: read directly
        lines = text.split(b"\n")
        yield b"\n".join(lines[:2]) + b"\n"  # cut after the first record
        yield text.replace(b"\n", b"\r\n")


def bridge_seeds():
    headers = ("Origin: https://qorvastudio.vn\nContent-Type: application/json\n"
               "Qorva-Callback: 11\nQorva-Error: 12\nQorva-Bridge-Key: 0123456789abcdefghij\n")
    for method, path, body in [("POST", "/bench_report", '{"data":"x"}'),
                               ("POST", "/open_external", '{"url":"https://qorvastudio.vn/a"}'),
                               ("POST", "/plugin%3Aupdater%7Ccheck", "{}"),
                               ("OPTIONS", "/bench_report", ""),
                               ("POST", "/bench_report", "\x00\x01raw")]:
        yield b"\0" + b(f"{method}\nqorva-ipc://localhost{path}\n{headers}\n{body}")
    yield b"\0" + b("POST\nqorva-ipc://localhost/bench_report\nContent-Type: text/plain\n\nx")
    envelope = ('{"key":"0123456789abcdefghij","url":"qorva://localhost/","callback":1,"error":2,'
                '"call":%s}')
    for message in [
        envelope % '{"cmd":"bench_report","payload":{"data":"x"},"options":{"headers":{},"schemeBlocked":true}}',
        envelope % '{"cmd":"open_external","payload":{"url":"https://a/"},"options":{"headers":{"X-A":"b"}}}',
        envelope % '{"cmd":"plugin:updater|check","payload":[]}',
        envelope % '{"cmd":"c","payload":{}},"url":"qorva://localhost/"\u0000',
        '{"key":"k","url":"https://qorvastudio.vn/","callback":3,"error":4294967295,"call":{"payload":{}}}',
        "[]", "",
    ]:
        yield b"\1" + b(message)
    for body in ['{"data":"x"}', '{"data":5}', '{"data":"\\ud800"}', '{}', '[1,2]', '"x"']:
        yield b"\2" + b(body)


def manifest_seeds():
    yield from (b(t) for t in [
        '{"version":"0.2.0","notes":"n","pub_date":"2026-01-02T03:04:05+07:00",'
        '"platforms":{"linux-x86_64":{"url":"https://h/a.tar.gz","signature":"s"}}}',
        '{"version":"v1.0.0-rc.1+b","url":"https://h/x","signature":"sig","pub_date":null}',
        '{"name":"0.2.0","url":"https://h/x","signature":"s"}',
        '{"version":"0.2.0","platforms":{}}', '{"version":"0.2.0"}', '{}', "[]", "null",
        '{"version":"0.2.0","version":"0.3.0"}', '{"version":1e999}', '{"version":"\\u0000"}',
        '{"version":"0.2.0","pub_date":"2026-13-01T00:00:00Z","url":"u","signature":"s"}',
    ])
    # The literal bodies of the manifest reader's own unit tests.
    with open(os.path.join(REPO, "tests", "unit", "update", "manifest_test.cpp"), encoding="utf-8") as f:
        yield from (b(m) for m in re.findall(r'R"\((.*?)\)"', f.read(), re.S))


def tar_bytes(entries):
    """A GNU tar of `entries`, ending with the two zero blocks but without the padding to a
    whole 10 KiB record, which only makes the input longer."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for name, kind, value in entries:
            info = tarfile.TarInfo(name)
            info.mtime = 1700000000
            if kind == "dir":
                info.type, info.mode = tarfile.DIRTYPE, 0o755
                tar.addfile(info)
            elif kind == "file":
                info.mode, info.size = 0o755, len(value)
                tar.addfile(info, io.BytesIO(value))
            else:
                info.type = tarfile.SYMTYPE if kind == "symlink" else tarfile.LNKTYPE
                info.linkname = value
                tar.addfile(info)
        end = tar.offset
    return out.getvalue()[:end] + bytes(1024)


def extract_seeds():
    top = [("Q.app", "dir", None)]
    archives = [
        top + [("Q.app/qorva-studio", "file", b"#!/bin/sh\n"), ("Q.app/qorva-studio-swap", "file", b"x"),
               ("Q.app/lib", "dir", None), ("Q.app/lib/a.so", "file", b"\x7fELF")],
        top + [("Q.app/f", "file", b"data"), ("Q.app/link", "symlink", "f"),
               ("Q.app/hard", "hardlink", "Q.app/f")],
        top + [("Q.app/out", "symlink", "../../etc")],
        top + [("Q.app/abs", "symlink", "/etc/passwd")],
        top + [("Q.app/d", "symlink", "."), ("Q.app/d/x", "file", b"through a link")],
        top + [("Q.app/../escape", "file", b"x")],
        [("/abs/file", "file", b"x")],
        top + [("Q.app/x", "file", b"1"), ("Q.app/x", "dir", None)],
        top + [("Q.app/h", "hardlink", "/etc/passwd")],
        top + [("Q.app/" + "d/" * 60 + "deep", "file", b"long path")],
        [("loose-file", "file", b"outside any folder")],
    ]
    # Plain tar (mode byte 0, gzip-wrapped by the target); the first archive also as gzip bytes
    # (mode 1), whole and cut short, for the framing. More gzip twins would only crowd out the
    # plain-tar seeds: they reach the same code, and the fuzzer keeps one input per coverage.
    for entries in archives:
        yield b"\0" + tar_bytes(entries)
    packed = gzip.compress(tar_bytes(archives[0]), mtime=0)
    yield b"\1" + packed
    yield b"\1" + packed[: len(packed) // 2]
    yield b"\1\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03"  # gzip header, no data


def seeds(scratch):
    return {
        "fuzz_semver": semver_seeds(), "fuzz_rfc3339": rfc3339_seeds(), "fuzz_url": url_seeds(),
        "fuzz_url_pattern": url_pattern_seeds(), "fuzz_base64": base64_seeds(),
        "fuzz_minisign": minisign_seeds(scratch), "fuzz_bridge": bridge_seeds(),
        "fuzz_update_manifest": manifest_seeds(), "fuzz_update_extract": extract_seeds(),
    }


def write_all(directory, inputs):
    os.makedirs(directory, exist_ok=True)
    for data in inputs:
        with open(os.path.join(directory, hashlib.sha1(data).hexdigest()), "wb") as f:
            f.write(data)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else None
    with tempfile.TemporaryDirectory() as scratch:
        for name, inputs in seeds(scratch).items():
            corpus = os.path.join(FUZZ, "corpus", name)
            shutil.rmtree(corpus, ignore_errors=True)
            if build is None:
                write_all(corpus, inputs)
                continue
            if name in KEEP_ALL:
                write_all(corpus, inputs)
                print(f"{name}: {len(os.listdir(corpus))} seeds, all kept")
                continue
            raw = os.path.join(scratch, name)
            write_all(raw, inputs)
            os.makedirs(corpus)
            binary = os.path.join(build, "fuzz", TARGETS[name], name)
            subprocess.run([binary, "-merge=1", corpus, raw], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
            print(f"{name}: {len(os.listdir(corpus))} of {len(os.listdir(raw))} seeds kept")
    return 0


if __name__ == "__main__":
    sys.exit(main())
