#!/bin/sh
# Runs COMMAND [ARGS...] with TWN_SMALL_DISK naming an empty 48 MiB tmpfs, mounted in a mount
# namespace of its own so that nothing outside sees it. Exits 77 (skipped) where no such mount can
# be made (it needs root or user namespaces).
set -u
if [ "${1:-}" != "--inside" ]; then
    [ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
    command -v unshare >/dev/null 2>&1 || { echo "skipped: no unshare"; exit 77; }
    unshare --mount true 2>/dev/null || { echo "skipped: cannot make a mount namespace"; exit 77; }
    exec unshare --mount --propagation private "$0" --inside "$@"
fi
shift
disk=$(mktemp -d) || exit 1
if ! mount -t tmpfs -o size=48m,mode=0700 tmpfs "$disk"; then
    rmdir "$disk"
    echo "skipped: cannot mount a tmpfs"
    exit 77
fi
status=0
TWN_SMALL_DISK=$disk "$@" || status=$?
umount "$disk"
rmdir "$disk"
exit "$status"
