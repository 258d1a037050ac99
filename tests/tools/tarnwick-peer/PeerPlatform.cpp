/*
 * Builds the PlatformServices record of a headless peer from PeerPlatformOptions. It prepares the
 * data folder, keeps the key in a file and documents under the data folder, with both stores
 * working on the given thread pool. It uses DNS-SD discovery when a backend is given and
 * NoDiscovery otherwise. One SteadyClock is shared by the connection opener and the record.
 * Failures the app reports become "failure" events, and the callback holds `events` by reference,
 * so the Events must outlive the returned record.
 */
#include "PeerPlatform.hpp"

#include "core/async/SteadyClock.hpp"
#include "shared/app/FailureText.hpp"
#include "shared/desktop/DataFolder.hpp"
#include "shared/desktop/LinuxPlatformServices.hpp"
#include "shared/desktop/WallClock.hpp"
#include "shared/identity/FileSecretStore.hpp"
#include "shared/storage/FileDocumentStore.hpp"

#include <exception>

namespace twn::test::peer {

std::shared_ptr<const shared::app::PlatformServices> peerPlatform(
    PeerPlatformOptions options, std::shared_ptr<const core::crypto::CryptoProvider> crypto, Events& events,
    asio::thread_pool& io) {
    shared::desktop::DataFolder::prepare(options.data);
    // Designated initializers run in order, so `.open` copies this clock before `.clock` moves it
    // into the record.
    std::shared_ptr<core::async::Clock> clock = std::make_shared<core::async::SteadyClock>();
    std::shared_ptr<core::discovery::ServiceBrowser> browser;
    std::shared_ptr<core::discovery::ServiceAdvertiser> advertiser;
    // Without a backend, one NoDiscovery object serves as both browser and advertiser.
    if (options.dnsSd) {
        auto discovery = shared::desktop::dnsSdDiscovery(std::move(options.dnsSd));
        browser = std::move(discovery.browser);
        advertiser = std::move(discovery.advertiser);
    } else {
        auto none = std::make_shared<NoDiscovery>();
        browser = none;
        advertiser = none;
    }
    using core::protocol::message::ItemKind;
    return std::make_shared<const shared::app::PlatformServices>(
        shared::app::PlatformServices{
            .crypto = std::move(crypto),
            .secrets = std::make_shared<shared::identity::FileSecretStore>(options.keyFile, io),
            .documents = std::make_shared<shared::storage::FileDocumentStore>(
                shared::desktop::DataFolder::documentsOf(options.data), io),
            .storage = std::move(options.storage),
            .listeners = std::move(options.listeners),
            .browser = std::move(browser),
            .advertiser = std::move(advertiser),
            .open = shared::desktop::connectionOpener(clock),
            .confirmer = std::move(options.confirmer),
            .platform = "linux",
            .defaultDeviceName = options.name,
            .appVersion = "tarnwick-peer",
            .accepts = {ItemKind::File, ItemKind::Text, ItemKind::Notification},
            .nowMillis = &shared::desktop::WallClock::nowMillis,
            .network = std::make_shared<AlwaysOnline>(),
            .clock = std::move(clock),
            .reportFailure =
                [&events](std::exception_ptr failure) {
                    // The exception is turned into its message text here, so the app's failure
                    // stays an event rather than ending the peer.
                    events.emit("failure", {{"message", shared::app::failureText(failure)}});
                },
        });
}

}  // namespace twn::test::peer
