#!/usr/bin/env bash
# `cmake --install` into a scratch DESTDIR lays out a whole installation for the
# build's prefix, and the helper trusts the app at that prefix.
#   install-layout.sh <build-dir> <install-prefix>
set -euo pipefail
build="$1"
prefix="$2"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage" cmake --install "$build" >/dev/null
root="$stage$prefix"
units="$root/lib/systemd/system"
if [ "$prefix" = /usr ]; then units="$stage/lib/systemd/system"; fi
id=org.quenbrix.Quenbrix

failures=0
expect_file() {
  if [ ! -f "$1" ]; then echo "missing: ${1#"$stage"}"; failures=$((failures + 1)); fi
}
for path in \
  "$root/bin/Quenbrix" \
  "$root/libexec/quenbrix/QuenbrixHelper" \
  "$root/share/quenbrix/resources/tidy/index.html" \
  "$root/share/quenbrix/resources/systemd/quenbrix-helper.socket" \
  "$root/share/applications/$id.desktop" \
  "$root/share/icons/hicolor/scalable/apps/$id.svg" \
  "$root/share/icons/hicolor/128x128/apps/$id.png" \
  "$root/share/metainfo/$id.metainfo.xml" \
  "$root/share/polkit-1/actions/org.quenbrix.helper.policy" \
  "$units/quenbrix-helper.socket" \
  "$units/quenbrix-helper.service"; do
  expect_file "$path"
done
for program in "$root/bin/Quenbrix" "$root/libexec/quenbrix/QuenbrixHelper"; do
  if [ -f "$program" ] && [ ! -x "$program" ]; then echo "not executable: ${program#"$stage"}"; failures=$((failures + 1)); fi
done

# The service starts the installed helper, and the helper serves the installed app only.
if [ -f "$units/quenbrix-helper.service" ] &&
   ! grep -qx "ExecStart=$prefix/libexec/quenbrix/QuenbrixHelper" "$units/quenbrix-helper.service"; then
  echo "the service does not start $prefix/libexec/quenbrix/QuenbrixHelper"; failures=$((failures + 1))
fi
if [ -f "$root/libexec/quenbrix/QuenbrixHelper" ] &&
   ! grep -qaF "$prefix/bin/Quenbrix" "$root/libexec/quenbrix/QuenbrixHelper"; then
  echo "the helper does not trust $prefix/bin/Quenbrix"; failures=$((failures + 1))
fi
# A PNG's first chunk is IHDR with its width and height: 128 x 128.
if [ -f "$root/share/icons/hicolor/128x128/apps/$id.png" ] &&
   [ "$(od -An -tx1 -j12 -N12 "$root/share/icons/hicolor/128x128/apps/$id.png" | tr -d ' \n')" != \
     494844520000008000000080 ]; then
  echo "the 128 px icon is not a 128 x 128 PNG"; failures=$((failures + 1))
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures problem(s) in the installation under $prefix"
  exit 1
fi
echo "installation under $prefix is complete"
