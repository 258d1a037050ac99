#!/usr/bin/env bash
# The idle receiver's resident memory with a full inbound ledger (200 records of 500 items, made by
# bench_ledger), run on demand: a `tarnwick-peer receive` started on a data folder holding that
# ledger, measured once it is idle after its start, and again once it is idle after a run of
# transfers into it (sends of 500 small files and one large file, each admission evicting the
# oldest record, each progress saving the whole ledger).
#
#   bench/idle-memory.sh [--runs N] [--settle S] [--ledger FILE] BUILD_DIR [BUILD_DIR...]
#
# Each BUILD_DIR holds tarnwick-peer; the first also bench_ledger, which makes the ledger once. The
# runs take the build folders in turn, so that two builds are compared under the same load of the
# machine. --ledger takes a ledger kept by an earlier bench_ledger run (TWN_LEDGER_KEEP) instead:
# its records expire 75 minutes after that run. --settle is how long the receiver is left idle before each measurement (default 3 s).
# Prints, per build folder, the median (lowest-highest) of the runs, in MiB: resident in total,
# anonymous (the process's own), and file-backed (program and library code).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=1
settle=3
ledger=""
while [ $# -gt 0 ]; do
    case $1 in
        --runs) runs=$2; shift 2 ;;
        --settle) settle=$2; shift 2 ;;
        --ledger) ledger=$2; shift 2 ;;
        *) break ;;
    esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "--runs takes a count of runs" >&2; exit 2; }
[ $# -gt 0 ] || { echo "usage: $0 [--runs N] [--settle S] BUILD_DIR [BUILD_DIR...]" >&2; exit 2; }
builds=("$@")
for build in "${builds[@]}"; do
    [ -x "$build/tarnwick-peer" ] || { echo "no $build/tarnwick-peer" >&2; exit 2; }
done
[ -n "$ledger" ] || [ -x "${builds[0]}/bench_ledger" ] || { echo "no ${builds[0]}/bench_ledger" >&2; exit 2; }

scratch=/dev/shm
[ -d "$scratch" ] && [ -w "$scratch" ] || scratch=${TMPDIR:-/tmp}
work=$(mktemp -d "$scratch/twn-idle-memory-XXXXXX")
receiver=""
cleanup() {
    [ -n "$receiver" ] && kill "$receiver" 2>/dev/null && wait "$receiver" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

if [ -z "$ledger" ]; then
    echo "making the full ledger with ${builds[0]}/bench_ledger ..." >&2
    TWN_LEDGER_KEEP=$work/ledger "${builds[0]}/bench_ledger" >"$work/bench_ledger.log" 2>&1 ||
        { cat "$work/bench_ledger.log" >&2; exit 1; }
    ledger=$work/ledger/inbound-transfers.json
fi

mkdir -p "$work/small"
head -c $((2000 * 4096)) /dev/urandom >"$work/small.all"
(cd "$work/small" && split -a 4 -d -b 4096 ../small.all part- && rm ../small.all)
head -c $((256 << 20)) /dev/urandom >"$work/big.bin"

# shellcheck source=bench/peer-events.sh
source bench/peer-events.sh

# "total anonymous" resident KiB of PID.
rss_kib() {
    awk '/^VmRSS:/ { total = $2 } /^RssAnon:/ { anon = $2 } END { print total + 0, anon + 0 }' "/proc/$1/status"
}

peer0=${builds[0]}/tarnwick-peer
"$peer0" id --key-file "$work/sender.key" >"$work/sender.id"
"$peer0" id --key-file "$work/receiver.key" >"$work/receiver.id"
sender_key=$(field_of "$work/sender.id" id publicKey)
receiver_id=$(field_of "$work/receiver.id" id deviceId)

# measure BUILD INDEX: one run of BUILD's receiver; appends "start_total start_anon after_total
# after_anon" to $work/INDEX.kib.
measure() {
    local peer=$1/tarnwick-peer index=$2 port=$((20000 + RANDOM % 20000))
    rm -rf "$work/data" "$work/into" "$work/sender-data"
    # The receiver keeps its documents in the data folder's "documents".
    mkdir -p "$work/data/documents" "$work/into"
    cp "$ledger" "$work/data/documents/"
    "$peer" receive --data "$work/data" --into "$work/into" --port "$port" --key-file "$work/receiver.key" \
        --trust "$sender_key" >"$work/receiver.log" 2>"$work/receiver.err" &
    receiver=$!
    field_of "$work/receiver.log" listening port >/dev/null
    sleep "$settle"
    local at_start
    at_start=$(rss_kib "$receiver")
    send() {
        "$peer" send --to "127.0.0.1:$port" --expect "$receiver_id" --key-file "$work/sender.key" \
            --data "$work/sender-data" "$@" >"$work/send.log"
        grep -q '"completed":true' "$work/send.log" || { echo "a send did not complete" >&2; cat "$work/send.log" >&2; }
    }
    local batch
    for batch in 0 1 2 3; do
        send $(printf "$work/small/part-%04d " $(seq $((batch * 500)) $((batch * 500 + 499))))
        find "$work/into" -mindepth 1 -delete
    done
    send "$work/big.bin"
    find "$work/into" -mindepth 1 -delete
    sleep "$settle"
    echo "$at_start $(rss_kib "$receiver")" >>"$work/$index.kib"
    kill "$receiver"
    wait "$receiver" 2>/dev/null || true
    receiver=""
}

for run in $(seq "$runs"); do
    for index in "${!builds[@]}"; do
        echo "run $run: ${builds[$index]} ..." >&2
        measure "${builds[$index]}" "$index"
    done
done

# "median (lowest-highest)" in MiB of column COLUMN of FILE.
summary() {
    awk -v c="$2" '{ print $c / 1024 }' "$1" | sort -g | awk '{ v[NR] = $1 }
        END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf "%5.1f (%.1f-%.1f)", m, v[1], v[NR] }'
}
file_backed() { awk '{ print $1 - $2, $3 - $4 }' "$1" >"$1.file"; }

printf '\nidle receiver with a full ledger, MiB, median (lowest-highest) of %d run(s), settled %s s\n' "$runs" "$settle"
for index in "${!builds[@]}"; do
    file_backed "$work/$index.kib"
    printf '%s\n' "${builds[$index]}"
    printf '  %-22s total %s  anonymous %s  file-backed %s\n' "after start" \
        "$(summary "$work/$index.kib" 1)" "$(summary "$work/$index.kib" 2)" "$(summary "$work/$index.kib.file" 1)"
    printf '  %-22s total %s  anonymous %s  file-backed %s\n' "after the transfers" \
        "$(summary "$work/$index.kib" 3)" "$(summary "$work/$index.kib" 4)" "$(summary "$work/$index.kib.file" 2)"
done
