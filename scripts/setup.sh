#!/usr/bin/env bash
# Installs everything Quenbrix needs to build, run and test on Debian 12.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev
  nlohmann-json3-dev libplist-dev libssl-dev libsystemd-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth chromium fonts-dejavu-core webkit2gtk-driver
  zip unzip pkexec
  clang libclang-rt-14-dev clang-format
  gdu ncdu ccache btrfs-progs
  polkitd dbus-daemon util-linux
  dpkg-dev fakeroot lintian desktop-file-utils appstream librsvg2-bin
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for package in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  as_root apt-get update -qq
  # Recommends would pull in dictionaries whose post-install step fails on minimal images.
  if ! as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
    echo "apt-get could not install: ${missing[*]}" >&2
    exit 1
  fi
fi

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ ! -d "$repo/tests/browser/node_modules/playwright-core" ]; then
  (cd "$repo/tests/browser" && npm ci --no-audit --no-fund --loglevel=error)
fi
