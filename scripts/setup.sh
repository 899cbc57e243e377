#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need, and only those that
# are missing. As root it runs apt-get; otherwise it prints the exact command and stops.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-4-dev libwebkitgtk-6.0-dev
  libicu-dev libpcre2-dev libcurl4-openssl-dev nlohmann-json3-dev
  libsodium-dev libarchive-dev zlib1g-dev libbrotli-dev brotli
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-19 libclang-rt-19-dev
  xvfb xauth xdotool bubblewrap
  minisign openssl python3 curl strace
  desktop-file-utils appstream librsvg2-bin
  lintian man-db weston libweston-10-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
