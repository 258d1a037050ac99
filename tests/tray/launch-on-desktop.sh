#!/usr/bin/env bash
# The tray program as a user starts it, on the private desktop of tools/with-desktop.sh inside the
# first host of tests/e2e/two-hosts.sh:
#   tests/e2e/two-hosts.sh tools/with-desktop.sh tests/tray/launch-on-desktop.sh TARNWICK TARNWICK_PEER
# It starts the real program with a data folder and a download folder of its own, sees its tray
# icon, receives a file from a tarnwick-peer on the other host that finds it by its name (the offer's
# question answered with Return, as a user would), finds the file and the "Received from" notice,
# opens the tray icon's menu with a right click,
# hands it a share session's leftover records folder over its socket and sees it adopted, and ends
# it with SIGTERM, which must take less than 3 s. Screenshots go to TWN_SCREENSHOTS when the
# screenshot program is given (TWN_SCREENSHOT). Exits 77 (skipped) outside that setting.
set -euo pipefail

tarnwick=$(readlink -f "${1:?usage: $0 TARNWICK TARNWICK_PEER}")
# The other host starts in another working folder.
peer=$(readlink -f "${2:?usage: $0 TARNWICK TARNWICK_PEER}")
[ "${TWN_TEST_DESKTOP:-}" = 1 ] || { echo "launch-on-desktop: runs under tools/with-desktop.sh; skipped" >&2; exit 77; }
[ -n "${TWN_OTHER_HOST:-}" ] || { echo "launch-on-desktop: runs inside tests/e2e/two-hosts.sh; skipped" >&2; exit 77; }
[ "${TWN_TRAY:-}" = xembed ] || { echo "launch-on-desktop: needs the XEmbed tray host; skipped" >&2; exit 77; }

fail() {
    echo "launch-on-desktop: $*" >&2
    [ -s "$root/tarnwick.log" ] && { echo "--- tarnwick's output:" >&2; tail -n 30 "$root/tarnwick.log" >&2; }
    exit 1
}
# until TRIES CHECK...: polls CHECK every 100 ms, at most TRIES times.
until_true() {
    local tries=$1
    shift
    for _ in $(seq "$tries"); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}
screenshot() {
    [ -n "${TWN_SCREENSHOT:-}" ] || return 0
    "$TWN_SCREENSHOT" "$TWN_SCREENSHOTS/$1.png" || echo "launch-on-desktop: no screenshot $1" >&2
}
# detail NAME X Y WIDTH HEIGHT: NAME-detail.png, the rectangle around what the screenshot is about,
# with a margin (the README's pictures are made of these).
detail() {
    [ -n "${TWN_SCREENSHOT:-}" ] || return 0
    local margin=12 x=$2 y=$3 width=$4 height=$5
    x=$((x > margin ? x - margin : 0))
    y=$((y > margin ? y - margin : 0))
    "$TWN_SCREENSHOT" "$TWN_SCREENSHOTS/$1-detail.png" --area "$x,$y,$((width + 2 * margin)),$((height + 2 * margin))" ||
        echo "launch-on-desktop: no screenshot $1-detail" >&2
}

root=$(mktemp -d /tmp/twn-launch-XXXXXX)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    rm -rf "$root"
}
trap cleanup EXIT

# The identity in a key file: the desktop's session bus may start a keyring that asks for a password.
mkdir -p "$XDG_CONFIG_HOME/tarnwick"
printf 'UsesKeychain=false\n' >"$XDG_CONFIG_HOME/tarnwick/tarnwick.conf"
export TARNWICK_DATA_DIR="$root/data" TARNWICK_DOWNLOAD_DIR="$root/Downloads"

# Every notice the program posts, as the bus carries it to the notification server.
dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" \
    >"$root/notices.log" 2>&1 &
pids+=($!)

"$tarnwick" >"$root/tarnwick.log" 2>&1 &
tarnwick_pid=$!
pids+=("$tarnwick_pid")

# The tray icon: a small window of the program inside the tray host's panel.
tray_icon() {
    local window
    for window in $(xdotool search --onlyvisible --pid "$tarnwick_pid" 2>/dev/null); do
        eval "$(xdotool getwindowgeometry --shell "$window")"
        [ "$WIDTH" -le 64 ] && [ "$HEIGHT" -le 64 ] && return 0
    done
    return 1
}
until_true 300 tray_icon || fail "no tray icon appeared"
until_true 300 grep -q 'appHasStarted=true' "$root/data/tarnwick.ini" || fail "the core did not start"
screenshot tray-launch-icon

# A file from the other host, sent to this device by its name.
self=$("$peer" id --key-file "$root/data/identity.key" | sed -n 's/.*"deviceId":"\([0-9a-f]*\)".*/\1/p')
[ -n "$self" ] || fail "cannot read the program's device id"
mkdir -p "$root/source"
head -c 300000 /dev/urandom >"$root/source/survey.bin"
$TWN_OTHER_HOST "$peer" send --discover "$(hostname)" --expect "$self" --key-file "$root/sender.key" \
    --data "$root/sender" "$root/source/survey.bin" >"$root/send.log" 2>&1 &
send_pid=$!
pids+=("$send_pid")

# The question about the offer: the program's one window that is not its tray icon.
question() {
    local window
    for window in $(xdotool search --onlyvisible --pid "$tarnwick_pid" 2>/dev/null); do
        eval "$(xdotool getwindowgeometry --shell "$window")"
        if [ "$WIDTH" -gt 64 ]; then
            echo "$window"
            return 0
        fi
    done
    return 1
}
until_true 600 question || fail "no question about the offer appeared ($(cat "$root/send.log"))"
panel=$(question)
screenshot tray-launch-question
eval "$(xdotool getwindowgeometry --shell "$panel")"
detail tray-launch-question "$X" "$Y" "$WIDTH" "$HEIGHT"
xdotool windowactivate --sync "$panel" key Return
wait "$send_pid" || fail "the send failed: $(cat "$root/send.log")"
grep -q '"completed":true' "$root/send.log" || fail "the send did not complete: $(cat "$root/send.log")"
until_true 100 cmp -s "$root/source/survey.bin" "$root/Downloads/survey.bin" || fail "the file did not arrive whole"
until_true 100 grep -q 'string "Received from ' "$root/notices.log" || fail "no \"Received from\" notice was posted"
until_true 50 sh -c '[ "$(dunstctl count displayed)" -ge 1 ]' || fail "the notification server shows no notice"
screenshot tray-launch-received
# dunst's notices: 320 px wide, 10 px from the right edge and 50 from the top (tools/with-desktop.sh).
detail tray-launch-received 950 50 320 60

# The tray icon's menu, opened by a right click as a user does, and closed again; the notices are
# closed first, as they are drawn above every window.
dunstctl close-all
tray_icon || fail "the tray icon went away"
xdotool mousemove "$((X + WIDTH / 2))" "$((Y + HEIGHT / 2))" click 3
menu_open() { [ "$(xdotool search --onlyvisible --pid "$tarnwick_pid" 2>/dev/null | wc -l)" -ge 2 ]; }
until_true 50 menu_open || fail "a right click on the tray icon opened no menu"
sleep 0.3
screenshot tray-launch-menu
for window in $(xdotool search --onlyvisible --pid "$tarnwick_pid" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$window")"
    # The menu and the icon above it.
    [ "$WIDTH" -gt 64 ] && detail tray-launch-menu "$X" 0 "$((1280 - X))" "$((Y + HEIGHT))"
done
xdotool key Escape

# A share session's records, left while the program ran, taken over at the records signal.
mkdir -p "$root/data/records/3f1c2a9e-0d4b-4c7e-9a51-6b2d8e7f0a13"
python3 - "$XDG_RUNTIME_DIR/tarnwick/tarnwick.socket" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.sendall(b"records\n")
s.close()
PY
adopted() { [ -z "$(ls -A "$root/data/records")" ] && [ -z "$(ls -A "$root/data/adopting")" ]; }
until_true 100 adopted || fail "the records folder was not adopted"

started=$(date +%s%N)
kill -TERM "$tarnwick_pid"
status=0
wait "$tarnwick_pid" || status=$?
took=$((($(date +%s%N) - started) / 1000000))
[ "$status" -eq 0 ] || fail "SIGTERM ended the program with status $status"
[ "$took" -lt 3000 ] || fail "the program took $took ms to end after SIGTERM"
echo "launch-on-desktop: received, adopted and ended $took ms after SIGTERM"
