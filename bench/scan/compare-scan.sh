#!/bin/sh
# Times a full cleanup scan against du -s -B1 over the same folders, in one run.
#
#   bench/scan/compare-scan.sh [BUILD_DIR] [FILES]
#
# The scan counts the allocated blocks of regular files only; du also counts
# folders (and links), so those are taken off du's total before comparing.
set -eu

build=${1:-build/bench}
files=${2:-200000}
bench="$build/bin/scan-bench"
[ -x "$bench" ] || { echo "build scan-bench first: ninja -C $build scan-bench" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qb-scan-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
root="$work/root"
items="$work/items.lst"
mkdir -p "$root"

"$bench" "$root" --files "$files" --generate-only
generated_files=$(find "$root" -type f | wc -l)

# Both read a warm cache: one untimed pass each first.
"$bench" "$root" --runs 1 --items "$items" > /dev/null
xargs -0 du -s -B1 -c < "$items" > /dev/null

# Interleaved rounds, best of each: the machine's load moves both alike.
best_scan=
best_du=
for run in 1 2 3 4 5; do
    scan_line=$("$bench" "$root" --runs 1 --items "$items")
    took=$(printf '%s\n' "$scan_line" | sed -n 's/.*scan_seconds=\([0-9.]*\).*/\1/p')
    if [ -z "$best_scan" ] || [ "$(echo "$took < $best_scan" | bc -l)" = 1 ]; then best_scan=$took; fi
    start=$(date +%s.%N)
    du_bytes=$(xargs -0 du -s -B1 -c < "$items" | tail -n 1 | cut -f1)
    end=$(date +%s.%N)
    took=$(echo "$end - $start" | bc -l)
    if [ -z "$best_du" ] || [ "$(echo "$took < $best_du" | bc -l)" = 1 ]; then best_du=$took; fi
done
scan_seconds=$best_scan
scan_bytes=$(printf '%s\n' "$scan_line" | sed -n 's/.*total_bytes=\([0-9]*\).*/\1/p')
scan_items=$(printf '%s\n' "$scan_line" | sed -n 's/.*items=\([0-9]*\).*/\1/p')
not_files=$(xargs -0 sh -c 'find "$@" ! -type f -printf "%b\n"' sh < "$items" |
            awk '{ s += $1 * 512 } END { printf "%d\n", s }')
du_file_bytes=$((du_bytes - not_files))

printf 'files=%s scan_items=%s\n' "$generated_files" "$scan_items"
printf 'scan: %.3f s (%.0f files/s) bytes=%s\n' "$scan_seconds" \
    "$(echo "$generated_files / $scan_seconds" | bc -l)" "$scan_bytes"
printf 'du:   %.3f s bytes=%s (regular files: %s)\n' "$best_du" "$du_bytes" "$du_file_bytes"
printf 'time ratio scan/du: %.2f\n' "$(echo "$scan_seconds / $best_du" | bc -l)"
if [ "$scan_bytes" = "$du_file_bytes" ]; then
    echo "bytes: equal"
else
    echo "bytes: DIFFER by $((scan_bytes - du_file_bytes))"
    exit 1
fi
