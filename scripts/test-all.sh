#!/usr/bin/env bash
# Sets up, builds and runs every test: unit tests, the bridge harness in a real
# headless browser, the desktop smoke test and the helper's self-test; then
# the same tests once more under AddressSanitizer and UndefinedBehaviorSanitizer
# (with clang, which also brings the fuzz targets), where any report fails; and
# last the bridge and engine tests and a run of many overlapping page messages
# under ThreadSanitizer. The include and format checks run first: they need no build.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$repo/scripts/setup.sh"
"$repo/scripts/check-layers.sh"
"$repo/scripts/check-format.sh"
"$repo/scripts/build.sh" ci -DQUENBRIX_WERROR=ON
ctest --test-dir "$repo/build/ci" --output-on-failure -j "$(nproc)" --timeout 900

CC=clang CXX=clang++ "$repo/scripts/build.sh" sanitize -DQUENBRIX_SANITIZE=address,undefined \
    -DQUENBRIX_GUI=OFF -DQUENBRIX_BENCH=OFF -DQUENBRIX_WERROR=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$repo/build/sanitize" --output-on-failure -j "$(nproc)" --timeout 900

# ThreadSanitizer: only the bridge and engine tests and the harness, to keep CI short.
tsan_programs=(shell_tests tidy_tests diskmap_tests)
CC=clang CXX=clang++ QUENBRIX_TARGETS="${tsan_programs[*]} bridge-harness" "$repo/scripts/build.sh" tsan \
    -DQUENBRIX_SANITIZE=thread -DQUENBRIX_GUI=OFF -DQUENBRIX_BENCH=OFF
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
for program in "${tsan_programs[@]}"; do
    "$repo/build/tsan/bin/$program" --gtest_brief=1
done
QUENBRIX_HARNESS="$repo/build/tsan/bin/bridge-harness" QUENBRIX_RESOURCES="$repo/build/tsan/bin/resources" \
    node --test "$repo/tests/browser/concurrency.test.mjs"
