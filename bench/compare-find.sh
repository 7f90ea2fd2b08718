#!/usr/bin/env bash
# Compares our duplicate finder with jdupes -r, fdupes -r and rmlint, and our
# name search with fd and find -name, on one generated tree, in one run, warm
# cache. Prints best-of-N wall times and the ratios to ours, and fails unless
# every duplicate tool reports the same sets and every search the same paths.
#
#   bench/compare-find.sh [--files N] [--folders N] [--runs N] [--tree DIR]
#                         [--build DIR] [--width N] [--install] [--keep]
#
# --install fetches the other tools (Debian packages jdupes fdupes rmlint
# fd-find; time and bc for the script itself) with apt-get first; tools that
# are missing are left out.
# A small smoke run: bench/compare-find.sh --files 10000 --folders 1000
#
# Making the answers comparable:
# - files below 4096 bytes are ours to ignore: jdupes gets -X size+=:4096,
#   fdupes -G 4096, rmlint --size 4096; and every report is filtered the same
#   way before comparing, in case a tool counts differently;
# - hidden files are searched by all (ours with hidden on, rmlint -r);
# - paths that are hard links of one file are one file: every set is compared
#   as the set of its distinct (device, inode), and sets of one are dropped;
# - the search text is "needle", which ~300 file names and no folder hold.
set -euo pipefail

files=100000
folders=10000
runs=3
tree=""
build=""
width=0
keep=0
install=0
while [ $# -gt 0 ]; do
    case "$1" in
        --files) files=$2; shift 2 ;;
        --folders) folders=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --tree) tree=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        --width) width=$2; shift 2 ;;
        --install) install=1; shift ;;
        --keep) keep=1; shift ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

if [ "$install" = 1 ]; then
    apt-get install -y --no-install-recommends jdupes fdupes rmlint fd-find time bc >/dev/null
fi

here=$(cd "$(dirname "$0")" && pwd)
if [ -z "$build" ]; then
    for candidate in "$here/../build/bench" "$here/../build/dev" "$here/../build/ci" "$here/../build"; do
        if [ -x "$candidate/bin/find-cli" ]; then build=$candidate; break; fi
    done
fi
cli="$build/bin/find-cli"
gen="$build/bin/bench-gen-dup-tree"
if [ ! -x "$cli" ] || [ ! -x "$gen" ]; then
    echo "build find-cli and bench-gen-dup-tree first (cmake --build build/dev --target find-cli bench-gen-dup-tree), or pass --build DIR" >&2
    exit 2
fi

generated=0
if [ -z "$tree" ]; then
    tree="${TMPDIR:-/var/tmp}/quenbrix-find-tree-$files-$folders"
fi
if [ ! -d "$tree" ]; then
    echo "generating $files files in $folders folders under $tree …"
    "$gen" "$tree" --files "$files" --folders "$folders"
    generated=1
fi
work=$(mktemp -d)
cleanup() {
    rm -rf "$work"
    if [ "$generated" = 1 ] && [ "$keep" = 0 ]; then rm -rf "$tree"; fi
}
trap cleanup EXIT

# best_of CMD…: "WALL CPU", the best wall time and the best CPU time (user +
# system, all threads) of $runs runs after one warm-up run; the warm-up's
# standard output is kept in $work/last. On a busy machine the CPU time is the
# steadier figure: the wall time also holds the wait for a free core.
best_of() {
    "$@" >"$work/last" 2>/dev/null || true
    local best="" cpu="" wall used
    for _ in $(seq "$runs"); do
        /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >/dev/null 2>&1 || true
        wall=$(awk '{print $1}' "$work/time")
        used=$(awk '{printf "%.2f", $2 + $3}' "$work/time")
        if [ -z "$best" ] || [ "$(echo "$wall < $best" | bc -l)" = 1 ]; then best=$wall; fi
        if [ -z "$cpu" ] || [ "$(echo "$used < $cpu" | bc -l)" = 1 ]; then cpu=$used; fi
    done
    echo "$best $cpu"
}

# canonical_sets FILE: blank-line separated sets → one line per set of distinct
# files of at least 4096 bytes ("dev:ino" sorted), the lines sorted.
canonical_sets() {
    python3 - "$1" <<'EOF'
import os, sys
sets, current = [], []
for line in open(sys.argv[1], encoding='utf-8', errors='surrogateescape').read().split('\n') + ['']:
    if line.strip() == '':
        if current: sets.append(current)
        current = []
    else:
        current.append(line)
out = []
for paths in sets:
    keys = set()
    for p in paths:
        try:
            st = os.lstat(p)
        except OSError:
            continue
        if os.path.stat.S_ISREG(st.st_mode) and st.st_size >= 4096:
            keys.add(f'{st.st_dev}:{st.st_ino}')
    if len(keys) > 1: out.append(' '.join(sorted(keys)))
print('\n'.join(sorted(out)))
EOF
}

echo "tree: $tree ($(find "$tree" -type f | wc -l) files, $(du -sh "$tree" | cut -f1))"
echo "cores: $(nproc)   kernel: $(uname -r)   runs: best of $runs after a warm-up"
status=0

# ---- duplicates ----
declare -a names times
t_ours=$(best_of "$cli" dupes --width "$width" "$tree")
canonical_sets "$work/last" >"$work/ours.sets"
names+=("ours (find-cli dupes)"); times+=("$t_ours")
echo "our sets: $(wc -l <"$work/ours.sets")"
compare_sets() {  # NAME: the warm-up's report against ours
    canonical_sets "$work/last" >"$work/other.sets"
    if cmp -s "$work/ours.sets" "$work/other.sets"; then
        echo "$1: same sets"
    else
        echo "$1: DIFFERENT sets ($(wc -l <"$work/other.sets") against our $(wc -l <"$work/ours.sets"))" >&2
        status=1
    fi
}
if command -v jdupes >/dev/null; then
    names+=("jdupes -r"); times+=("$(best_of jdupes -r -q -X size+=:4096 "$tree")")
    compare_sets "jdupes -r"
fi
if command -v fdupes >/dev/null; then
    names+=("fdupes -r"); times+=("$(best_of fdupes -r -q -G 4096 "$tree")")
    compare_sets "fdupes -r"
fi
if command -v rmlint >/dev/null; then
    # One timed run: rmlint takes tens of times longer than the others.
    names+=("rmlint"); times+=("$(runs=1 best_of rmlint -T df -r --size 4096 -o fdupes:stdout "$tree")")
    compare_sets "rmlint"
fi

# ---- name search ----
sorted_paths() { sort "$work/last" >"$1"; }
declare -a snames stimes
s_ours=$(best_of "$cli" search --width "$width" "$tree" needle)
sorted_paths "$work/ours.paths"
snames+=("ours (find-cli search)"); stimes+=("$s_ours")
echo "our hits: $(wc -l <"$work/ours.paths")"
compare_paths() {
    sorted_paths "$work/other.paths"
    if cmp -s "$work/ours.paths" "$work/other.paths"; then
        echo "$1: same hits"
    else
        echo "$1: DIFFERENT hits ($(wc -l <"$work/other.paths") against our $(wc -l <"$work/ours.paths"))" >&2
        status=1
    fi
}
fd=$(command -v fdfind || command -v fd || true)
if [ -n "$fd" ]; then
    snames+=("fd -u -i -F"); stimes+=("$(best_of "$fd" -u -i -F --absolute-path needle "$tree")")
    compare_paths "fd"
fi
snames+=("find -iname"); stimes+=("$(best_of find "$tree" -iname '*needle*')")
compare_paths "find -iname"

ratio() { if [ "$(echo "$2 > 0" | bc -l)" = 1 ]; then printf '%.2fx' "$(echo "$1 / $2" | bc -l)"; else printf -- '-'; fi; }
report() {  # OURS ("WALL CPU"), then name / "WALL CPU" pairs
    local ours_wall=${1% *} ours_cpu=${1#* }; shift
    printf '%-26s %9s %11s %9s %11s\n' "tool" "wall s" "/ ours" "cpu s" "/ ours"
    while [ $# -gt 0 ]; do
        local wall=${2% *} cpu=${2#* }
        printf '%-26s %9s %11s %9s %11s\n' "$1" "$wall" "$(ratio "$wall" "$ours_wall")" \
            "$cpu" "$(ratio "$cpu" "$ours_cpu")"
        shift 2
    done
}
echo
echo "duplicates"
args=(); for i in "${!names[@]}"; do args+=("${names[$i]}" "${times[$i]}"); done
report "$t_ours" "${args[@]}"
echo
echo "name search"
args=(); for i in "${!snames[@]}"; do args+=("${snames[$i]}" "${stimes[$i]}"); done
report "$s_ours" "${args[@]}"
exit $status
