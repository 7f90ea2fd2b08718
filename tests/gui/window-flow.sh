#!/usr/bin/env bash
# Drives the real window (WebKitGTK) through a scan and a clean to the Trash
# with WebKitWebDriver on a virtual display. Skips (77) only where that can't run.
set -euo pipefail
app="$1"
artifacts="$2"
for tool in xvfb-run WebKitWebDriver node; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed (scripts/setup.sh installs it)"
    exit 77
  fi
done
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec timeout 240 xvfb-run -a -s "-screen 0 1280x900x24" node "$here/window-flow.mjs" "$app" "$artifacts"
