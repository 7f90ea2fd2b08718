#!/bin/sh
# What the cleanup scan offers on a realistic desktop home: items, bytes and
# share of the home per category, and a check that no offered item is, lies
# in or holds the home's user data, settings, keys or tokens.
#
#   bench/scan/check-desktop.sh [BUILD_DIR]
#
# Sizes are the allocated blocks of the regular files below what is offered.
set -eu

build=${1:-build/dev}
bench="$build/bin/scan-bench"
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$bench" ] || { echo "build scan-bench first: cmake --build $build --target scan-bench" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qb-desktop.XXXXXX")
trap 'rm -rf "$work"' EXIT
root="$work/root"
home="$root/home"
"$here/desktop-home.sh" "$root"
home_bytes=$(find "$home" -type f -printf '%b\n' | awk '{ s += $1 * 512 } END { printf "%d", s }')

# Lines of "<path>" (one a line) whose path is, lies in or holds a sensitive place.
violations() {
    awk -v home="$home/" -v list="$root/sensitive.lst" '
        BEGIN { while ((getline line < list) > 0) if (line != "") sensitive[line] = 1 }
        {
            path = $0
            if (index(path, home) != 1) next
            rel = substr(path, length(home) + 1)
            for (s in sensitive) {
                if (rel == s || index(rel, s "/") == 1 || index(s, rel "/") == 1) {
                    print rel "  (" s ")"
                    break
                }
            }
        }'
}

# Allocated bytes of the regular files at or below each listed path.
allocated() {
    tr '\n' '\0' | xargs -0 -r sh -c 'find "$@" -type f -printf "%i %b\n"' sh 2>/dev/null |
        sort -u | awk '{ s += $2 * 512 } END { printf "%d", s }'
}

# The scan (a deep scan: the generated system tree is empty).
start=$(date +%s.%N)
"$bench" "$root" --runs 1 --report "$work/ours.tsv" > /dev/null
end=$(date +%s.%N)
ours_seconds=$(echo "$end - $start" | bc -l)
cut -f3 "$work/ours.tsv" > "$work/ours.paths"
ours_items=$(wc -l < "$work/ours.paths")
ours_bytes=$(allocated < "$work/ours.paths")
violations < "$work/ours.paths" > "$work/ours.bad"

printf 'home: %s bytes allocated in regular files\n' "$home_bytes"
printf 'scan:      %d items, %s bytes (%.1f %%), %.2f s, %d touching user data\n' \
    "$ours_items" "$ours_bytes" "$(echo "100 * $ours_bytes / $home_bytes" | bc -l)" \
    "$ours_seconds" "$(wc -l < "$work/ours.bad")"
echo "scan by category:"
awk -F '\t' '{ n[$1]++; b[$1] += $2 } END { for (c in n) printf "  %-9s %4d items %12d bytes\n", c, n[c], b[c] }' \
    "$work/ours.tsv" | sort
if [ -s "$work/ours.bad" ]; then
    echo "THE SCAN OFFERS USER DATA:"
    sed 's/^/  /' "$work/ours.bad"
    exit 1
fi
