#!/usr/bin/env bash
# Sets up, builds and runs every test: unit tests, the bridge harness in a real
# headless browser, the desktop smoke test and the helper's self-test.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$repo/scripts/setup.sh"
"$repo/scripts/build.sh" ci
ctest --test-dir "$repo/build/ci" --output-on-failure -j "$(nproc)" --timeout 900
