#!/usr/bin/env bash
# Runs a command inside a private D-Bus session bus with its own GNOME keyring daemon (secrets
# only, a login keyring unlocked from standard input, HOME in a temporary folder), so Secret
# Service tests never reach the user's own keyring. Exits 77 (skipped) when no such session can
# be made; otherwise with the command's own status.
set -u

if [ "${1:-}" = "--inside" ]; then
    marker=$2
    shift 2
    printf 'tarnwick-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 77
    for _ in $(seq 1 100); do
        # Asks the bus, not the service: a call to the service would have the bus start a second daemon.
        if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
            : >"$marker"
            export TWN_KEYRING_SESSION=1
            "$@"
            exit $?
        fi
        sleep 0.05
    done
    echo "with-keyring: the keyring daemon did not answer" >&2
    exit 77
fi

if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
    echo "with-keyring: dbus-run-session or gnome-keyring-daemon missing" >&2
    exit 77
fi
# The bus, the daemon and anything the bus starts see only a temporary home.
home=$(mktemp -d) || exit 77
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/run"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
marker="$home/started"
dbus-run-session -- "$0" --inside "$marker" "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
status=$?
started=0
[ -e "$marker" ] && started=1
# A session that never started the command is a skip, whatever dbus-run-session answered.
[ "$started" = 1 ] || exit 77
exit "$status"
