#!/bin/sh
# Puts back what Quenbrix's cleanup moved aside, using the delete manifest.
#
#   restore-tidy.command [--all | --admin-only] [--manifest FILE] [--delete-me DIR]
#
#   --all         items the deep clean moved into the delete-me folder, and items
#                 the clean moved to the Trash that the Trash still holds (default)
#   --admin-only  only the deep clean's items (run with sudo: they belong to root)
#
# Nothing is ever overwritten: an item whose original place is taken again stays
# where it is and is reported. Items no longer held (the Trash or the delete-me
# folder was emptied since) are counted, not chased.

set -u

mode=all
# Run through sudo, the manifest is still the invoking user's, not root's.
home=${HOME:-}
if [ "$(id -u)" = 0 ] && [ -n "${SUDO_USER:-}" ]; then
    home=$(getent passwd "$SUDO_USER" | cut -d: -f6)
fi
state=${XDG_STATE_HOME:-}
case "$state" in
    /*) ;;
    *) state="$home/.local/state" ;;
esac
manifest="$state/quenbrix/tidy-manifest.log"
deleteme=/var/lib/quenbrix/delete-me

while [ $# -gt 0 ]; do
    case "$1" in
        --all) mode=all ;;
        --admin-only) mode=admin ;;
        --manifest) shift; manifest="${1:?--manifest needs a file}" ;;
        --delete-me) shift; deleteme="${1:?--delete-me needs a folder}" ;;
        *) printf 'Unknown option: %s\n' "$1" >&2; exit 2 ;;
    esac
    shift
done

if [ ! -r "$manifest" ]; then
    printf 'No delete manifest at %s — nothing to restore.\n' "$manifest"
    exit 0
fi

tab=$(printf '\t')

# The manifest escapes "\" "\t" "\n" "\r" and non-UTF-8 bytes ("\xhh"). This
# turns each wanted line into "KIND<tab>SOURCE<tab>STORED" with both paths in the
# escape form of printf %b (octal for raw bytes), so no path can break the line.
records() {
    LC_ALL=C awk -F '\t' -v mode="$mode" '
        function hexval(h,    digits) {
            digits = "0123456789abcdef"
            h = tolower(h)
            return (index(digits, substr(h, 1, 1)) - 1) * 16 + index(digits, substr(h, 2, 1)) - 1
        }
        function forprintf(s,    out, i, n, c, d) {
            out = ""; n = length(s)
            for (i = 1; i <= n; i++) {
                c = substr(s, i, 1)
                if (c != "\\") { out = out c; continue }
                d = substr(s, i + 1, 1)
                if (d == "\\") { out = out "\\\\"; i++ }
                else if (d == "t") { out = out "\\t"; i++ }
                else if (d == "n") { out = out "\\n"; i++ }
                else if (d == "r") { out = out "\\r"; i++ }
                else if (d == "x" && substr(s, i + 2, 2) ~ /^[0-9a-fA-F][0-9a-fA-F]$/) {
                    out = out sprintf("\\0%03o", hexval(substr(s, i + 2, 2))); i += 3
                }
                else out = out "\\\\"
            }
            return out
        }
        NF >= 7 && $6 == "→" && ($2 == "QUARANTINED" || ($2 == "TRASHED" && mode == "all")) {
            printf "%s\t%s\t%s\n", $2, forprintf($5), forprintf($7)
        }' "$manifest"
}

# printf %b drops nothing but a trailing newline would vanish in $(…); the X keeps it.
decode() {
    decoded=$(printf '%bX' "$1")
    decoded=${decoded%X}
}

restored=0
failed=0
gone=0
is_root=no
[ "$(id -u)" = 0 ] && is_root=yes

report_failure() {
    failed=$((failed + 1))
    printf 'Not restored (%s): %s\n' "$1" "$2"
}

# Writes the records to a file first, so the loop's moves never race the reading.
list=$(mktemp "${TMPDIR:-/tmp}/qb-restore.XXXXXX") || exit 1
trap 'rm -f "$list"' EXIT
records > "$list"

while IFS="$tab" read -r kind source stored; do
    decode "$source"; source=$decoded
    decode "$stored"; stored=$decoded
    case "$source" in
        /*) ;;
        *) report_failure "not an absolute path" "$source"; continue ;;
    esac
    case "$source" in
        */../*|*/..) report_failure "not a plain path" "$source"; continue ;;
    esac
    if [ "$kind" = QUARANTINED ]; then
        # Only what the deep clean itself put there: <delete-me>/<stamp><source>.
        rest=${stored#"$deleteme"/}
        stamp=${rest%%/*}
        case "$stamp" in
            ''|*[!0-9]*) report_failure "not from the delete-me folder" "$source"; continue ;;
        esac
        if [ "$stored" != "$deleteme/$stamp$source" ]; then
            report_failure "not from the delete-me folder" "$source"; continue
        fi
    fi
    if [ ! -e "$stored" ] && [ ! -L "$stored" ]; then
        gone=$((gone + 1))
        continue
    fi
    if [ -e "$source" ] || [ -L "$source" ]; then
        report_failure "something is already there" "$source"
        continue
    fi
    parent=${source%/*}
    [ -n "$parent" ] || parent=/
    error=$(/bin/mkdir -p -- "$parent" 2>&1 && /bin/mv -n -- "$stored" "$source" 2>&1)
    if [ -e "$stored" ] || [ -L "$stored" ] || { [ ! -e "$source" ] && [ ! -L "$source" ]; }; then
        if [ "$kind" = QUARANTINED ] && [ "$is_root" = no ]; then
            error="needs administrator rights — run it with sudo and --admin-only"
        fi
        report_failure "${error:-the move failed}" "$source"
        continue
    fi
    restored=$((restored + 1))
    printf 'Restored: %s\n' "$source"
    # Put back from a freedesktop Trash: the Trash's note on it goes too.
    case "$stored" in
        */Trash/files/*)
            trash=${stored%/files/*}
            /bin/rm -f -- "$trash/info/${stored##*/}.trashinfo"
            ;;
    esac
done < "$list"

printf '\nRestored %d item(s); %d could not be restored' "$restored" "$failed"
if [ "$gone" -gt 0 ]; then
    printf '; %d no longer held (the Trash or the delete-me folder was emptied)' "$gone"
fi
printf '.\n'
[ "$failed" -eq 0 ]
