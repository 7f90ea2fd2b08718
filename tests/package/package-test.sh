#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine with dpkg, checks the
# installed programs and files, removes it again and checks that nothing of it
# is left behind, the user's approval included. It changes the machine, so it
# runs only as root and only when asked: CI=true or QUENBRIX_PACKAGE_TEST=1.
#   package-test.sh <repo> <work-dir>
# Exit 77: skipped.
set -euo pipefail
repo="$1"
work="$2"

skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ "${CI:-}" = true ] || [ "${QUENBRIX_PACKAGE_TEST:-}" = 1 ] ||
  skip "installs a package on this machine; set QUENBRIX_PACKAGE_TEST=1 (CI does) to run it"
[ "$(id -u)" -eq 0 ] || skip "dpkg -i needs root"
command -v dpkg-deb >/dev/null && command -v lintian >/dev/null || skip "dpkg-dev and lintian are needed"

package=quenbrix
units=/etc/systemd/system
wants="$units/sockets.target.wants/quenbrix-helper.socket"
rules=/etc/polkit-1/rules.d/49-quenbrix-helper-*.rules  # one per approving user
rule=/etc/polkit-1/rules.d/49-quenbrix-helper-1000.rules
state=/var/lib/quenbrix
deleteme="$state/delete-me"
marker="$work/installed-by-package-test"
mkdir -p "$work"

installed() { [ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null)" = "ii " ]; }
known() { dpkg-query -W "$package" >/dev/null 2>&1; }

# Another process may hold dpkg's lock for a moment (an apt run, say).
dpkg_retry() {
  local attempt output
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    if output="$(LC_ALL=C dpkg "$@" 2>&1)"; then
      printf '%s\n' "$output"
      return 0
    fi
    printf '%s\n' "$output"
    grep -q 'was locked by another process' <<<"$output" || return 1
    sleep 3
  done
  return 1
}

# A Quenbrix of the machine's own is never replaced; a run that died here is cleaned up.
if known; then
  [ -f "$marker" ] || skip "a $package package this test did not install is on this machine"
  dpkg_retry --purge "$package" >/dev/null
fi
for own in "$units/quenbrix-helper.service" "$units/quenbrix-helper.socket" "$wants" $rules "$state"; do
  if [ -e "$own" ] || [ -L "$own" ]; then
    [ -f "$marker" ] || skip "$own exists: Quenbrix is in use on this machine"
  fi
done

made=()  # folders this test creates outside the package, removed when empty
cleanup() {
  set +e
  if known; then dpkg_retry --purge "$package" >/dev/null; fi
  rm -f "$wants" "$rule" "$units/quenbrix-helper.service" "$units/quenbrix-helper.socket"
  rm -rf "$state"
  local folder
  for folder in "${made[@]}"; do rmdir "$folder" 2>/dev/null; done
  rm -f "$marker"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
make_folder() {
  if [ ! -d "$1" ]; then
    make_folder "$(dirname "$1")"
    mkdir "$1"
    made=("$1" "${made[@]}")
  fi
}

echo "== building the package"
deb="$("$repo/scripts/package.sh" "$work/build")"
echo "$deb"

echo "== lintian"
lintian --fail-on error,warning "$deb" || fail "lintian reports errors or warnings"

# Every path in the package that is not on the machine yet must be gone after removal.
mapfile -t paths < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/\?$')
new_paths=()
for path in "${paths[@]}"; do
  [ -e "$path" ] || [ -L "$path" ] || new_paths+=("$path")
done

install_package() {
  touch "$marker"
  dpkg_retry -i "$deb" || fail "dpkg -i failed"
  installed || { echo "FAIL: $package is not installed"; exit 1; }
}

echo "== installing"
install_package
id=org.quenbrix.Quenbrix
for path in /usr/bin/Quenbrix /usr/libexec/quenbrix/QuenbrixHelper /lib/systemd/system/quenbrix-helper.socket \
  /lib/systemd/system/quenbrix-helper.service /usr/share/polkit-1/actions/org.quenbrix.helper.policy \
  /usr/share/applications/$id.desktop /usr/share/metainfo/$id.metainfo.xml \
  /usr/share/icons/hicolor/scalable/apps/$id.svg /usr/share/icons/hicolor/128x128/apps/$id.png \
  /usr/share/quenbrix/resources/tidy/index.html; do
  [ -f "$path" ] || fail "$path is not installed"
done
# The window test's way in (WebDriver, alerts answered from a file) is not built into the package.
! grep -aqF -- '--automation=' /usr/bin/Quenbrix || fail "the installed app takes the test-only --automation switch"
# The app's "Remove…" keeps the action file when a package owns it.
dpkg-query -S /usr/share/polkit-1/actions/org.quenbrix.helper.policy >/dev/null ||
  fail "dpkg does not own the polkit action"
# Installing never approves the helper: that stays the user's act in the app.
[ ! -e "$wants" ] && [ ! -L "$wants" ] || fail "installing switched the helper on"
! compgen -G "$rules" >/dev/null || fail "installing wrote an approval rule"

echo "== the installed helper's self-test"
/usr/libexec/quenbrix/QuenbrixHelper --selftest || fail "QuenbrixHelper --selftest failed"

echo "== the installed app on a virtual display"
"$repo/tests/gui/smoke.sh" /usr/bin/Quenbrix "$work/artifacts" || fail "the installed app's smoke test failed"

echo "== menu entry and software-centre metadata"
desktop-file-validate /usr/share/applications/$id.desktop || fail "desktop-file-validate"
appstreamcli validate --no-net /usr/share/metainfo/$id.metainfo.xml || fail "appstreamcli validate"
[ "$(sed -n 's/^Exec=//p' /usr/share/applications/$id.desktop)" = Quenbrix ] &&
  [ "$(command -v Quenbrix)" = /usr/bin/Quenbrix ] || fail "the menu entry does not start /usr/bin/Quenbrix"

if [ -d /run/systemd/system ]; then
  echo "== socket activation"
  systemctl daemon-reload || fail "systemctl daemon-reload"
  systemctl start quenbrix-helper.socket && [ -S /run/quenbrix/helper.sock ] ||
    fail "systemd did not open the helper's socket"
  systemctl stop quenbrix-helper.socket quenbrix-helper.service
else
  echo "SKIPPED: socket activation of the helper (no running systemd on this machine)"
fi

# What an approval leaves on the machine: the units the app copies into /etc,
# the socket's enablement and the polkit rule; and a deep clean's delete-me
# folder that still holds an item.
approve() {
  install -m 0644 /lib/systemd/system/quenbrix-helper.socket /lib/systemd/system/quenbrix-helper.service "$units/"
  make_folder "$(dirname "$wants")"
  ln -sfn "$units/quenbrix-helper.socket" "$wants"
  make_folder "$(dirname "$rule")"
  echo 'polkit.addRule(function () { return polkit.Result.NOT_HANDLED; });' >"$rule"
}
approve
mkdir -p "$deleteme/1765540000/var/cache/example"
echo kept >"$deleteme/1765540000/var/cache/example/item"

echo "== removing"
dpkg_retry -r "$package" || fail "dpkg -r failed"
! installed || fail "$package is still installed"
for path in "${new_paths[@]}"; do
  [ ! -e "$path" ] && [ ! -L "$path" ] || fail "left behind: $path"
done
for path in "$units/quenbrix-helper.socket" "$units/quenbrix-helper.service" "$wants" "$rule" /run/quenbrix; do
  [ ! -e "$path" ] && [ ! -L "$path" ] || fail "removal left the approval behind: $path"
done
[ "$(cat "$deleteme/1765540000/var/cache/example/item" 2>/dev/null)" = kept ] ||
  fail "removal touched what the delete-me folder holds"
dpkg_retry --purge "$package" >/dev/null || fail "dpkg --purge failed"
[ -f "$deleteme/1765540000/var/cache/example/item" ] || fail "purging touched what the delete-me folder holds"

echo "== removing with an empty delete-me folder"
rm -rf "$state"
install_package
mkdir -p "$deleteme"
dpkg_retry -r "$package" || fail "dpkg -r failed"
[ ! -e "$state" ] || fail "removal left the empty delete-me folder behind"
dpkg_retry --purge "$package" >/dev/null

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the package installs, works and removes cleanly"
