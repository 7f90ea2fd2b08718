#!/usr/bin/env bash
# Starts Quenbrix on Xvfb with a throwaway home; it snapshots its window once
# the page has said "ready", then quits. Fails when no snapshot appears.
set -euo pipefail
app="$1"
artifacts="$2"
mkdir -p "$artifacts"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
shot="$artifacts/quenbrix-window.png"
rm -f "$shot"
HOME="$home" XDG_CONFIG_HOME= XDG_DATA_HOME= QUENBRIX_SNAPSHOT="$shot" \
  timeout 120 xvfb-run -a -s "-screen 0 1280x900x24" "$app"
test -s "$shot" && echo "window snapshot: $shot"
# A header bar with the primary menu, and nothing that hides or zooms the window.
words="$shot.txt"
grep -qx 'header: Quenbrix' "$words"
for item in 'Preferences' 'Keyboard Shortcuts' 'About Quenbrix' 'Quit'; do
  grep -qx "menu: $item" "$words" || { echo "primary menu lacks $item" >&2; exit 1; }
done
if grep -E '^menu: .*(Hide|Zoom)' "$words"; then echo "macOS-only items in the menu" >&2; exit 1; fi
