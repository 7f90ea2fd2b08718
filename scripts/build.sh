#!/usr/bin/env bash
# Configures and builds into build/<name> (default: build/app); further
# arguments go to CMake, e.g. build.sh sanitize -DQUENBRIX_SANITIZE=address,undefined.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
name="${1:-app}"
shift || true
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$repo" -B "$repo/build/$name" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "${launcher[@]}" "$@" >/dev/null
# QUENBRIX_TARGETS="a b" builds only those targets.
targets=()
for target in ${QUENBRIX_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$repo/build/$name" -j "$(nproc)" "${targets[@]}"
