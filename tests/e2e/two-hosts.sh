#!/usr/bin/env bash
# Runs COMMAND [ARGS...] on the first of two private hosts joined by one veth pair: each has its own
# network, mount and UTS namespaces, its own /run with a system D-Bus and an avahi-daemon bound to
# its end of the pair (192.0.2.1 and 192.0.2.2, 2001:db8::1 and ::2). COMMAND reaches the second
# host through TWN_OTHER_HOST, a command prefix that runs its arguments there. Nothing sent can
# leave: neither host has another interface or a route. Exits 77 (skipped) where the namespaces or
# the daemons cannot be had.
set -euo pipefail

skip() {
    echo "two-hosts: $*; skipped" >&2
    exit 77
}
source "$(dirname "$(readlink -f "$0")")/../../tools/netns-lib.sh"

# One host's own /run, name, address and daemons; its end of the pair must be there already.
start_host() {
    local name=$1 link=$2 v4=$3 v6=$4
    mount --make-rprivate /
    mount -t tmpfs -o mode=0755 tmpfs /run
    mkdir -p /run/dbus /run/avahi-daemon
    hostname "$name"
    ip link set lo up
    ip addr add "$v4/24" dev "$link"
    ip -6 addr add "$v6/64" dev "$link" nodad
    ip link set "$link" up
    netns_start_daemons "$name" "$link" /run/avahi-daemon/twn.conf
}

case "${TWN_TWO_HOSTS:-}" in
"")
    [ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
    netns_preflight nsenter ip mount dbus-daemon avahi-daemon avahi-resolve
    exec unshare --net --mount --uts --pid --fork --kill-child --mount-proc env TWN_TWO_HOSTS=first "$0" "$@"
    ;;
second)
    # Waits for its end of the pair, comes up, says so, and stays until the first host goes.
    for _ in $(seq 200); do ip link show twn1 >/dev/null 2>&1 && break; sleep 0.05; done
    ip link show twn1 >/dev/null 2>&1 || skip "the second host got no link"
    start_host twn-second twn1 192.0.2.2 2001:db8::2
    touch "$TWN_READY"
    exec sleep infinity
    ;;
esac

# The first host: it holds the PID namespace, so everything started here ends with it.
# The second host says it is up with a file in the /tmp both see; it goes however this host ends.
ready=$(mktemp -u /tmp/twn-second-ready-XXXXXX)
trap 'rm -f "$ready"' EXIT
TWN_TWO_HOSTS=second TWN_READY=$ready unshare --net --mount --uts "$0" &
second=$!
ip link add twn0 type veth peer name twn1 || skip "cannot make a veth pair"
for _ in $(seq 100); do ip link set twn1 netns "$second" 2>/dev/null && break; sleep 0.05; done
start_host twn-first twn0 192.0.2.1 2001:db8::1
for _ in $(seq 300); do [ -e "$ready" ] && break; kill -0 "$second" 2>/dev/null || skip "the second host failed"; sleep 0.05; done
[ -e "$ready" ] || skip "the second host did not come up"

export TWN_OTHER_HOST="nsenter --target $second --net --mount --uts"
status=0
"$@" || status=$?
exit "$status"
