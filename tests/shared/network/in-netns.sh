#!/bin/sh
# Runs a test program inside a network namespace of its own: only a loopback link to begin with,
# and sysfs remounted so /sys/class/net lists that namespace's links. Nothing the test does reaches
# the machine's own network. Exits 77 (skipped) when the namespace cannot be made.
set -u
if [ "${1:-}" != "--inside-namespace" ]; then
    command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 || { echo "skipped: no unshare or ip"; exit 77; }
    unshare --net --mount true 2>/dev/null || { echo "skipped: cannot make a network namespace"; exit 77; }
    exec unshare --net --mount --propagation private "$0" --inside-namespace "$@"
fi
shift
# Never touch sysfs or links of the namespace the machine itself runs in.
[ "$(readlink /proc/self/ns/net)" != "$(readlink /proc/1/ns/net)" ] || { echo "not in a namespace of our own"; exit 1; }
mount -t sysfs sysfs /sys || { echo "skipped: cannot remount sysfs"; exit 77; }
ip link set lo up || exit 1
TWN_TEST_NETNS=1 exec "$@"
