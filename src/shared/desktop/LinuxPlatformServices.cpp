/*
 * Assembles the Linux platform record. linuxPlatformServices prepares the data folder and builds
 * one DNS-SD browser and advertiser over a shared backend. It also creates one steady clock,
 * shared by the connection opener and the record, and fills the other fields with new Linux
 * objects. dnsSdDiscovery ties both discovery objects to one heap block, so either of them keeps
 * the backend alive.
 */
#include "shared/desktop/LinuxPlatformServices.hpp"

#include "core/async/SteadyClock.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/discovery/DnsSdServiceAdvertiser.hpp"
#include "core/discovery/DnsSdServiceBrowser.hpp"
#include "shared/desktop/DataFolder.hpp"
#include "shared/desktop/DefaultDeviceName.hpp"
#include "shared/desktop/WallClock.hpp"
#include "shared/network/LanPathMonitor.hpp"
#include "shared/receiving/NetworkListenerFactory.hpp"
#include "shared/receiving/OpenConnection.hpp"
#include "shared/storage/FileDocumentStore.hpp"

namespace twn::shared::desktop {

namespace {

using core::protocol::message::ItemKind;

/// The opener holds the clock it times connects on for as long as a connect runs.
asio::awaitable<std::shared_ptr<core::channel::RawConnection>> openOn(core::discovery::Endpoint endpoint,
                                                                      std::shared_ptr<core::async::Clock> clock) {
    // The shared_ptr parameter lives in the coroutine frame, so the clock stays alive until this
    // connect ends, even if the opener that started it is destroyed first.
    co_return co_await receiving::openConnection(std::move(endpoint), *clock);
}

/// The browser and the advertiser borrow their backend; this keeps it alive beside them.
struct DnsSd {
    // Members are initialised in declaration order, so backend is set before browser and
    // advertiser dereference it. Declaring backend below them would hand them a null pointer.
    explicit DnsSd(std::shared_ptr<core::discovery::DnsSdBackend> b)
        : backend(std::move(b)), browser(*backend), advertiser(*backend) {}

    std::shared_ptr<core::discovery::DnsSdBackend> backend;
    core::discovery::DnsSdServiceBrowser browser;
    core::discovery::DnsSdServiceAdvertiser advertiser;
};

}  // namespace

DnsSdDiscovery dnsSdDiscovery(std::shared_ptr<core::discovery::DnsSdBackend> backend) {
    // The aliasing constructors below share this one control block. Each pointer addresses a
    // member but owns the whole DnsSd, so the backend lives until the last of the two is released.
    auto both = std::make_shared<DnsSd>(std::move(backend));
    return DnsSdDiscovery{
        .browser = std::shared_ptr<core::discovery::ServiceBrowser>(both, &both->browser),
        .advertiser = std::shared_ptr<core::discovery::ServiceAdvertiser>(both, &both->advertiser),
    };
}

app::PlatformServices::OpenFunction connectionOpener(std::shared_ptr<core::async::Clock> clock) {
    // Each call copies the captured pointer into openOn, so every running connect holds its own
    // reference to the clock.
    return
        [clock = std::move(clock)](core::discovery::Endpoint endpoint) { return openOn(std::move(endpoint), clock); };
}

app::PlatformServices linuxPlatformServices(const std::string& dataDirectory,
                                            std::shared_ptr<core::admission::InboundStorage> storage,
                                            std::shared_ptr<app::SendConfirmer> confirmer, std::string appVersion,
                                            std::shared_ptr<identity::SecretStore> secrets,
                                            app::PlatformServices::ReportFailure reportFailure,
                                            std::shared_ptr<core::discovery::DnsSdBackend> dnsSd,
                                            asio::thread_pool& io) {
    // The document stores fail on a missing folder and report it on their first write.
    DataFolder::prepareIfPossible(dataDirectory);
    DnsSdDiscovery discovery = dnsSdDiscovery(std::move(dnsSd));
    std::shared_ptr<core::async::Clock> clock = std::make_shared<core::async::SteadyClock>();

    // Designated initialisers run in the order written, so .open copies clock before .clock moves
    // it. Putting .clock first would give the opener an empty pointer.
    return app::PlatformServices{
        .crypto = std::make_shared<core::crypto::OpenSslCryptoProvider>(),
        .secrets = std::move(secrets),
        .documents = std::make_shared<storage::FileDocumentStore>(DataFolder::documentsOf(dataDirectory), io),
        .storage = std::move(storage),
        .listeners = std::make_shared<receiving::NetworkListenerFactory>(),
        .browser = std::move(discovery.browser),
        .advertiser = std::move(discovery.advertiser),
        .open = connectionOpener(clock),
        .confirmer = std::move(confirmer),
        .platform = std::string(LINUX_PLATFORM),
        .defaultDeviceName = DefaultDeviceName::ofThisMachine(),
        .appVersion = std::move(appVersion),
        .accepts = {ItemKind::File, ItemKind::Text, ItemKind::Notification},
        .nowMillis = &WallClock::nowMillis,
        .network = std::make_shared<network::LanPathMonitor>(),
        .clock = std::move(clock),
        .reportFailure = std::move(reportFailure),
    };
}

}  // namespace twn::shared::desktop
