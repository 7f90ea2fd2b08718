#!/bin/sh
# Runs a real polkitd on a private system bus, seeing only the given actions
# and rules folders (bind-mounted over the system's in a private mount
# namespace, so the machine's own polkit is never touched).
#   private-polkit.sh <work folder> <actions folder> <rules folder>
# The bus listens on <work folder>/bus; stop it by killing this script's process group.
set -e
work=$1 actions=$2 rules=$3
cat > "$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
exec unshare --mount --propagation private sh -c '
  mount --bind "$1" /usr/share/polkit-1/actions
  mount --bind "$2" /etc/polkit-1/rules.d
  dbus-daemon --config-file="$3/bus.conf" --nofork --nopidfile 2>/dev/null &
  while [ ! -S "$3/bus" ]; do sleep 0.05; done
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$3/bus" exec /usr/lib/polkit-1/polkitd --no-debug
' sh "$actions" "$rules" "$work"
