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
source "$(dirname "$(readlink -f "$0")")/netns-lib.sh"

if [ "${TWN_IN_NETNS:-}" != 1 ]; then
    [ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
    netns_preflight ip mount dbus-daemon avahi-daemon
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
netns_start_daemons twn-netns twn0 "$config_dir/avahi-daemon.conf"

export TWN_AVAHI_CONFIG="$config_dir/avahi-daemon.conf"
status=0
"$@" || status=$?
exit "$status"
