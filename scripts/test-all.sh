#!/usr/bin/env bash
# Sets up, builds and runs every test: unit tests, the bridge harness in a real
# headless browser, the desktop smoke test and the helper's self-test; then
# the same tests once more under AddressSanitizer and UndefinedBehaviorSanitizer
# (with clang, which also brings the fuzz targets), where any report fails.
# The include check runs first: it needs no build.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$repo/scripts/setup.sh"
"$repo/scripts/check-layers.sh"
"$repo/scripts/build.sh" ci -DQUENBRIX_WERROR=ON
ctest --test-dir "$repo/build/ci" --output-on-failure -j "$(nproc)" --timeout 900

CC=clang CXX=clang++ "$repo/scripts/build.sh" sanitize -DQUENBRIX_SANITIZE=address,undefined \
    -DQUENBRIX_GUI=OFF -DQUENBRIX_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$repo/build/sanitize" --output-on-failure -j "$(nproc)" --timeout 900
