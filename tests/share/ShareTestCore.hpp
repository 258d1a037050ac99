#pragma once
// A sender-role core for the share program's tests that finds its devices without a DNS-SD daemon:
// the devices the test names are "seen" at once, resolved and found at 127.0.0.1, so a real
// tarnwick-peer listening on loopback can be picked and sent to. Nothing leaves the machine.

#include "core/discovery/Advertisement.hpp"
#include "core/discovery/DnsSdBackend.hpp"
#include "core/discovery/TxtRecord.hpp"
#include "core/protocol/DeviceId.hpp"
#include "shared/desktop/DesktopCore.hpp"
#include "shared/desktop/LinuxPlatformServices.hpp"
#include "support/FakeNetworkMonitor.hpp"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>

#include <asio/post.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace twn::test {

/// One device that answers on loopback.
struct ShareTestDevice {
    std::string name;
    core::protocol::DeviceId id;
    std::int32_t port = 0;
    std::string platform = "linux";
};

/// Answers a browse with the given devices, each on 127.0.0.1; replies come on the core executor,
/// never after their operation was cancelled or the browse stopped.
class ShareLoopbackDnsSd final : public core::discovery::DnsSdBackend {
public:
    ShareLoopbackDnsSd(asio::any_io_executor core, std::vector<ShareTestDevice> devices)
        : core_(std::move(core)), devices_(std::move(devices)) {}

    std::unique_ptr<core::discovery::BrowseOperations> browse(const std::string& serviceType,
                                                              core::discovery::BrowseReplies& replies) override {
        auto browse = std::make_unique<Browse>(core_, replies, devices_, serviceType);
        browse->announce();
        return browse;
    }
    std::unique_ptr<core::discovery::Registration> registerService(const core::discovery::Advertisement&,
                                                                   std::span<const std::uint8_t>,
                                                                   core::discovery::RegisterReplies&) override {
        return std::make_unique<Registered>();
    }

private:
    struct State {
        bool stopped = false;
        std::set<core::discovery::OperationId> cancelled;
    };

    class Browse final : public core::discovery::BrowseOperations {
    public:
        Browse(asio::any_io_executor core, core::discovery::BrowseReplies& replies,
               const std::vector<ShareTestDevice>& devices, std::string serviceType)
            : core_(std::move(core)), replies_(replies), devices_(devices), serviceType_(std::move(serviceType)) {}

        void announce() {
            for (const auto& device : devices_) {
                deliver(std::nullopt,
                        [key = keyOf(device)](core::discovery::BrowseReplies& replies) { replies.serviceFound(key); });
            }
        }
        void resolve(core::discovery::OperationId id, const core::discovery::ServiceKey& key) override {
            for (const auto& device : devices_) {
                if (device.name != key.instanceName) continue;
                const auto advertisement =
                    core::discovery::Advertisement::of(device.name, device.id, device.platform, device.port);
                const core::discovery::ResolveAnswer answer{"peer.local", device.port,
                                                            core::discovery::TxtRecord::encode(advertisement.txt)};
                deliver(id, [id, answer](core::discovery::BrowseReplies& replies) { replies.resolved(id, answer); });
            }
        }
        void lookUpAddresses(core::discovery::OperationId id, const core::discovery::ServiceKey&,
                             const std::string&) override {
            const core::discovery::AddressAnswer answer{std::string("127.0.0.1"), true, false};
            deliver(id, [id, answer](core::discovery::BrowseReplies& replies) { replies.addressChanged(id, answer); });
        }
        void cancel(core::discovery::OperationId id) override { state_->cancelled.insert(id); }
        asio::awaitable<void> stop() override {
            state_->stopped = true;
            co_return;
        }
        ~Browse() override { state_->stopped = true; }

    private:
        [[nodiscard]] core::discovery::ServiceKey keyOf(const ShareTestDevice& device) const {
            return {device.name, serviceType_, "local", 1, 0};
        }
        template <class F>
        void deliver(std::optional<core::discovery::OperationId> id, F reply) {
            asio::post(core_, [state = state_, replies = &replies_, id, reply = std::move(reply)] {
                if (state->stopped || (id && state->cancelled.count(*id) > 0)) return;
                reply(*replies);
            });
        }

        asio::any_io_executor core_;
        core::discovery::BrowseReplies& replies_;
        std::vector<ShareTestDevice> devices_;
        std::string serviceType_;
        std::shared_ptr<State> state_ = std::make_shared<State>();
    };

    class Registered final : public core::discovery::Registration {
    public:
        asio::awaitable<void> withdraw() override { co_return; }
    };

    asio::any_io_executor core_;
    std::vector<ShareTestDevice> devices_;
};

/// The Linux record over the loopback devices, with a network that is always there.
inline shared::desktop::DesktopCore::BuildPlatform shareTestPlatform(std::vector<ShareTestDevice> devices) {
    return [devices = std::move(devices)](const shared::desktop::DesktopCore::PlatformRequest& r) {
        auto dnsSd = std::make_shared<ShareLoopbackDnsSd>(r.core, devices);
        auto platform = shared::desktop::linuxPlatformServices(r.dataDirectory, r.storage, r.confirmer, r.appVersion,
                                                               r.secrets, r.reportFailure, dnsSd, *r.io);
        platform.network = std::make_shared<FakeNetworkMonitor>();
        return platform;
    };
}

/// A loopback port free a moment ago, for a receiver that must be told its port; 0 when none.
inline int shareFreeLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

/// The receiving program of the tests: where the build says, else TWN_PEER_PROGRAM in the
/// environment, else a tarnwick-peer beside the test; none when there is none.
inline std::optional<std::string> sharePeerProgram() {
#ifdef TWN_PEER_PROGRAM
    return std::string(TWN_PEER_PROGRAM);
#else
    if (const char* given = std::getenv("TWN_PEER_PROGRAM"); given != nullptr && *given != '\0') return given;
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/tarnwick-peer");
    if (QFileInfo(beside).isExecutable()) return beside.toStdString();
    return std::nullopt;
#endif
}

/// A file of `size` bytes that takes no disk (sparse): large enough for a send to be seen, held or
/// cancelled while it moves, however fast the bytes go.
inline void shareSparseFile(const std::filesystem::path& path, std::uintmax_t size) {
    std::ofstream(path, std::ios::binary).put('x');
    std::filesystem::resize_file(path, size);
}

}  // namespace twn::test
