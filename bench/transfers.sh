#!/usr/bin/env bash
# The transfer benchmark, run on demand (never by the tests): on loopback into tmpfs, moves
#   (a) one 1 GiB file and (b) 10,000 files of 4 KiB (the peer in 20 sends of 500, an offer's limit)
# between two tarnwick-peer processes and with the plain TCP copy (bench-plain-copy), and prints
# both throughputs and their ratio side by side; where (b)'s time goes; then the receiving peer's
# resident memory idle and at its highest during one and during four concurrent transfers.
#
#   bench/transfers.sh [BUILD_DIR]      (default build/release, which tools/run builds)
#
# The times are those of the sending process from start to exit: its start, the handshake and the
# receiver's final answer are in them, as they are in what a user waits for.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
peer=$build/tarnwick-peer
plain=$build/bench-plain-copy
for program in "$peer" "$plain"; do
    [ -x "$program" ] || { echo "no $program: build the release first (tools/run)" >&2; exit 2; }
done

scratch=/dev/shm
[ -d "$scratch" ] && [ -w "$scratch" ] || scratch=${TMPDIR:-/tmp}
work=$(mktemp -d "$scratch/twn-bench-XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

port=$((20000 + RANDOM % 20000))
big_size=$((1 << 30))
small_count=10000
small_size=4096

echo "preparing the data in $work ..." >&2
mkdir -p "$work/big" "$work/small"
head -c "$big_size" /dev/urandom >"$work/big/one-gib.bin"
head -c $((small_count * small_size)) /dev/urandom >"$work/small.all"
(cd "$work/small" && split -a 5 -d -b "$small_size" ../small.all part- && rm ../small.all)

# The first field of the given event's first line in FILE, waiting up to 30 s for it.
field_of() {
    local file=$1 event=$2 key=$3
    for _ in $(seq 300); do
        local line
        line=$(grep -m1 "\"event\":\"$event\"" "$file" 2>/dev/null || true)
        if [ -n "$line" ]; then
            sed -E "s/.*\"$key\":\"?([^\",}]*)\"?.*/\1/" <<<"$line"
            return 0
        fi
        sleep 0.1
    done
    echo "no $event event in $file" >&2
    return 1
}

# The resident memory of PID in KiB: "total anonymous file-backed". Anonymous memory is the
# process's own (heap, stacks, buffers); file-backed pages are the code of the program and its
# libraries, resident once touched and shared with every other process that maps them.
rss_kib() {
    [ -r "/proc/$1/status" ] || { echo "0 0 0"; return; }
    awk '/^VmRSS:/ { total = $2 } /^RssAnon:/ { anon = $2 } END { print total + 0, anon + 0, total - anon }' \
        "/proc/$1/status" 2>/dev/null
}

# Samples the resident memory of PID every 50 ms while WATCHED runs; prints the sample with the
# highest total, in rss_kib's form.
peak_rss_while() {
    local pid=$1 peak="0 0 0" now
    shift
    "$@" >/dev/null &
    local watched=$!
    while kill -0 "$watched" 2>/dev/null; do
        now=$(rss_kib "$pid")
        [ "${now%% *}" -gt "${peak%% *}" ] && peak=$now
        sleep 0.05
    done
    wait "$watched"
    echo "$peak"
}

seconds_of() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

"$peer" id --key-file "$work/sender.key" >"$work/sender.id"
"$peer" id --key-file "$work/receiver.key" >"$work/receiver.id"
sender_key=$(field_of "$work/sender.id" id publicKey)
receiver_id=$(field_of "$work/receiver.id" id deviceId)

mkdir -p "$work/into" "$work/data"
"$peer" receive --data "$work/data" --into "$work/into" --port "$port" --key-file "$work/receiver.key" \
    --trust "$sender_key" >"$work/receiver.log" 2>"$work/receiver.err" &
receiver=$!
pids+=("$receiver")
field_of "$work/receiver.log" listening port >/dev/null
sleep 1
idle_rss=$(rss_kib "$receiver")

send_peer() {
    "$peer" send --to "127.0.0.1:$port" --expect "$receiver_id" --key-file "$work/sender.key" \
        --data "$work/sender-data-$1" "${@:2}"
}
clear_into() { find "$work/into" -mindepth 1 -delete; }

plain_copy() {
    local into=$work/plain-into plain_port=$((port + 1))
    rm -rf "$into" && mkdir -p "$into"
    "$plain" receive --port "$plain_port" --into "$into" >"$work/plain.log" &
    local receiving=$!
    field_of "$work/plain.log" listening port >/dev/null
    "$plain" send --to "127.0.0.1:$plain_port" "$@"
    wait "$receiving"
}

echo "(a) one 1 GiB file ..." >&2
a_peer=$(seconds_of send_peer a "$work/big/one-gib.bin")
clear_into
a_plain=$(seconds_of plain_copy "$work/big/one-gib.bin")

# One offer holds at most 500 items: the peer sends the small files in sends of 500, one after another.
# Each send's start, its "connected" event (the receiver's answer to the offer has come), its "result"
# event and its exit are noted in FILE, one line of seconds a send.
timed_send() {
    local times=$1 start=$EPOCHREALTIME connected=$EPOCHREALTIME result=$EPOCHREALTIME line
    shift
    while IFS= read -r line; do
        case $line in
            *'"event":"connected"'*) connected=$EPOCHREALTIME ;;
            *'"event":"result"'*)
                result=$EPOCHREALTIME
                [[ $line == *'"completed":true'* ]] || echo "send $1 did not complete: $line" >&2
                ;;
        esac
    done < <(send_peer "$@")
    echo "$start $connected $result $EPOCHREALTIME" >>"$times"
}
send_small() {
    local batch
    for batch in $(seq 0 $((small_count / 500 - 1))); do
        timed_send "$work/b.times" "b-$batch" $(printf "$work/small/part-%05d " $(seq $((batch * 500)) $((batch * 500 + 499))))
    done
}
echo "(b) $small_count files of $small_size bytes ..." >&2
b_peer=$(seconds_of send_small)
clear_into
b_plain=$(seconds_of plain_copy "$work"/small/part-*)

# Where the time of (b) goes: the cost of a send of one 4 KiB file (the fixed cost of a send), of
# which the start and exit of the process alone (the "id" command), and per file the rest.
echo "(b) the fixed cost of a send ..." >&2
for i in 1 2 3 4 5; do
    timed_send "$work/one.times" "one-$i" "$work/small/part-00000"
    clear_into
    start=$EPOCHREALTIME
    "$peer" id --key-file "$work/sender.key" >/dev/null
    echo "$start $EPOCHREALTIME" >>"$work/id.times"
done
# Mean milliseconds between fields A and B of the lines of FILE.
mean_ms() { awk -v a="$2" -v b="$3" '{ s += $b - $a; n++ } END { printf "%.1f", 1000 * s / n }' "$1"; }
b_sends=$((small_count / 500))
one_send=$(mean_ms "$work/one.times" 1 4)
one_until_answer=$(mean_ms "$work/one.times" 1 2)
process_alone=$(mean_ms "$work/id.times" 1 2)
b_until_answer=$(mean_ms "$work/b.times" 1 2)
b_items=$(mean_ms "$work/b.times" 2 3)
b_after=$(mean_ms "$work/b.times" 3 4)

# The receiver's system calls per file during one more send of 500, where strace can attach.
b_calls=""
if command -v strace >/dev/null; then
    echo "(b) the receiver's system calls per file ..." >&2
    strace -c -f -p "$receiver" -o "$work/receiver.strace" 2>/dev/null &
    tracer=$!
    sleep 1
    send_peer calls $(printf "$work/small/part-%05d " $(seq 0 499)) >/dev/null || true
    kill -INT "$tracer" 2>/dev/null || true
    wait "$tracer" 2>/dev/null || true
    clear_into
    b_calls=$(awk '$NF ~ /^(fsync|fdatasync|openat|unlink|rename|linkat|write|futex)$/ { n[$NF] = $4 }
                   END { printf "fsync %.1f, open %.1f, write %.1f, unlink %.1f, rename+link %.1f, futex (thread hand-offs) %.1f",
                         (n["fsync"] + n["fdatasync"]) / 500, n["openat"] / 500, n["write"] / 500, n["unlink"] / 500,
                         (n["rename"] + n["linkat"]) / 500, n["futex"] / 500 }' "$work/receiver.strace" 2>/dev/null || true)
fi

echo "resident memory during transfers ..." >&2
# The baseline of the memory runs: the same receiver after (a) and (b), idle again. It holds what
# those 21 transfers left: their records and history, and memory the allocator keeps for reuse.
sleep 1
settled_rss=$(rss_kib "$receiver")
one_rss=$(peak_rss_while "$receiver" send_peer one "$work/big/one-gib.bin")
clear_into
four() {
    local senders=() i
    for i in 1 2 3 4; do
        send_peer "four-$i" "$work/big/one-gib.bin" >/dev/null &
        senders+=($!)
    done
    for i in "${senders[@]}"; do wait "$i"; done
}
four_rss=$(peak_rss_while "$receiver" four)
clear_into

mib_per_s() { echo "scale=1; $1 / 1048576 / $2" | bc -l; }
ratio() { echo "scale=1; 100 * $2 / $1" | bc -l; }
small_bytes=$((small_count * small_size))

printf '\n%-34s %14s %14s %8s\n' "" "tarnwick-peer" "plain TCP" "ratio"
printf '%-34s %10s MiB/s %10s MiB/s %7s%%\n' "(a) 1 GiB file" "$(mib_per_s $big_size "$a_peer")" \
    "$(mib_per_s $big_size "$a_plain")" "$(ratio "$a_peer" "$a_plain")"
printf '%-34s %10s MiB/s %10s MiB/s %7s%%\n' "(b) $small_count files of 4 KiB" "$(mib_per_s $small_bytes "$b_peer")" \
    "$(mib_per_s $small_bytes "$b_plain")" "$(ratio "$b_peer" "$b_plain")"
printf '%-34s %10.2f s    %10.2f s\n' "(b) time" "$b_peer" "$b_plain"
printf '\n(b) where the time goes, %d sends of 500 files (times are means):\n' "$b_sends"
printf '  a send of one 4 KiB file          %7s ms   (x %d sends: %.2f s)\n' "$one_send" "$b_sends" \
    "$(echo "$b_sends * $one_send / 1000" | bc -l)"
printf '    process start and exit          %7s ms\n' "$process_alone"
printf '    until the offer is answered     %7s ms   (start, key, connection, handshake, offer, admission)\n' \
    "$one_until_answer"
printf '  a send of 500 files               %7s ms   = until answered %s + items %s + end %s\n' \
    "$(echo "$b_until_answer + $b_items + $b_after" | bc -l)" "$b_until_answer" "$b_items" "$b_after"
printf '  per file: offer and admission     %7.3f ms   (answer of 500 less answer of one, / 499)\n' \
    "$(echo "($b_until_answer - $one_until_answer) / 499" | bc -l)"
printf '  per file: items                   %7.3f ms   (Item, Data, ItemDone on the wire; reading, writing, placing)\n' \
    "$(echo "$b_items / 500" | bc -l)"
[ -n "$b_calls" ] && printf '  receiver system calls per file: %s\n' "$b_calls"
mib() { awk -v kib="$1" 'BEGIN { v = kib / 1024; if (v > -0.05 && v < 0.05) v = 0; printf "%.1f", v }'; }
memory_row() {
    local total anon file
    read -r total anon file <<<"$2"
    printf '  %-36s %8s %10s %12s\n' "$1" "$(mib "$total")" "$(mib "$anon")" "$(mib "$file")"
}
printf '\nreceiver resident memory, MiB          %8s %10s %12s\n' total anonymous file-backed
memory_row "idle, at start" "$idle_rss"
memory_row "idle, after (a) and (b)" "$settled_rss"
memory_row "during one transfer (highest)" "$one_rss"
memory_row "during four transfers (highest)" "$four_rss"
printf '  the first transfer over idle: %s MiB; each further one: %s MiB\n' \
    "$(mib $((${one_rss%% *} - ${settled_rss%% *})))" "$(mib $(((${four_rss%% *} - ${one_rss%% *}) / 3)))"
