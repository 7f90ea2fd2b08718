#!/usr/bin/env bash
# Configures and builds into build/<name> (default: build/app).
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
name="${1:-app}"
shift || true
cmake -S "$repo" -B "$repo/build/$name" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$repo/build/$name" -j "$(nproc)"
