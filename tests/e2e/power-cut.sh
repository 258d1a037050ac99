#!/bin/bash
# A power cut of a real receiver, at each step of placing received files: an ext4 image and a btrfs
# image on tmpfs, loop-mounted, hold a `tarnwick-peer receive`'s download and data folders. A send of
# a few hundred small files and a larger one runs until the receiver reaches the cut point; there it
# is stopped and the image's backing file copied: the copy is what the disk holds when the power
# goes. The copy is mounted in its place, a receiver started on it, and the sender's retry finishes.
# Then every file in the download folder has the right bytes, none is placed twice, and no partial
# file is left. The copy comes back on another loop device, and btrfs, which numbers its mounts
# itself, under another anonymous device, as a disk may be numbered otherwise after a restart.
#
# The receiver runs under strace, which holds it at the cut point: a system call of the step after
# the cut is held at its exit, and, where the cut comes before it, skipped. Nothing of this is in
# the program itself.
#
#   power-cut.sh TARNWICK_PEER
#
# Needs root (loop devices, mounts), strace, mkfs.ext4 and mkfs.btrfs; exits 77 (skipped) without.
set -u
peer=${1:?usage: power-cut.sh TARNWICK_PEER}
skip() { echo "skipped: $*"; exit 77; }

if [ "${TWN_POWER_CUT_INSIDE:-}" != yes ]; then
    [ "$(id -u)" -eq 0 ] || skip "needs root for loop devices and mounts"
    for tool in strace losetup mkfs.ext4 mkfs.btrfs unshare cmp; do
        command -v "$tool" >/dev/null 2>&1 || skip "no $tool"
    done
    unshare --mount true 2>/dev/null || skip "cannot make a mount namespace"
    TWN_POWER_CUT_INSIDE=yes exec unshare --mount --propagation private "$0" "$@"
fi

work=$(mktemp -d) || exit 1
mount -t tmpfs -o size=1200m,mode=0700 tmpfs "$work" || { rmdir "$work"; skip "cannot mount a tmpfs"; }
mnt=$work/mnt
mkdir -p "$mnt" "$work/source" "$work/holder"
device=""
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
    wait 2>/dev/null
    mountpoint -q "$mnt" && umount "$mnt"
    mountpoint -q "$work/holder" && umount "$work/holder"
    [ -n "$device" ] && losetup -d "$device" 2>/dev/null
    umount "$work"
    rmdir "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# waitFor FILE PATTERN SECONDS: until a line of FILE matches PATTERN.
waitFor() {
    local i
    for i in $(seq $(($3 * 20))); do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}

# gone PID: once the process has ended (strace's tracee is no child of ours to wait for).
gone() {
    local i
    for i in $(seq 200); do
        [ -e "/proc/$1" ] || return 0
        sleep 0.05
    done
    echo "process $1 did not end"
    exit 1
}

field() { grep -o "\"$2\":\"[0-9a-f]*\"" <<<"$1" | head -1 | cut -d'"' -f4; }

receiverId=$(field "$("$peer" id --key-file "$work/receiver.key")" deviceId)
senderKey=$(field "$("$peer" id --key-file "$work/sender.key")" publicKey)
[ -n "$receiverId" ] && [ -n "$senderKey" ] || { echo "no identities"; exit 1; }

# 300 small files (one to eight KiB) around one larger file, which is placed on its own.
head -c $((3 * 1024 * 1024)) /dev/urandom >"$work/source/large.bin"
for i in $(seq 300); do head -c $((RANDOM % 8192 + 1)) /dev/urandom >"$work/source/small-$i.bin"; done
files=()
for i in $(seq 150); do files+=("$work/source/small-$i.bin"); done
files+=("$work/source/large.bin")
for i in $(seq 151 300); do files+=("$work/source/small-$i.bin"); done

sums=$(cd "$work/source" && sha256sum -- * | sort -k2)
port=$((20000 + RANDOM % 20000))

# startReceiver LOG [STRACE ARGS...]: a receiver on the mounted image, its pid in $receiver (and
# strace's in $tracer) once it listens.
startReceiver() {
    local log=$1
    shift
    local command=("$peer" receive --data "$mnt/data" --into "$mnt/into" --port "$port" --host 127.0.0.1
                   --key-file "$work/receiver.key" --trust "$senderKey")
    if [ $# -gt 0 ]; then
        strace -f -qq -e signal=none --seccomp-bpf -o "$work/strace.log" "$@" "${command[@]}" >"$log" 2>&1 &
        tracer=$!
        pids+=("$tracer")
        waitFor "$log" '"event":"listening"' 30 || { echo "the traced receiver did not listen"; exit 1; }
        receiver=$(ps -o pid= --ppid "$tracer" | tr -d ' ')
    else
        tracer=""
        "${command[@]}" >"$log" 2>&1 &
        receiver=$!
        pids+=("$receiver")
        waitFor "$log" '"event":"listening"' 30 || { echo "the receiver did not listen"; exit 1; }
    fi
}

# round FS CUT STRACE ARGS...: one transfer cut where the strace arguments hold it (none: once the
# sender is told Completed).
round() {
    local fs=$1 cut=$2
    shift 2
    echo "--- $fs, cut $cut"
    local start=$SECONDS
    local image=$work/disk.img copy=$work/copy.img
    truncate -s 256m "$image"
    if [ "$fs" = ext4 ]; then mkfs.ext4 -q "$image"; else mkfs.btrfs -q "$image" >/dev/null; fi
    device=$(losetup --find --show "$image") || { echo "no loop device"; exit 77; }
    mount "$device" "$mnt" || { echo "cannot mount $fs"; exit 77; }
    mkdir -p "$mnt/data" "$mnt/into"

    : >"$work/strace.log"
    startReceiver "$work/receiver-1.log" "$@"
    "$peer" send --to "127.0.0.1:$port" --expect "$receiverId" --key-file "$work/sender.key" \
        --data "$work/sender-data" "${files[@]}" >"$work/sender.log" 2>&1 &
    local sender=$!
    pids+=("$sender")
    if [ $# -gt 0 ]; then
        waitFor "$work/strace.log" 'DELAYED' 120 || { fail "$fs $cut: never reached"; }
    else
        waitFor "$work/sender.log" '"event":"result"' 120 || { fail "$fs $cut: never reached"; }
    fi
    echo "cut reached after $((SECONDS - start)) s"
    kill -STOP "$receiver"
    # The sender waits too, so that its retry finds the next receiver listening rather than nobody
    # (after which it would wait much longer).
    kill -STOP "$sender" 2>/dev/null
    # What the disk holds when the power goes.
    cp --sparse=always "$image" "$copy"
    kill -KILL "$receiver"
    # strace would sit out the rest of its hold.
    [ -n "$tracer" ] && kill -KILL "$tracer"
    wait "${tracer:-$receiver}" 2>/dev/null
    gone "$receiver"
    local number
    number=$(stat -c %d "$mnt/into")
    umount "$mnt"
    # Another loop device: the old one is let go only once the copy has its own.
    local old=$device
    device=$(losetup --find --show "$copy") || { echo "no second loop device"; exit 77; }
    losetup -d "$old"
    # Anonymous device numbers go lowest first: a mount made now takes the one btrfs had.
    mount -t tmpfs -o size=1m tmpfs "$work/holder"
    if ! mount "$device" "$mnt"; then
        fail "$fs $cut: the copy does not mount"
        umount "$work/holder"
        losetup -d "$device"
        device=""
        return
    fi
    [ "$(stat -c %d "$mnt/into")" != "$number" ] || fail "$fs $cut: the copy has the device number $number again"

    local reported=no
    grep -q '"completed":true' "$work/sender.log" && reported=yes
    startReceiver "$work/receiver-2.log"
    kill -CONT "$sender" 2>/dev/null
    echo "restarted after $((SECONDS - start)) s"
    if ! wait "$sender"; then
        fail "$fs $cut: the send did not finish"
        cat "$work/sender.log"
    fi
    if [ "$reported" = no ]; then
        waitFor "$work/receiver-2.log" '"event":"ended"' 30 || fail "$fs $cut: the retry did not end"
    fi
    kill -TERM "$receiver"
    wait "$receiver"
    gone "$receiver"

    # Right bytes, each file once (a file placed twice has a numbered name), every file there.
    local placed
    placed=$(cd "$mnt/into" && sha256sum -- * | sort -k2)
    if [ "$placed" != "$sums" ]; then
        fail "$fs $cut: the download folder holds other files than were sent:"
        diff <(echo "$sums") <(echo "$placed") | head -20
    fi
    local left
    if [ "$reported" = yes ]; then
        # The receiver on the copy may not know that the transfer ended: what it placed may keep a
        # second name in the partials folder until the transfer expires, but no partial file.
        left=$(find "$mnt/data/partials" -name '*.part' -links 1 | wc -l)
    else
        left=$(find "$mnt/data/partials" -type f | wc -l)
    fi
    [ "$left" -eq 0 ] || fail "$fs $cut: $left files left in the partials folder"
    echo "$fs, cut $cut: $(wc -l <<<"$placed") files placed ($((SECONDS - start)) s)"

    umount "$mnt"
    umount "$work/holder"
    losetup -d "$device"
    device=""
    rm -f "$image" "$copy"
    rm -rf "$work/sender-data"
    pids=()
}

hold=delay_exit=60000000
for fs in ext4 btrfs; do
    round "$fs" "after staging, before the flush" -e trace=syncfs -e "inject=syncfs:error=EIO:$hold:when=1"
    round "$fs" "after the flush, before the links" -e trace=syncfs -e "inject=syncfs:$hold:when=1"
    round "$fs" "after the links, before their flush" -P "$mnt/into" -e trace=fsync \
        -e "inject=fsync:error=EIO:$hold:when=1"
    round "$fs" "after the links' flush, before the marks" -P "$mnt/into" -e trace=fsync \
        -e "inject=fsync:$hold:when=1"
    round "$fs" "after Complete was sent"
done
[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "every cut left every file whole, once"
