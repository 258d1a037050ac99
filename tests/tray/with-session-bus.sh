#!/usr/bin/env bash
# Runs a command on a private D-Bus session bus that can start no service: a notification server or
# file manager installed on the machine is never activated, so a test sees only the fakes it
# registers itself, and a name nobody owns stays missing. HOME and the XDG folders lie in a
# temporary folder. Exits 77 (skipped) when no such bus can be made; otherwise with the command's
# own status.
set -u

if ! command -v dbus-run-session >/dev/null || ! command -v dbus-daemon >/dev/null; then
    echo "with-session-bus: dbus-run-session or dbus-daemon missing" >&2
    exit 77
fi
home=$(mktemp -d) || exit 77
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/run"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
# A session bus without <standard_session_servicedirs/>: nothing can be auto-started on it.
cat >"$home/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$home/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
export TWN_PRIVATE_SESSION_BUS=1
dbus-run-session --config-file="$home/bus.conf" -- "$@"
status=$?
# dbus-run-session answers 127 when the bus could not start: no environment, so skipped.
[ "$status" -eq 127 ] && exit 77
exit "$status"
