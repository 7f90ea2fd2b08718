#!/usr/bin/env bash
# Builds the Debian package: a build for /usr with Debian's hardening flags,
# then `cpack -G DEB`. Prints the path of the .deb; the build talks on stderr.
#   scripts/package.sh [build-dir]      (default: build/package)
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$repo/build/package}"

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi

cmake -S "$repo" -B "$build" -G Ninja "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DQUENBRIX_GUI=ON -DQUENBRIX_TESTS=OFF -DQUENBRIX_BENCH=OFF -DQUENBRIX_AUTOMATION=OFF \
  -DQUENBRIX_TRUSTED_CLIENT= -DQUENBRIX_HELPER_PROGRAM= \
  -DCMAKE_CXX_FLAGS="$CXXFLAGS $CPPFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" >&2
cmake --build "$build" -j "$(nproc)" >&2
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >&2)
ls "$build"/packages/quenbrix_*.deb
