"""qorva-release: turn a built bundle into a release the shell's updater accepts.

    qorva-release --bundle <dir> --version <semver> --secret-key <key> --pubkey <file>
                  --base-url <https://host/path> --out <dir> [--notes <text>]

Writes into the output directory:
  qorva-studio-<version>-<os>-<arch>.tar.gz      the bundle under one top-level folder
  qorva-studio-<version>-<os>-<arch>.tar.gz.sig  its minisign signature (prehashed), whose
                                                 trusted comment is "version:<version>"
  latest.json                                    the feed manifest pointing at both

The bundle must be a stripped install (`cmake --install <build> --strip`) whose marker,
qorva-bundle.json, names the version given with --version.

It refuses a version that is not Semantic Versioning 2.0.0 or differs from the bundle's own,
a secret key that does not belong to the given public key, a password-protected key without a
way to get its password (an option, or a terminal to ask on), and an output directory that
already holds the version. Every check is done before anything is packed. The files are made in
a private directory inside the output directory and moved into place together, latest.json
last; if anything fails, everything this run wrote is removed again, so a retry just works.
"""

DESCRIPTION = __doc__
