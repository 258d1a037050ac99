/*
 * Turns the interface's plain handlers and identity choice into a factory of core services, then
 * hands that factory and the folders to DesktopCore's full or send-only start; close is passed
 * straight on. The factory holds the core and the clock by reference, so both must outlive any
 * start that runs it.
 */
#include "shared/desktop/CoreHost.hpp"

#include "core/async/SteadyClock.hpp"
#include "shared/desktop/DesktopCore.hpp"
#include "shared/desktop/PostedDelivery.hpp"
#include "shared/desktop/SendQuestions.hpp"
#include "shared/identity/KeptSecretStore.hpp"
#include "shared/identity/WatchedSecretStore.hpp"

#include <utility>

namespace twn::shared::desktop {

namespace {

/// The services of a start, made on the I/O pool by the core.
DesktopCore::MakeServices servicesOf(DesktopCore& core, core::async::Clock& clock, Post post, std::string dataDirectory,
                                     CoreHost::Identity identity, CoreHost::Handlers handlers) {
    // `core` and `clock` are captured by reference and everything else by value; the thread pool
    // argument is not used.
    return [&core, &clock, post = std::move(post), dataDirectory = std::move(dataDirectory),
            identity = std::move(identity), handlers = std::move(handlers)](asio::thread_pool&) {
        DesktopCore::Services services;
        // Only the text and notification handlers reach the delivery; the stored and failure
        // handlers are not used by the services.
        services.delivery = std::make_shared<PostedDelivery>(
            post, PostedDelivery::Handlers{.text = handlers.text, .notification = handlers.notification});
        services.confirmer = std::make_shared<SendQuestions>();
        // Example: startAsNewDevice true gives MakeNew, false gives Stop.
        const auto whenMissing = identity.startAsNewDevice ? shared::identity::KeptSecretStore::WhenMissing::MakeNew
                                                           : shared::identity::KeptSecretStore::WhenMissing::Stop;
        // No key file uses the data folder's recorded store with the keyring flag and
        // `whenMissing`; a key file with startAsNewDevice wraps the file store in KeptSecretStore;
        // a key file alone uses the file store bare, so `whenMissing` plays no part there.
        if (!identity.keyFile) {
            services.secrets =
                core.identityStore(dataDirectory, {.keyring = identity.keyring, .whenMissing = whenMissing});
        } else if (identity.startAsNewDevice) {
            services.secrets =
                std::make_shared<shared::identity::KeptSecretStore>(core.fileSecrets(*identity.keyFile), whenMissing);
        } else {
            services.secrets = core.fileSecrets(*identity.keyFile);
        }
        // The store is wrapped only when a waiting handler was given, around whichever store was
        // chosen above; each report posts a copy of the place to the interface's thread.
        if (handlers.waiting) {
            auto waiting = [post, told = handlers.waiting](const shared::identity::SecretPlace& place) {
                post([told, place] { told(place); });
            };
            services.secrets = std::make_shared<shared::identity::WatchedSecretStore>(
                std::move(services.secrets), clock, CoreHost::IDENTITY_PATIENCE, std::move(waiting));
        }
        return services;
    };
}

}  // namespace

// `post` is copied into post_ before it is moved into the core; this works because post_ is
// declared first. An empty BuildPlatform falls back to linuxPlatform.
CoreHost::CoreHost(Post post, BuildPlatform buildPlatform)
    : post_(post),
      clock_(std::make_unique<core::async::SteadyClock>()),
      core_(std::make_unique<DesktopCore>(
          std::move(post),
          buildPlatform ? std::move(buildPlatform) : DesktopCore::BuildPlatform(&DesktopCore::linuxPlatform))) {}

// Defined here, where DesktopCore is complete; core_ is destroyed before clock_.
CoreHost::~CoreHost() = default;

void CoreHost::start(std::string dataDirectory, std::string receivedFilesDirectory, std::string partialsDirectory,
                     std::string appVersion, Identity identity, Handlers handlers, Completion<EngineStart> done) {
    // These two go to startWith directly, so they are taken out before `handlers` moves into the
    // factory.
    auto stored = std::move(handlers.stored);
    auto failure = std::move(handlers.failure);
    DesktopCore::MakeServices make =
        servicesOf(*core_, *clock_, post_, dataDirectory, std::move(identity), std::move(handlers));
    core_->startWith(std::move(dataDirectory), std::move(receivedFilesDirectory), std::move(partialsDirectory),
                     std::move(appVersion), std::move(make), std::move(stored), std::move(failure), std::move(done));
}

void CoreHost::startSending(std::string dataDirectory, std::string recordsDirectory, std::string appVersion,
                            Identity identity, Handlers handlers, Completion<EngineStart> done) {
    // Only `failure` is taken out; the send-only start has no stored handler.
    auto failure = std::move(handlers.failure);
    DesktopCore::MakeServices make =
        servicesOf(*core_, *clock_, post_, dataDirectory, std::move(identity), std::move(handlers));
    core_->startSendingWith(std::move(dataDirectory), std::move(recordsDirectory), std::move(appVersion),
                            std::move(make), std::move(failure), std::move(done));
}

void CoreHost::close(Completion<void> ended) {
    core_->close(std::move(ended));
}

}  // namespace twn::shared::desktop
