#pragma once
// DNS-SD over the Avahi daemon: one Avahi thread per process, whose callbacks only post into the
// core executor. No Avahi type shows here.

#include <memory>

#include <asio/any_io_executor.hpp>

#include "core/discovery/DnsSdBackend.hpp"

namespace twn::shared::discovery {

class AvahiBackend final : public core::discovery::DnsSdBackend {
public:
    /// Starts the Avahi thread and the client, which waits for the daemon when it is not running yet
    /// (operations then fail with a DiscoveryException). Without a system bus there is no client yet:
    /// operations fail the same way, and each one tries to make it again. Replies are delivered on
    /// `core`.
    explicit AvahiBackend(asio::any_io_executor core);
    /// The Avahi thread ends with the last of the backend and the operations it started.
    ~AvahiBackend() override;
    AvahiBackend(const AvahiBackend&) = delete;
    AvahiBackend& operator=(const AvahiBackend&) = delete;

    [[nodiscard]] std::unique_ptr<core::discovery::BrowseOperations> browse(
        const std::string& serviceType, core::discovery::BrowseReplies& replies) override;
    [[nodiscard]] std::unique_ptr<core::discovery::Registration> registerService(
        const core::discovery::Advertisement& advertisement, std::span<const std::uint8_t> txt,
        core::discovery::RegisterReplies& replies) override;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace twn::shared::discovery
