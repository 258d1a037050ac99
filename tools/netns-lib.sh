# Shared by tools/in-netns.sh and tests/e2e/two-hosts.sh (sourced, not run). Both define `skip`,
# which ends the script with 77.

# Skips unless TOOLS are installed and this process may make namespaces; puts /usr/sbin on PATH.
netns_preflight() {
    local tool
    for tool in unshare "$@"; do
        command -v "$tool" >/dev/null || PATH="$PATH:/usr/sbin:/sbin" command -v "$tool" >/dev/null ||
            skip "$tool is not installed"
    done
    unshare --net --mount --uts --pid --fork --kill-child --mount-proc true 2>/dev/null ||
        skip "cannot make namespaces here"
    export PATH="$PATH:/usr/sbin:/sbin"
}

# Starts a system D-Bus and an avahi-daemon known as NAME and bound to LINK, with its configuration
# written to CONFIG, and returns once the daemon answers under its host name. Needs the private /run.
netns_start_daemons() {
    local name=$1 link=$2 config=$3
    cat >"$config" <<CONF
[server]
host-name=$name
use-ipv4=yes
use-ipv6=yes
allow-interfaces=$link
enable-dbus=yes
ratelimit-interval-usec=0
[wide-area]
enable-wide-area=no
[publish]
publish-workstation=no
publish-hinfo=no
[reflector]
enable-reflector=no
CONF
    dbus-daemon --system --fork --nopidfile || skip "cannot start a system D-Bus"
    for _ in $(seq 100); do [ -S /run/dbus/system_bus_socket ] && break; sleep 0.05; done
    [ -S /run/dbus/system_bus_socket ] || skip "the system D-Bus did not come up"
    avahi-daemon --daemonize --no-chroot --no-drop-root --no-rlimits -f "$config" || skip "cannot start avahi-daemon"
    for _ in $(seq 200); do avahi-daemon --check 2>/dev/null && break; sleep 0.05; done
    avahi-daemon --check 2>/dev/null || skip "avahi-daemon did not come up"
    for _ in $(seq 200); do
        [ "$(avahi-resolve --name "$name.local" 2>/dev/null | cut -f1)" = "$name.local" ] && break
        sleep 0.05
    done
}
