#!/usr/bin/env bash
# The transfer benchmark, run on demand (never by the tests): on loopback, moves
#   (a) one 1 GiB file into tmpfs,
#   (b) 10,000 files of 4 KiB into tmpfs: the peer in one process (which sends them as consecutive
#       transfers of 500, an offer's limit) and in 20 processes of 500 each, as a script would,
#   (c) the same 10,000 files onto the machine's disk,
# between two tarnwick-peer processes, with the plain TCP copy (bench-plain-copy, which flushes each
# file once), and for (b) and (c) with `rsync -a` and `scp -r` over an sshd of its own on 127.0.0.1;
# prints them side by side as the median of the runs with their lowest and highest; where (b)'s time
# goes and every system call the receiver makes for a send of 500 files; then the receiving peer's
# resident memory idle and at its highest during one and during four concurrent transfers.
#
#   bench/transfers.sh [--runs N] [--cases a,b,c,m] [--cpus LIST] [BUILD_DIR]
#       (default 1 run, all cases, no pinning, build/release)
#
# m is the memory part: the receiver's resident memory idle and while the 1 GiB file arrives.
# --cpus runs every process of every contender (receivers, senders, sshd, scp, rsync) on the CPUs
# LIST (taskset's form, e.g. 5-7).
#
# Every contender is timed the same way: its receiver is already listening (a tarnwick-peer receive,
# bench-plain-copy's receiver, the sshd), and the span runs from the start of its sending process
# (the first one, for 20 processes) to that process's exit (the last one's). Each sender exits only
# once the receiver has stored everything: tarnwick-peer on the receiver's Complete, the plain copy
# when its receiver closes after its last flush, scp and rsync when their remote side ends. Starting
# a receiver and clearing what it received lie outside the span. Each span is printed as it is
# taken, in seconds since the benchmark's start, beside the moment its receiver was seen listening.
#
# The disk folder is made under TWN_BENCH_DISK (default /var/tmp), which must not be tmpfs. The sshd
# runs from the scratch folder with its own host key, configuration and authorized key; the system's
# sshd and ~/.ssh are left alone. Nothing is installed: without sshd (package openssh-server) the
# scp and rsync lines are left out, without rsync (package rsync) its line, saying so.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=1
cases=a,b,c,m
cpus=""
while [ $# -gt 0 ]; do
    case $1 in
        --runs) runs=$2; shift 2 ;;
        --cases) cases=$2; shift 2 ;;
        --cpus) cpus=$2; shift 2 ;;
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
pin=()
if [ -n "$cpus" ]; then
    taskset -c "$cpus" true || { echo "--cpus $cpus: taskset cannot use these CPUs" >&2; exit 2; }
    pin=(taskset -c "$cpus")
fi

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
# One offer holds at most 500 items.
per_send=500

echo "preparing the data in $work ..." >&2
mkdir -p "$work/big" "$work/small"
{ wants a || wants m; } && head -c "$big_size" /dev/urandom >"$work/big/one-gib.bin"
if wants b || wants c; then
    head -c $((small_count * small_size)) /dev/urandom >"$work/small.all"
    (cd "$work/small" && split -a 5 -d -b "$small_size" ../small.all part- && rm ../small.all)
fi
small_files=("$work"/small/part-*)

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

# Seconds since the benchmark's start, of an $EPOCHREALTIME.
t0=$EPOCHREALTIME
since_start() { awk -v t="$1" -v z="$t0" 'BEGIN { printf "%.3f", t - z }'; }

# timed LABEL READY COMMAND...: the span of COMMAND, from its start to its exit (its output dropped),
# printed on standard error beside READY, when its receiver was seen listening; its seconds on
# standard output, or "failed" when COMMAND failed.
timed() {
    local label=$1 ready=$2 start end status=0
    shift 2
    start=$EPOCHREALTIME
    "$@" >/dev/null || status=$?
    end=$EPOCHREALTIME
    local seconds
    seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    printf '    %-34s from %9s to %9s s: %7.3f s   (receiver listening at %s s)%s\n' "$label" \
        "$(since_start "$start")" "$(since_start "$end")" "$seconds" "$(since_start "$ready")" \
        "$([ "$status" = 0 ] || echo "   FAILED ($status)")" >&2
    if [ "$status" = 0 ]; then echo "$seconds"; else echo failed; fi
}

# expect_files FOLDER: says so when FOLDER does not hold every small file (looked at outside the spans).
expect_files() {
    local count
    count=$(find "$1" -type f | wc -l)
    [ "$count" = "$small_count" ] || echo "    $1 holds $count files, not $small_count" >&2
}

"$peer" id --key-file "$work/sender.key" >"$work/sender.id"
"$peer" id --key-file "$work/receiver.key" >"$work/receiver.id"
sender_key=$(field_of "$work/sender.id" id publicKey)
receiver_id=$(field_of "$work/receiver.id" id deviceId)

# A receiving peer that keeps its data in DATA and places what it receives in INTO, on PORT; the
# moment it was seen listening in $ready.
ready=""
start_receiver() {
    local name=$1 data=$2 into=$3 receiver_port=$4
    mkdir -p "$data" "$into"
    "${pin[@]}" "$peer" receive --data "$data" --into "$into" --port "$receiver_port" \
        --key-file "$work/receiver.key" --trust "$sender_key" >"$work/$name.log" 2>"$work/$name.err" &
    pids+=($!)
    field_of "$work/$name.log" listening port >/dev/null
    ready=$EPOCHREALTIME
}
start_receiver receiver "$work/data" "$work/into" "$port"
receiver=${pids[-1]}
receiver_ready=$ready
sleep 1
idle_rss=$(rss_kib "$receiver")
disk_port=$((port + 2))
if wants c; then
    # Its data folder is on the disk too: the records it keeps are flushed as the files are.
    start_receiver disk-receiver "$disk/data" "$disk/into" "$disk_port"
    disk_receiver_ready=$ready
fi

# send_peer LABEL FILE...: one send to the receiver on tmpfs, or to the one on the disk when
# to_port says so.
to_port=$port
send_peer() {
    "${pin[@]}" "$peer" send --to "127.0.0.1:$to_port" --expect "$receiver_id" --key-file "$work/sender.key" \
        --data "$work/sender-data-$1" "${@:2}"
}
clear_folder() { find "$1" -mindepth 1 -delete; }

# The plain copy's receiver, started outside the span: plain_listen INTO, then plain_send FILE...,
# then plain_end INTO, which waits for the receiver and removes what it received.
plain_port=$((port + 1))
plain_listen() {
    rm -rf "$1" && mkdir -p "$1"
    "${pin[@]}" "$plain" receive --port "$plain_port" --into "$1" >"$work/plain.log" &
    plain_receiving=$!
    field_of "$work/plain.log" listening port >/dev/null
    ready=$EPOCHREALTIME
}
plain_send() { "${pin[@]}" "$plain" send --to "127.0.0.1:$plain_port" "$@"; }
plain_end() {
    wait "$plain_receiving" || echo "    the plain copy's receiver failed" >&2
    rm -rf "$1"
}

# timed_send TIMES LABEL FILE...: one sending process. Its start, the "connected" event of its last
# transfer (the receiver's answer to the offer has come), that transfer's "result" event and its exit
# are noted in TIMES, one line of seconds a process. Fails unless every transfer completed.
timed_send() {
    local times=$1 start=$EPOCHREALTIME connected=$EPOCHREALTIME result=$EPOCHREALTIME line results=0 failed=0
    shift
    while IFS= read -r line; do
        case $line in
            *'"event":"connected"'*) connected=$EPOCHREALTIME ;;
            *'"event":"result"'*)
                result=$EPOCHREALTIME
                results=$((results + 1))
                [[ $line == *'"completed":true'* ]] || { failed=1; echo "    send $1 did not complete: $line" >&2; }
                ;;
            *'"event":"error"'*) failed=1; echo "    send $1: $line" >&2 ;;
        esac
    done < <(send_peer "$@")
    echo "$start $connected $result $EPOCHREALTIME" >>"$times"
    [ "$results" -gt 0 ] && [ "$failed" = 0 ]
}
# send_in_processes TIMES LABEL: the small files in processes of 500 each, one after another.
send_in_processes() {
    local batch
    for ((batch = 0; batch < small_count / per_send; batch++)); do
        timed_send "$1" "$2-$batch" "${small_files[@]:batch * per_send:per_send}" || return 1
    done
}
# send_in_one TIMES LABEL: all the small files in one process.
send_in_one() { timed_send "$1" "$2" "${small_files[@]}"; }

# scp and rsync over an sshd of the benchmark's own, on 127.0.0.1 and a port of its own.
ssh_dir=$work/ssh
ssh_port=$((port + 3))
start_sshd() {
    local sshd
    sshd=$(command -v sshd || true)
    [ -z "$sshd" ] && [ -x /usr/sbin/sshd ] && sshd=/usr/sbin/sshd
    if [ -z "$sshd" ] || ! command -v ssh >/dev/null || ! command -v ssh-keygen >/dev/null; then
        echo "no sshd, ssh or ssh-keygen here: the scp and rsync lines are left out (install openssh-server)" >&2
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
    "${pin[@]}" "$sshd" -D -e -f "$ssh_dir/sshd_config" 2>"$ssh_dir/sshd.log" &
    pids+=($!)
    local _
    for _ in $(seq 50); do
        grep -q "Server listening" "$ssh_dir/sshd.log" 2>/dev/null && break
        sleep 0.1
    done
    sshd_ready=$EPOCHREALTIME
    if ! command -v scp >/dev/null || ! scp_to "$ssh_dir/known_hosts" "$ssh_dir/check" >/dev/null 2>&1; then
        echo "the benchmark's own sshd did not take a copy (see below): the scp and rsync lines are left out" >&2
        cat "$ssh_dir/sshd.log" >&2
        return 1
    fi
}
ssh_options() {
    echo "-F /dev/null -i $ssh_dir/client_key -o IdentitiesOnly=yes -o BatchMode=yes" \
        "-o UserKnownHostsFile=$ssh_dir/known_hosts -o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=yes"
}
# scp_to FROM TO, rsync_to FROM TO: FROM (a folder copied whole) to the path TO on the loopback sshd.
scp_to() {
    # shellcheck disable=SC2046
    "${pin[@]}" scp -q -r -P "$ssh_port" $(ssh_options) "$1" "127.0.0.1:$2"
}
rsync_to() {
    "${pin[@]}" rsync -a -e "ssh -p $ssh_port $(ssh_options)" "$1" "127.0.0.1:$2"
}
have_scp="" have_rsync=""
if { wants b || wants c; } && start_sshd; then
    have_scp=yes
    if command -v rsync >/dev/null; then
        have_rsync=yes
    else
        echo "no rsync here: the rsync lines are left out (install rsync)" >&2
    fi
fi

# The small files to the sshd's side into FOLDER (cleared outside the span): prints the seconds.
ssh_copy() {
    local label=$1 copy=$2 folder=$3 seconds
    mkdir -p "$folder"
    seconds=$(timed "$label" "$sshd_ready" "$copy" "$work/small" "$folder/")
    expect_files "$folder"
    rm -rf "$folder"
    echo "$seconds"
}

a_peer=() a_plain=()
b_one=() b_many=() b_plain=() b_rsync=() b_scp=()
c_one=() c_many=() c_plain=() c_rsync=() c_scp=()
for run in $(seq "$runs"); do
    if wants a; then
        echo "run $run: (a) one 1 GiB file into tmpfs ..." >&2
        to_port=$port
        a_peer+=("$(timed "tarnwick-peer" "$receiver_ready" timed_send "$work/a.times" "a-$run" "$work/big/one-gib.bin")")
        clear_folder "$work/into"
        plain_listen "$work/plain-into"
        a_plain+=("$(timed "plain TCP copy" "$ready" plain_send "$work/big/one-gib.bin")")
        plain_end "$work/plain-into"
    fi
    if wants b; then
        echo "run $run: (b) $small_count files of $small_size bytes into tmpfs ..." >&2
        to_port=$port
        b_one+=("$(timed "tarnwick-peer, one process" "$receiver_ready" send_in_one "$work/b1.times" "b1-$run")")
        expect_files "$work/into"
        clear_folder "$work/into"
        b_many+=("$(timed "tarnwick-peer, $((small_count / per_send)) processes" "$receiver_ready" \
            send_in_processes "$work/b.times" "b-$run")")
        expect_files "$work/into"
        clear_folder "$work/into"
        plain_listen "$work/plain-into"
        b_plain+=("$(timed "plain TCP copy" "$ready" plain_send "${small_files[@]}")")
        expect_files "$work/plain-into"
        plain_end "$work/plain-into"
        [ -n "$have_rsync" ] && b_rsync+=("$(ssh_copy "rsync -a" rsync_to "$work/ssh-into")")
        [ -n "$have_scp" ] && b_scp+=("$(ssh_copy "scp -r" scp_to "$work/ssh-into")")
    fi
    if wants c; then
        echo "run $run: (c) the same files onto the disk ..." >&2
        to_port=$disk_port
        c_one+=("$(timed "tarnwick-peer, one process" "$disk_receiver_ready" send_in_one "$work/c1.times" "c1-$run")")
        expect_files "$disk/into"
        clear_folder "$disk/into"
        sync
        c_many+=("$(timed "tarnwick-peer, $((small_count / per_send)) processes" "$disk_receiver_ready" \
            send_in_processes "$work/c.times" "c-$run")")
        expect_files "$disk/into"
        clear_folder "$disk/into"
        sync
        plain_listen "$disk/plain-into"
        c_plain+=("$(timed "plain TCP copy" "$ready" plain_send "${small_files[@]}")")
        expect_files "$disk/plain-into"
        plain_end "$disk/plain-into"
        sync
        if [ -n "$have_rsync" ]; then
            c_rsync+=("$(ssh_copy "rsync -a" rsync_to "$disk/ssh-into")")
            sync
        fi
        if [ -n "$have_scp" ]; then
            c_scp+=("$(ssh_copy "scp -r" scp_to "$disk/ssh-into")")
            sync
        fi
    fi
done
to_port=$port

# Where the time of (b) goes: the cost of a send of one 4 KiB file (the fixed cost of a send), of
# which the start and exit of the process alone (the "id" command), and per file the rest.
b_calls=""
if wants b; then
    echo "(b) the fixed cost of a send ..." >&2
    for i in 1 2 3 4 5; do
        timed_send "$work/one.times" "one-$i" "$work/small/part-00000" || true
        clear_folder "$work/into"
        start=$EPOCHREALTIME
        "${pin[@]}" "$peer" id --key-file "$work/sender.key" >/dev/null
        echo "$start $EPOCHREALTIME" >>"$work/id.times"
    done
    # Every system call of the receiver for one more send of 500: traced from before the send until
    # the receiver has ended the transfer (its records in the partials folder deleted) and then been
    # quiet for 3 s, so the last flushes, renames and deletions are in.
    if command -v strace >/dev/null; then
        echo "(b) the receiver's system calls for a send of $per_send files ..." >&2
        threads=$(find "/proc/$receiver/task" -mindepth 1 -maxdepth 1 | wc -l)
        strace -f -o "$work/receiver.trace" -p "$receiver" 2>"$work/strace.err" &
        tracer=$!
        for _ in $(seq 100); do
            [ "$(grep -c attached "$work/strace.err" 2>/dev/null || true)" -ge "$threads" ] && break
            sleep 0.05
        done
        ended_before=$(grep -c '"event":"ended"' "$work/receiver.log" || true)
        send_peer calls "${small_files[@]:0:per_send}" >/dev/null || echo "the traced send failed" >&2
        for _ in $(seq 300); do
            [ "$(grep -c '"event":"ended"' "$work/receiver.log" || true)" -gt "$ended_before" ] &&
                [ -z "$(find "$work/data/partials" -type f -print -quit)" ] && break
            sleep 0.1
        done
        size=-1
        for _ in $(seq 30); do
            now=$(stat -c %s "$work/receiver.trace")
            [ "$now" = "$size" ] && break
            size=$now
            sleep 1
        done
        kill -INT "$tracer" 2>/dev/null || true
        wait "$tracer" 2>/dev/null || true
        clear_folder "$work/into"
        # A call is counted once: where it was cut by another thread, its "resumed" line is skipped.
        b_calls=$(awk -v files="$per_send" '
            match($0, /^[0-9]+ +[a-z0-9_]+\(/) { name = $2; sub(/\(.*/, "", name); n[name]++; all++ }
            END {
                printf "all %d (%.1f a file)\n", all, all / files
                for (name in n) printf "%s %d\n", name, n[name]
            }' "$work/receiver.trace" | {
            read -r total
            echo "    $total"
            sort -k2,2nr | awk -v files="$per_send" '{ printf "    %-16s %6d  %6.2f a file\n", $1, $2, $2 / files }'
        })
    fi
fi

if wants m; then
    echo "resident memory during transfers ..." >&2
    # The baseline of the memory runs: the same receiver after the runs, idle again. It holds what
    # those transfers left: their records and history, and memory the allocator keeps for reuse.
    sleep 1
    settled_rss=$(rss_kib "$receiver")
    one_rss=$(peak_rss_while "$receiver" send_peer one "$work/big/one-gib.bin")
    clear_folder "$work/into"
    four() {
        local senders=() i
        for i in 1 2 3 4; do
            send_peer "four-$i" "$work/big/one-gib.bin" >/dev/null &
            senders+=($!)
        done
        for i in "${senders[@]}"; do wait "$i"; done
    }
    four_rss=$(peak_rss_while "$receiver" four)
    clear_folder "$work/into"
fi

# The spans that ended: the numbers among the values given.
finished() { printf '%s\n' "$@" | grep -E '^[0-9.]+$' || true; }
# "median (lowest-highest)" of the numbers given, with FORMAT for each.
summary() {
    local format=$1
    shift
    [ $# -gt 0 ] || { echo "(no run completed)"; return; }
    printf '%s\n' "$@" | sort -g | awk -v f="$format" '{ v[NR] = $1 }
        END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf f " (" f "-" f ")", m, v[1], v[NR] }'
}
# The numbers of VALUES (a list of seconds) as MiB/s of BYTES.
throughputs() {
    local bytes=$1
    shift
    local seconds
    for seconds in $(finished "$@"); do echo "$bytes / 1048576 / $seconds" | bc -l; done
}
# Percent of OURS' time that OTHER's took, run by run (the same run's pair): 100 * OTHER / OURS.
ratios() {
    local -n ours=$1 other=$2
    local i
    for i in "${!ours[@]}"; do
        [[ ${ours[$i]:-} =~ ^[0-9.]+$ && ${other[$i]:-} =~ ^[0-9.]+$ ]] || continue
        echo "100 * ${other[$i]} / ${ours[$i]}" | bc -l
    done
}
row() { printf '  %-44s %s\n' "$1" "$2"; }
seconds_row() {
    local label=$1
    shift
    if [ $# -eq 0 ]; then return; fi
    # shellcheck disable=SC2046
    row "$label, s" "$(summary %.2f $(finished "$@"))"
}
ssh_rows() {
    local -n rsync_times=$2 scp_times=$3
    if [ -n "$have_rsync" ]; then
        seconds_row "rsync -a over a loopback sshd" "${rsync_times[@]}"
        row "tarnwick-peer (one process), % of rsync's speed" "$(summary %.1f $(ratios "$1" "$2"))"
    else
        row "rsync -a over a loopback sshd" "(left out: no $([ -n "$have_scp" ] && echo rsync || echo sshd))"
    fi
    if [ -n "$have_scp" ]; then
        seconds_row "scp -r over a loopback sshd" "${scp_times[@]}"
        row "tarnwick-peer (one process), % of scp's speed" "$(summary %.1f $(ratios "$1" "$3"))"
    else
        row "scp -r over a loopback sshd" "(left out: no sshd)"
    fi
}

printf '\nmedian (lowest-highest) of %d run(s)%s; each span from the sender'"'"'s start to its exit\n' "$runs" \
    "${cpus:+, every process on CPUs $cpus}"
if wants a; then
    printf '(a) one 1 GiB file into tmpfs\n'
    row "tarnwick-peer, MiB/s" "$(summary %.1f $(throughputs $big_size "${a_peer[@]}"))"
    row "plain TCP copy, MiB/s" "$(summary %.1f $(throughputs $big_size "${a_plain[@]}"))"
    row "tarnwick-peer as % of plain" "$(summary %.1f $(ratios a_peer a_plain))"
fi
if wants b; then
    printf '(b) %d files of 4 KiB into tmpfs\n' "$small_count"
    seconds_row "tarnwick-peer, one process" "${b_one[@]}"
    seconds_row "tarnwick-peer, $((small_count / per_send)) processes" "${b_many[@]}"
    seconds_row "plain TCP copy" "${b_plain[@]}"
    row "tarnwick-peer (one process) as % of plain" "$(summary %.1f $(ratios b_one b_plain))"
    row "tarnwick-peer ($((small_count / per_send)) processes) as % of plain" "$(summary %.1f $(ratios b_many b_plain))"
    ssh_rows b_one b_rsync b_scp
fi
if wants c; then
    printf '(c) the same %d files onto the disk (%s, %s)\n' "$small_count" "$disk_type" "${TWN_BENCH_DISK:-/var/tmp}"
    seconds_row "tarnwick-peer, one process" "${c_one[@]}"
    seconds_row "tarnwick-peer, $((small_count / per_send)) processes" "${c_many[@]}"
    seconds_row "plain TCP copy, one fsync a file" "${c_plain[@]}"
    row "tarnwick-peer (one process) as % of plain" "$(summary %.1f $(ratios c_one c_plain))"
    row "tarnwick-peer ($((small_count / per_send)) processes) as % of plain" "$(summary %.1f $(ratios c_many c_plain))"
    ssh_rows c_one c_rsync c_scp
fi

if wants b; then
    # Mean milliseconds between fields A and B of the lines of FILE.
    mean_ms() { awk -v a="$2" -v b="$3" '{ s += $b - $a; n++ } END { printf "%.1f", 1000 * s / n }' "$1"; }
    b_sends=$((small_count / per_send))
    one_send=$(mean_ms "$work/one.times" 1 4)
    one_until_answer=$(mean_ms "$work/one.times" 1 2)
    process_alone=$(mean_ms "$work/id.times" 1 2)
    b_until_answer=$(mean_ms "$work/b.times" 1 2)
    b_items=$(mean_ms "$work/b.times" 2 3)
    b_after=$(mean_ms "$work/b.times" 3 4)
    printf '\n(b) where the time goes, %d processes of %d files (times are means):\n' "$b_sends" "$per_send"
    printf '  a send of one 4 KiB file          %7s ms   (x %d sends: %.2f s)\n' "$one_send" "$b_sends" \
        "$(echo "$b_sends * $one_send / 1000" | bc -l)"
    printf '    process start and exit          %7s ms\n' "$process_alone"
    printf '    until the offer is answered     %7s ms   (start, key, connection, handshake, offer, admission)\n' \
        "$one_until_answer"
    printf '  a send of %d files               %7s ms   = until answered %s + items %s + end %s\n' "$per_send" \
        "$(echo "$b_until_answer + $b_items + $b_after" | bc -l)" "$b_until_answer" "$b_items" "$b_after"
    printf '  per file: offer and admission     %7.3f ms   (answer of %d less answer of one, / %d)\n' \
        "$(echo "($b_until_answer - $one_until_answer) / ($per_send - 1)" | bc -l)" "$per_send" $((per_send - 1))
    printf '  per file: items                   %7.3f ms   (Item, Data, ItemDone on the wire; reading, writing, placing)\n' \
        "$(echo "$b_items / $per_send" | bc -l)"
    if [ -n "$b_calls" ]; then
        printf '  the receiver'"'"'s system calls for one send of %d files, until it was done with it:\n' "$per_send"
        echo "$b_calls"
    fi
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
