#!/usr/bin/env bash
# Sets up, builds and starts Quenbrix.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$repo/scripts/setup.sh"
"$repo/scripts/build.sh" app -DQUENBRIX_TESTS=OFF -DQUENBRIX_BENCH=OFF
app="$repo/build/app/bin/Quenbrix"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found. Quenbrix is a desktop app; to run it on a virtual display:"
  echo "  xvfb-run -a -s '-screen 0 1280x900x24' $app"
  echo "Starting it that way now (Ctrl+C to stop)."
  exec xvfb-run -a -s "-screen 0 1280x900x24" "$app"
fi
exec "$app"
