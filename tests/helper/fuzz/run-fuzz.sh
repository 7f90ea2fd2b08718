#!/bin/sh
# Builds the request fuzzer with clang (libFuzzer + AddressSanitizer) and runs
# it for a bounded time. Usage: run-fuzz.sh <source dir> <work dir> [seconds]
set -eu
source_dir=$1
work_dir=$2
seconds=${3:-20}
clang=${CLANGXX:-clang++}
mkdir -p "$work_dir/corpus"
fixture=$(mktemp -d "${TMPDIR:-/tmp}/quenbrix-fuzz-XXXXXX")
trap 'rm -rf "$fixture"' EXIT
cp "$source_dir/tests/helper/fuzz/corpus/"* "$work_dir/corpus/"
"$clang" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I "$source_dir" \
    "$source_dir/tests/helper/fuzz/FuzzRequest.cpp" \
    "$source_dir/shared/QBHelperProtocol.cpp" \
    "$source_dir/QuenbrixHelper/Validation.cpp" \
    "$source_dir/QuenbrixHelper/Caller.cpp" \
    -o "$work_dir/fuzz-request"
# Keep the corpus it grows in the work folder; the shipped seeds stay as they are.
QB_FUZZ_FIXTURE="$fixture" "$work_dir/fuzz-request" -artifact_prefix="$work_dir/" -max_total_time="$seconds" -max_len=70000 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 "$work_dir/corpus"
