#!/usr/bin/env bash
# Fails when a source file includes a header of a higher layer. Layers, lowest first
# (the same order as the libraries in Quenbrix/CMakeLists.txt):
#   0 shared      shared/ (also all the daemon may use besides its own folder)
#   1 platform    Quenbrix/platform/: the effect interfaces and their Linux implementations,
#                 with the tool runner, administrator shell and daemon client in
#                 Quenbrix/privileged/
#   2 walk        Quenbrix/manifest/ (the delete log) and Quenbrix/walk/ (listing, sizing)
#   3 engines     the engine files of each subsystem folder (tidy/, diskmap/, panels/…)
#   4 page        Quenbrix/shell/ (the page bridge, payloads, answer scripts)
#   5 actions     *Actions.* and *Answers.*: page messages mapped to engine calls, and the answers built
#   6 apps        Quenbrix/main.cpp, the main window (shell/MainWindow.*), the bridge harness
# A file may include its own layer and those below. The daemon (QuenbrixHelper/) includes
# only its own folder and shared/. The build enforces most of this too (each library sees
# only the headers of what it links); this check also covers headers that no source of a
# library happens to include yet.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"

# Known crossings in today's tree, as "including file -> included file". Each is debt to
# pay off by moving code, never a pattern to copy; remove a line once its crossing is gone.
allowed=(
)

# Prints the layer of a repository file, or nothing for files outside the layered tree.
layer_of() {
    local file="$1" name="${1##*/}"
    case "$file" in
        shared/*) echo 0 ;;
        QuenbrixHelper/*) echo daemon ;;
        Quenbrix/main.cpp | Quenbrix/shell/MainWindow.* | tests/harness/*) echo 6 ;;
        Quenbrix/Actions.*) echo 5 ;;
        Quenbrix/platform/*) echo 1 ;;
        Quenbrix/privileged/*Actions.*) echo 5 ;;
        Quenbrix/privileged/*) echo 1 ;;
        Quenbrix/manifest/* | Quenbrix/walk/*) echo 2 ;;
        Quenbrix/shell/*) echo 4 ;;
        Quenbrix/*)
            case "$name" in
                *Actions.* | *Answers.*) echo 5 ;;
                *) echo 3 ;;
            esac ;;
    esac
}

# Maps an include as written to the repository file it names (include roots: the
# including file's folder, Quenbrix/, the repository root).
resolve() {
    local from="$1" include="$2" candidate
    for candidate in "$(dirname "$from")/$include" "Quenbrix/$include" "$include" "$include.in"; do
        if [[ -f "$candidate" ]]; then
            echo "${candidate%.in}"
            return
        fi
    done
}

is_allowed() {
    local pair="$1" entry
    for entry in "${allowed[@]}"; do [[ "$entry" == "$pair" ]] && return 0; done
    return 1
}

failed=0
declare -A crossings=()
while IFS= read -r file; do
    from_layer="$(layer_of "$file")"
    [[ -n "$from_layer" ]] || continue
    while IFS= read -r include; do
        target="$(resolve "$file" "$include")"
        [[ -n "$target" ]] || continue  # a generated or system header
        target="$(realpath --relative-to=. "$target")"
        to_layer="$(layer_of "$target")"
        [[ -n "$to_layer" ]] || continue
        if [[ "$from_layer" == daemon ]]; then
            [[ "$to_layer" == daemon || "$to_layer" == 0 ]] && continue
        elif [[ "$to_layer" != daemon && "$to_layer" -le "$from_layer" ]]; then
            continue
        fi
        crossings["$file -> $target"]=1
        is_allowed "$file -> $target" && continue
        echo "layer violation: $file (layer $from_layer) includes $target (layer $to_layer)" >&2
        failed=1
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files 'shared/*' 'Quenbrix/*' 'QuenbrixHelper/*' 'tests/harness/*' |
         grep -E '\.(h|cpp|inl|in)$')

# A stale allowance hides nothing today but would hide a new crossing tomorrow.
for entry in "${allowed[@]}"; do
    if [[ -z "${crossings[$entry]:-}" ]]; then
        echo "stale layer allowance: $entry" >&2
        failed=1
    fi
done

exit "$failed"
