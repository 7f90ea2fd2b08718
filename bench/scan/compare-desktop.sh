#!/bin/sh
# What the cleanup scan offers on a realistic desktop home, against what
# bleachbit's preview offers with its cache, thumbnail, Trash, crash-report
# and log cleaners (never its history, cookie, session or chat-log cleaners).
# Both run as black boxes on the same generated home; both lists are checked
# against the home's user data, settings, keys and tokens.
#
#   bench/scan/compare-desktop.sh [BUILD_DIR]
#
# Needs the Debian package bleachbit. Sizes of both sides are the allocated
# blocks of the regular files below what each offers.
set -eu

build=${1:-build/dev}
bench="$build/bin/scan-bench"
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$bench" ] || { echo "build scan-bench first: cmake --build $build --target scan-bench" >&2; exit 2; }
command -v bleachbit > /dev/null || { echo "bleachbit is not installed (apt-get install bleachbit)" >&2; exit 2; }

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

# bleachbit: every cache, thumbnail, Trash, crash-report and log cleaner it has.
cleaners=$(bleachbit --list-cleaners 2>/dev/null |
    grep -E '\.(cache|Cache|crash_reports|trash|logs|Logs|log|debug_logs|rotated_logs)$' |
    grep -vE '^(hexchat|pidgin|amsn|emesene|skype|seamonkey)\.|chat_logs|^deepscan\.' |
    tr '\n' ' ')
start=$(date +%s.%N)
# shellcheck disable=SC2086
HOME="$home" XDG_CACHE_HOME= XDG_CONFIG_HOME= XDG_DATA_HOME= XDG_STATE_HOME= \
    bleachbit --preview $cleaners > "$work/bleachbit.out" 2> /dev/null || true
end=$(date +%s.%N)
theirs_seconds=$(echo "$end - $start" | bc -l)
sed -n 's/^Delete [^ ]* //p' "$work/bleachbit.out" > "$work/theirs.paths"
theirs_entries=$(wc -l < "$work/theirs.paths")
theirs_bytes=$(allocated < "$work/theirs.paths")
theirs_said=$(sed -n 's/^Disk space to be recovered: //p' "$work/bleachbit.out")
violations < "$work/theirs.paths" | sort -u > "$work/theirs.bad"

printf 'home: %s bytes allocated in regular files\n' "$home_bytes"
printf 'cleaners: %s\n' "$cleaners"
printf 'scan:      %d items, %s bytes (%.1f %%), %.2f s, %d touching user data\n' \
    "$ours_items" "$ours_bytes" "$(echo "100 * $ours_bytes / $home_bytes" | bc -l)" \
    "$ours_seconds" "$(wc -l < "$work/ours.bad")"
printf 'bleachbit: %d entries, %s bytes (%.1f %%; it says %s), %.2f s, %d touching user data\n' \
    "$theirs_entries" "$theirs_bytes" "$(echo "100 * $theirs_bytes / $home_bytes" | bc -l)" \
    "$theirs_said" "$theirs_seconds" "$(wc -l < "$work/theirs.bad")"
echo "scan by category:"
awk -F '\t' '{ n[$1]++; b[$1] += $2 } END { for (c in n) printf "  %-9s %4d items %12d bytes\n", c, n[c], b[c] }' \
    "$work/ours.tsv" | sort
if [ -s "$work/theirs.bad" ]; then
    echo "bleachbit offers user data, settings or tokens:"
    sed 's/^/  /' "$work/theirs.bad"
fi
echo "junk bleachbit leaves that the scan offers (top folders):"
sed "s|^$home/||" "$work/ours.paths" | sort > "$work/ours.rel"
sed "s|^$home/||" "$work/theirs.paths" | sort > "$work/theirs.rel"
while IFS= read -r item; do
    grep -qF -- "$item" "$work/theirs.rel" || printf '  %s\n' "$item"
done < "$work/ours.rel"
if [ -s "$work/ours.bad" ]; then
    echo "THE SCAN OFFERS USER DATA:"
    sed 's/^/  /' "$work/ours.bad"
    exit 1
fi
