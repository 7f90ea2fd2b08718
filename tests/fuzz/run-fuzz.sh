#!/bin/sh
# Runs one libFuzzer target for a bounded time on a copy of its seed corpus.
# Usage: run-fuzz.sh <fuzz program> <seed corpus> <work dir> [seconds]
# QB_FUZZ_FIXTURE names a fresh folder the target may use; it is removed afterwards.
set -eu
program=$1
seeds=$2
work_dir=$3
seconds=${4:-20}
mkdir -p "$work_dir/corpus"
fixture=$(mktemp -d "${TMPDIR:-/tmp}/quenbrix-fuzz-XXXXXX")
trap 'rm -rf "$fixture"' EXIT
# The corpus it grows stays in the work folder; the shipped seeds stay as they are.
cp "$seeds/"* "$work_dir/corpus/"
QB_FUZZ_FIXTURE="$fixture" "$program" -artifact_prefix="$work_dir/" -max_total_time="$seconds" \
    -max_len=70000 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work_dir/corpus"
