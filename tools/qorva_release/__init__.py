"""qorva-release: turn a built bundle into a release the shell's updater accepts.

    qorva-release --bundle <dir> --version <semver> --secret-key <key> --pubkey <file>
                  --base-url <https://host/path> --out <dir> [--notes <text>]

Writes into the output directory:
  qorva-studio-<version>-<os>-<arch>.tar.gz      the bundle under one top-level folder
  qorva-studio-<version>-<os>-<arch>.tar.gz.sig  its minisign signature (prehashed), whose
                                                 trusted comment is "version:<version>"
  latest.json                                    the feed manifest pointing at both

It refuses a version that is not Semantic Versioning 2.0.0, a secret key that does not
belong to the given public key, and an output directory that already holds the version.
Nothing is left half-written: the archive and signature appear under their final names only
after the signature has been checked with the public key, and latest.json is replaced last.
"""

DESCRIPTION = __doc__
