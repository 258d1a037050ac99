#!/usr/bin/env bash
# Runs COMMAND [ARGS...] on a private X desktop: a private D-Bus session bus, an Xvfb screen
# (1280x800, unix socket only, its own cookie), HOME and every XDG_* folder in a temporary tree, a
# window manager, a system-tray host and a notification server that draws on the screen. Everything
# it starts is stopped by pid at the end and the tree removed. Exits 77 (skipped) where the desktop
# cannot be made (in CI, CI=true, 1 when its installed programs do not start); otherwise with
# COMMAND's own status.
#
# Chosen by the environment:
#   TWN_TRAY=xembed (default) | sni | none   tray host: trayer (XEmbed), xfce4-panel holding only its
#                                            tray (StatusNotifierItem; 77 when not installed), or none
#   TWN_WM=openbox (default) | none          window manager
#   TWN_NOTIFY=dunst (default) | none        notification server; with none, the first Notify call
#                                            on the bus starts whatever server the machine has
#   TWN_SCREENSHOTS=DIR                      where COMMAND puts its PNGs; kept as given. Otherwise
#   TWN_SCREENSHOTS_DIR=DIR                  this folder (made when missing), else a new temporary
#                                            folder that is kept, and named at the end, if not empty
#   TWN_SCREENSHOT=PROGRAM                   the screenshot program, passed on to COMMAND
# COMMAND sees DISPLAY, XAUTHORITY, DBUS_SESSION_BUS_ADDRESS, TWN_SCREENSHOTS, TWN_SCREENSHOT when
# given, TWN_TRAY (what it got), TWN_TEST_DESKTOP=1 (a program that must never draw on the user's
# own screen checks it) and TWN_DESKTOP_LOGS (each started program's log; removed afterwards).
#
# With the two private hosts of tests/e2e/two-hosts.sh, put the desktop inside the first host:
#   tests/e2e/two-hosts.sh tools/with-desktop.sh COMMAND...
# Then the desktop lives and ends with that host, COMMAND runs there with it, and
# "$TWN_OTHER_HOST tarnwick-peer ..." starts a peer on the second host. (The other order works too:
# the X server and the session bus are reached through socket files in /tmp, which both hosts see,
# and the cookie is not bound to a host name.)
set -euo pipefail

skip() {
    echo "with-desktop: $*; skipped" >&2
    exit 77
}

# A desktop whose programs are installed but do not start is a skip on a developer's machine and a
# failure in CI (CI=true), where the packages are installed and a skip would hide the tests.
cannot_start() {
    if [ "${CI:-}" = true ]; then
        echo "with-desktop: $*; failed" >&2
        exit 1
    fi
    skip "$*"
}

# wait_until WHAT PID TRIES CHECK...: polls CHECK every 50 ms, at most TRIES times (three times that
# in CI, where two cores build and test at once), and skips when it never succeeds or when the
# process PID (the one being waited for) has ended.
wait_until() {
    local what=$1 pid=$2 tries=$3
    shift 3
    if [ "${CI:-}" = true ]; then tries=$((tries * 3)); fi
    for _ in $(seq "$tries"); do
        # A probe that gets no answer from the X server would block for good: each try is bounded.
        timeout 5 "$@" >/dev/null 2>&1 && return 0
        kill -0 "$pid" 2>/dev/null || cannot_start "$what ended while starting (log: $(tail -n 5 "$logs/$what.log" 2>/dev/null))"
        sleep 0.05
    done
    cannot_start "$what did not come up (log: $(tail -n 5 "$logs/$what.log" 2>/dev/null))"
}

# Stops the programs started here, last first, each by its pid, and waits for it.
started=()
stop_started() {
    local i
    for ((i = ${#started[@]} - 1; i >= 0; i--)); do
        kill "${started[i]}" 2>/dev/null || true
        wait "${started[i]}" 2>/dev/null || true
    done
    started=()
}

if [ "${TWN_DESKTOP_STAGE:-}" = inside ]; then
    # Inside the session bus, with the X server up: the programs that need both, then COMMAND.
    unset TWN_DESKTOP_STAGE
    logs=$TWN_DESKTOP_LOGS
    trap stop_started EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM

    case "${TWN_WM:-openbox}" in
    openbox)
        openbox --sm-disable >"$logs/openbox.log" 2>&1 &
        started+=($!)
        wait_until openbox $! 400 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
        ;;
    esac

    case "${TWN_NOTIFY:-dunst}" in
    dunst)
        dunst -config "$TWN_DESKTOP_ROOT/dunstrc" >"$logs/dunst.log" 2>&1 &
        started+=($!)
        # Asks the bus, not the service: a call to the service would have the bus start a second one.
        wait_until dunst $! 400 sh -c 'dbus-send --session --print-reply --dest=org.freedesktop.DBus \
            /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications |
            grep -q "boolean true"'
        ;;
    esac

    case "$TWN_TRAY" in
    xembed)
        trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
            --SetPartialStrut true --transparent false >"$logs/trayer.log" 2>&1 &
        started+=($!)
        # trayer owns the _NET_SYSTEM_TRAY_S0 selection before it shows its panel.
        wait_until trayer $! 400 xdotool search --onlyvisible --classname '^panel$'
        ;;
    sni)
        xfce4-panel --disable-wm-check >"$logs/xfce4-panel.log" 2>&1 &
        started+=($!)
        # Qt takes the tray for there once the watcher says a host has registered with it.
        wait_until xfce4-panel $! 600 sh -c 'dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher \
            /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher \
            string:IsStatusNotifierHostRegistered | grep -q "boolean true"'
        ;;
    esac

    # COMMAND runs in the background, so that a signal reaches the trap now and not when it ends; it
    # keeps the caller's standard input.
    echo $$ >"$TWN_DESKTOP_ROOT/inside-pid"
    : >"$TWN_DESKTOP_ROOT/command-started"
    "$@" <&0 &
    started+=($!)
    status=0
    wait $! || status=$?
    unset 'started[-1]' # reaped: its pid may belong to another process by now
    exit "$status"
fi

[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
export TWN_TRAY=${TWN_TRAY:-xembed}
needed=(Xvfb xdpyinfo xauth xprop dbus-run-session dbus-send)
case "$TWN_TRAY" in
xembed) needed+=(trayer xdotool) ;;
sni) needed+=(xfce4-panel) ;;
none) ;;
*) echo "with-desktop: TWN_TRAY must be xembed, sni or none, not '$TWN_TRAY'" >&2; exit 2 ;;
esac
case "${TWN_WM:-openbox}" in
openbox) needed+=(openbox) ;;
none) ;;
*) echo "with-desktop: TWN_WM must be openbox or none, not '$TWN_WM'" >&2; exit 2 ;;
esac
case "${TWN_NOTIFY:-dunst}" in
dunst) needed+=(dunst) ;;
none) ;;
*) echo "with-desktop: TWN_NOTIFY must be dunst or none, not '$TWN_NOTIFY'" >&2; exit 2 ;;
esac
for tool in "${needed[@]}"; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
if [ -n "${TWN_SCREENSHOT:-}" ] && [ ! -x "$TWN_SCREENSHOT" ]; then
    echo "with-desktop: TWN_SCREENSHOT is not a program: $TWN_SCREENSHOT" >&2
    exit 2
fi

root=$(mktemp -d /tmp/twn-desktop-XXXXXX) || skip "cannot make a temporary folder"
own_screenshots=""
session=""
cleanup() {
    # Interrupted while COMMAND runs: the inside stage stops COMMAND and its programs, the session
    # then ends its bus.
    if [ -n "$session" ]; then
        kill "$(cat "$root/inside-pid" 2>/dev/null)" 2>/dev/null || kill "$session" 2>/dev/null || true
        wait "$session" 2>/dev/null || true
    fi
    stop_started
    rm -rf "$root"
    if [ -n "$own_screenshots" ]; then
        rmdir "$own_screenshots" 2>/dev/null || echo "with-desktop: screenshots kept in $own_screenshots" >&2
    fi
}
# A signal ends the script through its exit trap, so the programs still go and the tree too.
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
logs="$root/logs"
mkdir -p "$logs"

if [ -n "${TWN_SCREENSHOTS:-}" ]; then
    mkdir -p "$TWN_SCREENSHOTS"
elif [ -n "${TWN_SCREENSHOTS_DIR:-}" ]; then
    mkdir -p "$TWN_SCREENSHOTS_DIR"
    TWN_SCREENSHOTS=$TWN_SCREENSHOTS_DIR
else
    TWN_SCREENSHOTS=$(mktemp -d /tmp/twn-screenshots-XXXXXX)
    own_screenshots=$TWN_SCREENSHOTS
fi
export TWN_SCREENSHOTS

# Nothing of the caller's own desktop reaches COMMAND or the programs started for it.
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER DESKTOP_SESSION \
    XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP XDG_SESSION_ID XDG_SEAT XDG_VTNR \
    QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS GDK_SCALE
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
    XDG_CACHE_HOME="$root/cache" XDG_STATE_HOME="$root/state" XDG_RUNTIME_DIR="$root/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
export XDG_SESSION_TYPE=x11 QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=1
# Every Qt program on an X screen reads its keyboard map through libxkbcommon-x11, which hands strndup
# a string that ends at its buffer's end without a terminator: legal with a length, and an overflow
# to AddressSanitizer's strict string checks. (Later flags override earlier ones.)
if [ -n "${ASAN_OPTIONS:-}" ]; then export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"; fi
export TWN_DESKTOP_ROOT=$root TWN_DESKTOP_LOGS=$logs TWN_TEST_DESKTOP=1

# Left clicks act, as on the desktops people use (Debian's default only closes the notice); notices
# stay until closed or until their sender's own time-out, and time passes although nobody types.
cat >"$root/dunstrc" <<'CONF'
[global]
    monitor = 0
    follow = none
    width = 320
    height = 300
    origin = top-right
    offset = 10x50
    notification_limit = 0
    font = DejaVu Sans 9
    markup = full
    format = "<b>%s</b>\n%b"
    frame_width = 2
    frame_color = "#aaaaaa"
    padding = 8
    horizontal_padding = 8
    min_icon_size = 32
    max_icon_size = 64
    idle_threshold = 0
    title = Dunst
    class = Dunst
    mouse_left_click = do_action, close_current
    mouse_middle_click = close_current
    mouse_right_click = close_all
[urgency_low]
    background = "#222222"
    foreground = "#ffffff"
    timeout = 0
[urgency_normal]
    background = "#285577"
    foreground = "#ffffff"
    timeout = 0
[urgency_critical]
    background = "#900000"
    foreground = "#ffffff"
    frame_color = "#ff0000"
    timeout = 0
CONF

# One small panel at the top right holding only the tray (which in xfce4-panel is both a
# StatusNotifierItem host and watcher, and an XEmbed tray); a panel without a configuration would
# ask on the screen which one to make.
if [ "$TWN_TRAY" = sni ]; then
    mkdir -p "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
    cat >"$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml" <<'CONF'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=2;x=0;y=0"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="length" type="uint" value="1"/>
      <property name="length-adjust" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
CONF
    # Qt 6.4 asks the StatusNotifierWatcher through a D-Bus interface object whose generated type it
    # never frees: a leak of Qt's own that LeakSanitizer would pin on every program that makes a tray
    # icon here.
    printf 'leak:libQt6DBus.so\n' >"$root/lsan-suppressions"
    export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$root/lsan-suppressions:print_suppressions=0"
fi

# The server reads every cookie of its file whatever display it names; a client picks the entry for
# its display, which is known only once the server has chosen one.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
touch "$root/server-auth" "$root/client-auth" "$root/Xauthority"
xauth -q -f "$root/server-auth" add :0 MIT-MAGIC-COOKIE-1 "$cookie"
# -displayfd: the server takes the first free display number itself, so parallel runs cannot race.
# -noreset: by default the server resets when its last client leaves, and a client that connects
# during the reset (the window manager, right after the probe below left) is turned away.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset -auth "$root/server-auth" -br \
    3>"$root/display" >"$logs/Xvfb.log" 2>&1 &
started+=($!)
xvfb=$!
wait_until Xvfb "$xvfb" 400 grep -q '^[0-9][0-9]*$' "$root/display"
export DISPLAY=":$(cat "$root/display")"
export XAUTHORITY="$root/Xauthority"
# A wildcard entry (family ffff): the cookie also holds for a client whose host name differs, such
# as one started on the other host of tests/e2e/two-hosts.sh.
xauth -q -f "$root/client-auth" add "$DISPLAY" MIT-MAGIC-COOKIE-1 "$cookie"
xauth -q -f "$root/client-auth" nlist | sed 's/^..../ffff/' | xauth -q -f "$XAUTHORITY" nmerge -
wait_until Xvfb "$xvfb" 400 xdpyinfo -display "$DISPLAY"

status=0
# Not our concern: an unprivileged bus cannot raise its file limit, and the bus says when it starts
# xfconfd for xfce4-panel, which complains when the bus ends first.
TWN_DESKTOP_STAGE=inside dbus-run-session -- "$0" "$@" <&0 \
    2> >(grep --line-buffered -v -e 'Failed to set fd limit' -e 'org.xfce.Xfconf' >&2) &
session=$!
wait "$session" || status=$?
session=""
# A session that never reached COMMAND is a skip, whatever dbus-run-session answered.
[ -e "$root/command-started" ] || {
    cat "$logs"/*.log >&2 2>/dev/null || true
    cannot_start "the desktop did not start"
}
exit "$status"
