#!/usr/bin/env bash
# Compares our folderSize with du and gdu (and ncdu when installed) on one
# generated tree, in one run, warm cache. Prints best-of-N wall times, the
# ratios to ours, and checks that our total equals the allocated bytes of the
# tree's regular files (find -type f %b × 512). du counts folders and links
# too, so it is the speed anchor, not the byte reference.
#
#   bench/compare-sizing.sh [--files N] [--folders N] [--runs N] [--tree DIR]
#                           [--build DIR] [--width N] [--keep]
#
# A small smoke run: bench/compare-sizing.sh --files 20000 --folders 2000
set -euo pipefail

files=300000
folders=30000
runs=5
tree=""
build=""
width=0
keep=0
while [ $# -gt 0 ]; do
    case "$1" in
        --files) files=$2; shift 2 ;;
        --folders) folders=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --tree) tree=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        --width) width=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

here=$(cd "$(dirname "$0")" && pwd)
if [ -z "$build" ]; then
    for candidate in "$here/../build/bench" "$here/../build/dm" "$here/../build/nogui" "$here/../build"; do
        if [ -x "$candidate/bin/sizing-cli" ]; then build=$candidate; break; fi
    done
fi
cli="$build/bin/sizing-cli"
gen="$build/bin/bench-gen-tree"
if [ ! -x "$cli" ] || [ ! -x "$gen" ]; then
    echo "build sizing-cli and bench-gen-tree first (e.g. cmake --build build --target sizing-cli bench-gen-tree), or pass --build DIR" >&2
    exit 2
fi

generated=0
if [ -z "$tree" ]; then
    tree="${TMPDIR:-/var/tmp}/quenbrix-sizing-tree-$files-$folders"
fi
if [ ! -d "$tree" ]; then
    echo "generating $files files in $folders folders under $tree …"
    "$gen" "$tree" --files "$files" --folders "$folders"
    generated=1
fi
cleanup() { if [ "$generated" = 1 ] && [ "$keep" = 0 ]; then rm -rf "$tree"; fi; }
trap cleanup EXIT

now() { date +%s.%N; }
# best_of CMD…: prints the best wall time of $runs runs (after one warm-up run).
best_of() {
    "$@" >/dev/null 2>&1 || true
    local best="" start end took
    for _ in $(seq "$runs"); do
        start=$(now)
        "$@" >/dev/null 2>&1 || true
        end=$(now)
        took=$(echo "$end - $start" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$took < $best" | bc -l)" = 1 ]; then best=$took; fi
    done
    printf '%.3f' "$best"
}

echo "tree: $tree"
echo "cores: $(nproc)   kernel: $(uname -r)   runs: best of $runs after a warm-up"
expected=$(find "$tree" -type f -printf '%b\n' | awk '{s += $1} END {printf "%.0f", s * 512}')
ours_out=$("$cli" --width "$width" "$tree")
ours_bytes=$(echo "$ours_out" | cut -f1)
du_bytes=$(du -s -B1 -l "$tree" | cut -f1)
echo "allocated bytes of regular files (find %b × 512): $expected"
echo "folderSize:                                       $ours_bytes"
echo "du -s -B1 -l (folders and links included):        $du_bytes"
if [ "$ours_bytes" != "$expected" ]; then
    echo "MISMATCH: folderSize differs from the find total" >&2
    status=1
else
    echo "totals match"
    status=0
fi

declare -a names times
t_ours=$(best_of "$cli" --width "$width" "$tree")
names+=("folderSize (sizing-cli)"); times+=("$t_ours")
names+=("du -s -B1 -l"); times+=("$(best_of du -s -B1 -l "$tree")")
if command -v gdu >/dev/null; then
    names+=("gdu --non-interactive -s"); times+=("$(best_of gdu --non-interactive --no-progress -s --show-apparent-size=false "$tree")")
fi
if command -v ncdu >/dev/null; then
    names+=("ncdu -0 -o /dev/null"); times+=("$(best_of ncdu -0 -o /dev/null "$tree")")
fi

echo
printf '%-28s %10s %16s\n' "tool" "seconds" "tool / ours"
for i in "${!names[@]}"; do
    ratio=$(echo "${times[$i]} / $t_ours" | bc -l)
    printf '%-28s %10s %15.2fx\n' "${names[$i]}" "${times[$i]}" "$ratio"
done
exit $status
