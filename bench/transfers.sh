#!/usr/bin/env bash
# The transfer benchmark, run on demand (never by the tests): on loopback, moves
#   (a) one 1 GiB file into tmpfs,
#   (b) 10,000 files of 4 KiB into tmpfs (the peer in 20 sends of 500, an offer's limit),
#   (c) the same 10,000 files onto the machine's disk,
# between two tarnwick-peer processes and with the plain TCP copy (bench-plain-copy, which flushes
# each file once), and for (c) also with `scp -r` over an sshd of its own on 127.0.0.1; prints them
# side by side as the median of the runs with their lowest and highest; where (b)'s time goes; then
# the receiving peer's resident memory idle and at its highest during one and during four
# concurrent transfers.
#
#   bench/transfers.sh [--runs N] [--cases a,b,c,m] [BUILD_DIR]   (default 1 run, all cases, build/release)
#
# m is the memory part: the receiver's resident memory idle and while the 1 GiB file arrives.
#
# The disk folder is made under TWN_BENCH_DISK (default /var/tmp), which must not be tmpfs. The sshd
# for (c) runs from the scratch folder with its own host key, configuration and authorized key; the
# system's sshd and ~/.ssh are left alone. Without an sshd program the script installs openssh-server
# when it runs as root with apt-get (Debian's package enables its service where systemd runs);
# otherwise it says so and leaves that line out.
#
# The times are those of the sending process from start to exit: its start, the handshake and the
# receiver's final answer are in them, as they are in what a user waits for.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=1
cases=a,b,c,m
while [ $# -gt 0 ]; do
    case $1 in
        --runs) runs=$2; shift 2 ;;
        --cases) cases=$2; shift 2 ;;
        *) break ;;
    esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "--runs takes a count of runs" >&2; exit 2; }
wants() { [[ ,$cases, == *,$1,* ]]; }
build=${1:-build/release}
peer=$build/tarnwick-peer
plain=$build/bench-plain-copy
for program in "$peer" "$plain"; do
    [ -x "$program" ] || { echo "no $program: build the release first (tools/run)" >&2; exit 2; }
done

scratch=/dev/shm
[ -d "$scratch" ] && [ -w "$scratch" ] || scratch=${TMPDIR:-/tmp}
work=$(mktemp -d "$scratch/twn-bench-XXXXXX")
disk=""
if wants c; then
    disk=$(mktemp -d "${TWN_BENCH_DISK:-/var/tmp}/twn-bench-disk-XXXXXX")
    disk_type=$(stat -f -c %T "$disk")
    if [ "$disk_type" = tmpfs ] || [ "$disk_type" = ramfs ]; then
        echo "$disk is on $disk_type, not a disk: set TWN_BENCH_DISK to a folder on the disk" >&2
        rmdir "$disk"
        exit 2
    fi
fi
pids=()
made_privsep=""
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
    [ -n "$disk" ] && rm -rf "$disk"
    [ -n "$made_privsep" ] && rmdir "$made_privsep" 2>/dev/null || true
}
trap cleanup EXIT

port=$((20000 + RANDOM % 20000))
big_size=$((1 << 30))
small_count=10000
small_size=4096

echo "preparing the data in $work ..." >&2
mkdir -p "$work/big" "$work/small"
{ wants a || wants m; } && head -c "$big_size" /dev/urandom >"$work/big/one-gib.bin"
if wants b || wants c; then
    head -c $((small_count * small_size)) /dev/urandom >"$work/small.all"
    (cd "$work/small" && split -a 5 -d -b "$small_size" ../small.all part- && rm ../small.all)
fi

# shellcheck source=bench/peer-events.sh
source bench/peer-events.sh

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

# A receiving peer that keeps its data in DATA and places what it receives in INTO, on PORT.
start_receiver() {
    local name=$1 data=$2 into=$3 receiver_port=$4
    mkdir -p "$data" "$into"
    "$peer" receive --data "$data" --into "$into" --port "$receiver_port" --key-file "$work/receiver.key" \
        --trust "$sender_key" >"$work/$name.log" 2>"$work/$name.err" &
    pids+=($!)
    field_of "$work/$name.log" listening port >/dev/null
}
start_receiver receiver "$work/data" "$work/into" "$port"
receiver=${pids[-1]}
sleep 1
idle_rss=$(rss_kib "$receiver")
disk_port=$((port + 2))
if wants c; then
    # Its data folder is on the disk too: the records it keeps are flushed as the files are.
    start_receiver disk-receiver "$disk/data" "$disk/into" "$disk_port"
fi

# send_peer LABEL FILE...: one send to the receiver on tmpfs, or to the one on the disk when
# to_port says so.
to_port=$port
send_peer() {
    "$peer" send --to "127.0.0.1:$to_port" --expect "$receiver_id" --key-file "$work/sender.key" \
        --data "$work/sender-data-$1" "${@:2}"
}
clear_into() { find "$work/into" -mindepth 1 -delete; }

# plain_copy INTO FILE...
plain_copy() {
    local into=$1 plain_port=$((port + 1))
    shift
    rm -rf "$into" && mkdir -p "$into"
    "$plain" receive --port "$plain_port" --into "$into" >"$work/plain.log" &
    local receiving=$!
    field_of "$work/plain.log" listening port >/dev/null
    "$plain" send --to "127.0.0.1:$plain_port" "$@"
    wait "$receiving"
    rm -rf "$into"
}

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
# send_small TIMES LABEL
send_small() {
    local batch
    for batch in $(seq 0 $((small_count / 500 - 1))); do
        timed_send "$1" "$2-$batch" $(printf "$work/small/part-%05d " $(seq $((batch * 500)) $((batch * 500 + 499))))
    done
}

# scp over an sshd of the benchmark's own, on 127.0.0.1 and a port of its own; "" when there is none.
ssh_dir=$work/ssh
ssh_port=$((port + 3))
start_sshd() {
    local sshd
    sshd=$(command -v sshd || true)
    [ -z "$sshd" ] && [ -x /usr/sbin/sshd ] && sshd=/usr/sbin/sshd
    if [ -z "$sshd" ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
        echo "installing openssh-server for the scp line ..." >&2
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends openssh-server openssh-client \
            >"$work/apt.log" 2>&1 || true
        [ -x /usr/sbin/sshd ] && sshd=/usr/sbin/sshd
    fi
    if [ -z "$sshd" ] || ! command -v scp >/dev/null || ! command -v ssh-keygen >/dev/null; then
        echo "no sshd, scp or ssh-keygen here (and none could be installed): the scp line is left out" >&2
        return 1
    fi
    # As root sshd wants its privilege separation folder, which only its own service makes.
    if [ "$(id -u)" = 0 ] && [ ! -d /run/sshd ]; then
        mkdir -m 0755 /run/sshd && made_privsep=/run/sshd
    fi
    mkdir -p "$ssh_dir"
    ssh-keygen -q -t ed25519 -N '' -f "$ssh_dir/host_key"
    ssh-keygen -q -t ed25519 -N '' -f "$ssh_dir/client_key"
    cp "$ssh_dir/client_key.pub" "$ssh_dir/authorized_keys"
    echo "[127.0.0.1]:$ssh_port $(cut -d' ' -f1,2 "$ssh_dir/host_key.pub")" >"$ssh_dir/known_hosts"
    cat >"$ssh_dir/sshd_config" <<CONFIG
ListenAddress 127.0.0.1
Port $ssh_port
HostKey $ssh_dir/host_key
PidFile $ssh_dir/sshd.pid
AuthorizedKeysFile $ssh_dir/authorized_keys
AuthenticationMethods publickey
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
CONFIG
    "$sshd" -D -e -f "$ssh_dir/sshd_config" 2>"$ssh_dir/sshd.log" &
    pids+=($!)
    local _
    for _ in $(seq 50); do
        grep -q "Server listening" "$ssh_dir/sshd.log" 2>/dev/null && break
        sleep 0.1
    done
    if ! scp_to "$ssh_dir/known_hosts" "$ssh_dir/check" >/dev/null 2>&1; then
        echo "the benchmark's own sshd did not take the copy (see below): the scp line is left out" >&2
        cat "$ssh_dir/sshd.log" >&2
        return 1
    fi
}
scp_to() {
    scp -F /dev/null -q -r -P "$ssh_port" -i "$ssh_dir/client_key" -o IdentitiesOnly=yes -o BatchMode=yes \
        -o UserKnownHostsFile="$ssh_dir/known_hosts" -o GlobalKnownHostsFile=/dev/null \
        -o StrictHostKeyChecking=yes "$1" "127.0.0.1:$2"
}
have_scp=""
if wants c && start_sshd; then have_scp=yes; fi

a_peer=() a_plain=() b_peer=() b_plain=() c_peer=() c_plain=() c_scp=()
for run in $(seq "$runs"); do
    if wants a; then
        echo "run $run: (a) one 1 GiB file into tmpfs ..." >&2
        to_port=$port
        a_peer+=("$(seconds_of send_peer "a-$run" "$work/big/one-gib.bin")")
        clear_into
        a_plain+=("$(seconds_of plain_copy "$work/plain-into" "$work/big/one-gib.bin")")
    fi
    if wants b; then
        echo "run $run: (b) $small_count files of $small_size bytes into tmpfs ..." >&2
        to_port=$port
        b_peer+=("$(seconds_of send_small "$work/b.times" "b$run")")
        clear_into
        b_plain+=("$(seconds_of plain_copy "$work/plain-into" "$work"/small/part-*)")
    fi
    if wants c; then
        echo "run $run: (c) the same files onto the disk ..." >&2
        to_port=$disk_port
        c_peer+=("$(seconds_of send_small "$work/c.times" "c$run")")
        find "$disk/into" -mindepth 1 -delete
        c_plain+=("$(seconds_of plain_copy "$disk/plain-into" "$work"/small/part-*)")
        if [ -n "$have_scp" ]; then
            mkdir -p "$disk/scp-into"
            c_scp+=("$(seconds_of scp_to "$work/small" "$disk/scp-into/")")
            [ "$(find "$disk/scp-into/small" -type f | wc -l)" = "$small_count" ] ||
                echo "scp did not copy every file" >&2
            rm -rf "$disk/scp-into"
        fi
        sync
    fi
done
to_port=$port

# Where the time of (b) goes: the cost of a send of one 4 KiB file (the fixed cost of a send), of
# which the start and exit of the process alone (the "id" command), and per file the rest.
b_calls=""
if wants b; then
    echo "(b) the fixed cost of a send ..." >&2
    for i in 1 2 3 4 5; do
        timed_send "$work/one.times" "one-$i" "$work/small/part-00000"
        clear_into
        start=$EPOCHREALTIME
        "$peer" id --key-file "$work/sender.key" >/dev/null
        echo "$start $EPOCHREALTIME" >>"$work/id.times"
    done
    # The receiver's system calls per file during one more send of 500, where strace can attach.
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
fi

if wants m; then
    echo "resident memory during transfers ..." >&2
    # The baseline of the memory runs: the same receiver after the runs, idle again. It holds what
    # those transfers left: their records and history, and memory the allocator keeps for reuse.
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
fi

# "median (lowest-highest)" of the numbers given, with FORMAT for each.
summary() {
    local format=$1
    shift
    printf '%s\n' "$@" | sort -g | awk -v f="$format" '{ v[NR] = $1 }
        END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf f " (" f "-" f ")", m, v[1], v[NR] }'
}
# The numbers of VALUES (a list of seconds) as MiB/s of BYTES.
throughputs() {
    local bytes=$1
    shift
    local seconds
    for seconds in "$@"; do echo "$bytes / 1048576 / $seconds" | bc -l; done
}
# Percent each run of the first list took of the second's time, run by run: OTHER / OURS.
ratios() {
    local -n ours=$1 other=$2
    local i
    for i in "${!ours[@]}"; do echo "100 * ${other[$i]} / ${ours[$i]}" | bc -l; done
}
row() { printf '  %-40s %s\n' "$1" "$2"; }
small_bytes=$((small_count * small_size))

printf '\nmedian (lowest-highest) of %d run(s)\n' "$runs"
if wants a; then
    printf '(a) one 1 GiB file into tmpfs\n'
    row "tarnwick-peer, MiB/s" "$(summary %.1f $(throughputs $big_size "${a_peer[@]}"))"
    row "plain TCP copy, MiB/s" "$(summary %.1f $(throughputs $big_size "${a_plain[@]}"))"
    row "tarnwick-peer as % of plain" "$(summary %.1f $(ratios a_peer a_plain))"
fi
if wants b; then
    printf '(b) %d files of 4 KiB into tmpfs\n' "$small_count"
    row "tarnwick-peer, s" "$(summary %.2f "${b_peer[@]}")"
    row "plain TCP copy, s" "$(summary %.2f "${b_plain[@]}")"
    row "tarnwick-peer as % of plain" "$(summary %.1f $(ratios b_peer b_plain))"
fi
if wants c; then
    printf '(c) the same %d files onto the disk (%s, %s)\n' "$small_count" "$disk_type" "${TWN_BENCH_DISK:-/var/tmp}"
    row "tarnwick-peer, s" "$(summary %.2f "${c_peer[@]}")"
    if [ -n "$have_scp" ]; then
        row "scp -r over a loopback sshd, s" "$(summary %.2f "${c_scp[@]}")"
        row "tarnwick-peer's time as % of scp's" "$(summary %.1f $(ratios c_scp c_peer))"
    else
        row "scp -r over a loopback sshd" "(left out: no sshd)"
    fi
    row "plain TCP copy, one fsync a file, s" "$(summary %.2f "${c_plain[@]}")"
    row "tarnwick-peer as % of plain" "$(summary %.1f $(ratios c_peer c_plain))"
fi

if wants b; then
    # Mean milliseconds between fields A and B of the lines of FILE.
    mean_ms() { awk -v a="$2" -v b="$3" '{ s += $b - $a; n++ } END { printf "%.1f", 1000 * s / n }' "$1"; }
    b_sends=$((small_count / 500))
    one_send=$(mean_ms "$work/one.times" 1 4)
    one_until_answer=$(mean_ms "$work/one.times" 1 2)
    process_alone=$(mean_ms "$work/id.times" 1 2)
    b_until_answer=$(mean_ms "$work/b.times" 1 2)
    b_items=$(mean_ms "$work/b.times" 2 3)
    b_after=$(mean_ms "$work/b.times" 3 4)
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
fi
if wants m; then
    mib() { awk -v kib="$1" 'BEGIN { v = kib / 1024; if (v > -0.05 && v < 0.05) v = 0; printf "%.1f", v }'; }
    memory_row() {
        local total anon file
        read -r total anon file <<<"$2"
        printf '  %-36s %8s %10s %12s\n' "$1" "$(mib "$total")" "$(mib "$anon")" "$(mib "$file")"
    }
    printf '\nreceiver resident memory, MiB          %8s %10s %12s\n' total anonymous file-backed
    memory_row "idle, at start" "$idle_rss"
    memory_row "idle, after the runs" "$settled_rss"
    memory_row "during one transfer (highest)" "$one_rss"
    memory_row "during four transfers (highest)" "$four_rss"
    printf '  the first transfer over idle: %s MiB; each further one: %s MiB\n' \
        "$(mib $((${one_rss%% *} - ${settled_rss%% *})))" "$(mib $(((${four_rss%% *} - ${one_rss%% *}) / 3)))"
fi
