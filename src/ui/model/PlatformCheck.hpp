#pragma once
// Which of the system's services that finding devices needs is missing now: the system message bus
// (D-Bus), or the Avahi daemon on it. The core copes with either going and coming back by itself;
// this only names the missing one, so the user is told what to start instead of a search that
// never finds anything.

#include <string_view>

namespace twn::ui {

enum class MissingService { None, SystemBus, Avahi };

class PlatformCheck {
public:
    /// The D-Bus name the Avahi daemon holds while it runs.
    static constexpr std::string_view AVAHI_NAME = "org.freedesktop.Avahi";
    /// Where the system bus listens unless DBUS_SYSTEM_BUS_ADDRESS says otherwise.
    static constexpr const char* DEFAULT_SYSTEM_BUS = "unix:path=/run/dbus/system_bus_socket";
    /// How long the bus may take to answer whether the daemon is there.
    static constexpr int ANSWER_LIMIT_MILLIS = 2000;

    static constexpr std::string_view NO_SYSTEM_BUS =
        "Other devices cannot find this computer, nor it them: the system message bus (D-Bus) is not running";
    static constexpr std::string_view NO_SYSTEM_BUS_HINT = "Start it (and avahi-daemon); Tarnwick notices by itself.";
    static constexpr std::string_view NO_AVAHI =
        "Other devices cannot find this computer, nor it them: avahi-daemon is not running";
    static constexpr std::string_view NO_AVAHI_HINT =
        "Start it (sudo systemctl start avahi-daemon); Tarnwick notices by itself.";

    PlatformCheck() = delete;

    /// Asks the system bus, blocking for at most about ANSWER_LIMIT_MILLIS: never on the Qt thread.
    [[nodiscard]] static MissingService missing();
    /// What the user is told of `missing`, and what to do about it; empty for None.
    [[nodiscard]] static std::string_view problem(MissingService missing);
    [[nodiscard]] static std::string_view hint(MissingService missing);
};

/// "None", "SystemBus" or "Avahi".
[[nodiscard]] std::string_view toString(MissingService missing);

}  // namespace twn::ui
