#pragma once
// The name this device goes by while the user has given it none: the machine's pretty host name as
// systemd keeps it in /etc/machine-info, else its host name, else "Linux". A name that is empty or
// only whitespace counts as none; any other is used as it is, surrounding spaces included.

#include <optional>
#include <string>
#include <string_view>

namespace twn::shared::desktop {

class DefaultDeviceName {
public:
    /// Where systemd keeps the pretty host name ("PRETTY_HOSTNAME=...").
    static constexpr const char* MACHINE_INFO_PATH = "/etc/machine-info";
    static constexpr std::string_view PRETTY_HOSTNAME_KEY = "PRETTY_HOSTNAME";
    /// The name when the machine offers none.
    static constexpr std::string_view FALLBACK = "Linux";
    /// machine-info is a handful of short lines; anything longer is not read.
    static constexpr std::size_t MAX_MACHINE_INFO_SIZE = 64 * 1024;

    DefaultDeviceName() = delete;

    /// The name for these inputs: the text of machine-info (none when it cannot be read) and the
    /// host name (none when there is none).
    [[nodiscard]] static std::string choose(const std::optional<std::string>& machineInfo,
                                            const std::optional<std::string>& hostName);
    /// The name for this machine; blocking (reads machine-info), never fails.
    [[nodiscard]] static std::string ofThisMachine();

    /// The last PRETTY_HOSTNAME assignment of a machine-info text, unquoted and unescaped the way
    /// systemd writes it; none without one.
    [[nodiscard]] static std::optional<std::string> prettyHostName(std::string_view machineInfo);
    /// True for a text that is empty or holds only Unicode whitespace.
    [[nodiscard]] static bool isBlank(std::string_view name);
};

}  // namespace twn::shared::desktop
