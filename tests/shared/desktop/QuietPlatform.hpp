#pragma once
// A platform record for tests of the entry object: the Linux record minus the network. Its DNS-SD
// daemon takes every operation and never answers, nothing listens, and the network is always there,
// so nothing leaves the process.

#include "core/async/Signal.hpp"
#include "shared/desktop/DesktopCore.hpp"
#include "shared/desktop/LinuxPlatformServices.hpp"
#include "support/FakeNetworkMonitor.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace twn::shared::desktop {

/// A DNS-SD daemon that takes every operation and never answers: nothing leaves the process.
class QuietDnsSd final : public core::discovery::DnsSdBackend {
public:
    class Browse final : public core::discovery::BrowseOperations {
    public:
        explicit Browse(QuietDnsSd& owner) : owner_(owner) {
            ++owner_.browsing;
            ++owner_.browsesStarted;
        }
        void resolve(core::discovery::OperationId, const core::discovery::ServiceKey&) override {}
        void lookUpAddresses(core::discovery::OperationId, const core::discovery::ServiceKey&,
                             const std::string&) override {}
        void cancel(core::discovery::OperationId) override {}
        asio::awaitable<void> stop() override {
            if (!stopped_) --owner_.browsing;
            stopped_ = true;
            co_return;
        }
        ~Browse() override {
            if (!stopped_) --owner_.browsing;
        }

    private:
        QuietDnsSd& owner_;
        bool stopped_ = false;
    };
    class Registered final : public core::discovery::Registration {
    public:
        asio::awaitable<void> withdraw() override { co_return; }
    };

    std::unique_ptr<core::discovery::BrowseOperations> browse(const std::string&,
                                                              core::discovery::BrowseReplies&) override {
        return std::make_unique<Browse>(*this);
    }
    std::unique_ptr<core::discovery::Registration> registerService(const core::discovery::Advertisement&,
                                                                   std::span<const std::uint8_t>,
                                                                   core::discovery::RegisterReplies&) override {
        return std::make_unique<Registered>();
    }

    /// Browses running now.
    std::atomic<int> browsing{0};
    /// Browses begun so far, the running ones among them.
    std::atomic<int> browsesStarted{0};
};

/// Listens nowhere: its one listener waits until it is closed.
class QuietListeners final : public receiving::ListenerFactory {
public:
    class Listening final : public receiving::Listener {
    public:
        [[nodiscard]] std::int32_t port() const override { return 5000; }
        asio::awaitable<std::optional<core::channel::InboundConnection>> next() override {
            co_await closed_.wait();
            co_return std::nullopt;
        }
        void close() noexcept override { (void)closed_.complete(); }

    private:
        core::async::Signal closed_;
    };

    asio::awaitable<std::shared_ptr<receiving::Listener>> listen() override { co_return std::make_shared<Listening>(); }
};

/// The platform builder of an entry object that uses `dnsSd`.
inline DesktopCore::BuildPlatform quietPlatform(std::shared_ptr<QuietDnsSd> dnsSd) {
    return [dnsSd = std::move(dnsSd)](const DesktopCore::PlatformRequest& r) {
        auto platform = linuxPlatformServices(r.dataDirectory, r.storage, r.confirmer, r.appVersion, r.secrets,
                                              r.reportFailure, dnsSd, *r.io);
        platform.listeners = std::make_shared<QuietListeners>();
        platform.network = std::make_shared<test::FakeNetworkMonitor>();
        return platform;
    };
}

/// A platform builder that never returns, as a keyring's password prompt nobody answers: the core's
/// start waits for it on the I/O pool, and so does every close of the core, and the end of the object
/// that owns it. `building` is set once the build has begun.
inline DesktopCore::BuildPlatform hangingPlatform(std::shared_ptr<std::atomic<bool>> building) {
    return [building = std::move(building)](const DesktopCore::PlatformRequest&) -> app::PlatformServices {
        building->store(true);
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    };
}

}  // namespace twn::shared::desktop
