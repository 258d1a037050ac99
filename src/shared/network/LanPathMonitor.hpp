#pragma once
// Whether a local network is usable, and when that changes, from the kernel's own link and address
// tables (rtnetlink). Only Wi-Fi and wired Ethernet links count. Every call opens its own socket and
// closes it before it returns, cancellation included; nothing is kept between calls. When the kernel
// cannot be asked at all (no socket to be had), the network counts as usable and never as changed, so a
// send goes on to try its connections instead of waiting on something it cannot learn.

#include "core/sender/NetworkMonitor.hpp"
#include "shared/network/NetworkFacts.hpp"

#include <asio/awaitable.hpp>

namespace twn::shared::network {

class LanPathMonitor final : public core::sender::NetworkMonitor {
public:
    LanPathMonitor() = default;

    /// Returns once a Wi-Fi or wired link is up, has carrier and a usable address; at once (after the
    /// kernel's first answer) when one already is. Fails only by cancellation.
    [[nodiscard]] asio::awaitable<void> awaitAvailable() override;
    /// Ignores the state at the moment of asking and returns at the first later change of the Wi-Fi or
    /// the wired path that leaves it usable; a path that becomes unusable does not end the wait. Fails
    /// only by cancellation.
    [[nodiscard]] asio::awaitable<void> awaitChange() override;

    /// Where sysfs lists the links (the wireless ones have an entry that says so).
    static constexpr const char* CLASS_NET_ROOT = "/sys/class/net";

private:
    /// Holds for a type's report: its new summary, and whether it is that type's first report of the call.
    using Predicate = bool (*)(const PathSummary& path, bool first);

    static asio::awaitable<void> whenAnyPath(Predicate predicate);
};

}  // namespace twn::shared::network
