# Sourced by the tools: installs the Debian packages the build needs, once, quietly.
# avahi-daemon and dbus serve the DNS-SD tests inside network namespaces only: Debian's policy-rc.d
# keeps apt-get from starting the daemon on the machine's own network, and must stay in place.
TWN_PACKAGES=(cmake ninja-build g++ pkg-config libasio-dev libssl-dev libicu-dev nlohmann-json3-dev
              libgtest-dev libgmock-dev libbenchmark-dev libsecret-1-dev
              libavahi-client-dev avahi-daemon avahi-utils dbus iproute2 util-linux gnome-keyring
              libipsec-mb-dev
              clang-format clang
              qt6-base-dev qt6-svg-dev qt6-qpa-plugins fonts-dejavu-core
              # The private desktop of tools/with-desktop.sh (X server, its probes, bus, window manager,
              # XEmbed tray, notices, clicks, clipboard) and the xcb headers of its screenshot program;
              # Xlib's, for the screen of Qt's X connection.
              xvfb x11-utils xauth dbus-session-bus-common openbox trayer dunst libnotify-bin xdotool xclip
              libxcb1-dev libx11-dev
              # Checks the installed desktop entries.
              desktop-file-utils
              # The power-cut test: a btrfs image beside the ext4 one, and strace to hold the receiver.
              btrfs-progs strace)

twn_install_packages() {
    local missing=() p
    for p in "${TWN_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

twn_jobs() { nproc 2>/dev/null || echo 2; }
