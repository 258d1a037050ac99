#!/usr/bin/env bash
# Runs COMMAND [ARGS...] inside new network, mount, UTS and PID namespaces that hold a private /run,
# a veth pair on documentation-range addresses, a private system D-Bus and an avahi-daemon restricted
# to that pair. Nothing sent there can leave the namespace: it has no other interface and no route.
# Exits 77 (skipped) where the namespaces or the daemons cannot be had.
set -euo pipefail

skip() {
    echo "in-netns: $*; skipped" >&2
    exit 77
}

if [ "${TWN_IN_NETNS:-}" != 1 ]; then
    [ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
    for tool in unshare ip mount dbus-daemon avahi-daemon; do
        command -v "$tool" >/dev/null || PATH="$PATH:/usr/sbin:/sbin" command -v "$tool" >/dev/null ||
            skip "$tool is not installed"
    done
    unshare --net --mount --uts --pid --fork --kill-child --mount-proc true 2>/dev/null ||
        skip "cannot make namespaces here"
    export PATH="$PATH:/usr/sbin:/sbin"
    exec unshare --net --mount --uts --pid --fork --kill-child --mount-proc env TWN_IN_NETNS=1 "$0" "$@"
fi

# From here on we are alone in the namespaces.
mount --make-rprivate /
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p /run/dbus /run/avahi-daemon
hostname twn-netns

ip link set lo up
ip link add twn0 type veth peer name twn1 || skip "cannot make a veth pair"
ip addr add 192.0.2.1/24 dev twn0
ip addr add 192.0.2.2/24 dev twn1
ip -6 addr add 2001:db8::1/64 dev twn0 nodad
ip -6 addr add 2001:db8::2/64 dev twn1 nodad
ip link set twn0 up
ip link set twn1 up

config_dir=$(mktemp -d)
trap 'rm -rf "$config_dir"' EXIT
cat >"$config_dir/avahi-daemon.conf" <<CONF
[server]
host-name=twn-netns
use-ipv4=yes
use-ipv6=yes
allow-interfaces=twn0
enable-dbus=yes
ratelimit-interval-usec=0
[wide-area]
enable-wide-area=no
[publish]
publish-workstation=no
publish-hinfo=no
[reflector]
enable-reflector=no
CONF

dbus-daemon --system --fork --nopidfile || skip "cannot start a system D-Bus"
for _ in $(seq 100); do [ -S /run/dbus/system_bus_socket ] && break; sleep 0.05; done
[ -S /run/dbus/system_bus_socket ] || skip "the system D-Bus did not come up"

avahi-daemon --daemonize --no-chroot --no-drop-root --no-rlimits -f "$config_dir/avahi-daemon.conf" ||
    skip "cannot start avahi-daemon"
for _ in $(seq 200); do avahi-daemon --check 2>/dev/null && break; sleep 0.05; done
avahi-daemon --check 2>/dev/null || skip "avahi-daemon did not come up"
# The daemon is up once it answers on the bus under its host name.
for _ in $(seq 200); do
    [ "$(avahi-resolve --name twn-netns.local 2>/dev/null | cut -f1)" = twn-netns.local ] && break
    sleep 0.05
done

export TWN_AVAHI_CONFIG="$config_dir/avahi-daemon.conf"
status=0
"$@" || status=$?
exit "$status"
