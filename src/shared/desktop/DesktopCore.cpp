#include "shared/desktop/DesktopCore.hpp"

#include "core/async/Offload.hpp"
#include "core/async/WithTimeout.hpp"
#include "shared/desktop/DataFolder.hpp"
#include "shared/desktop/IdentityChoice.hpp"
#include "shared/desktop/LinuxPlatformServices.hpp"
#include "shared/discovery/AvahiBackend.hpp"
#include "shared/files/FileOutboundItem.hpp"
#include "shared/files/PosixException.hpp"
#include "shared/identity/FileSecretStore.hpp"
#include "shared/identity/MovedSecretStore.hpp"
#include "shared/identity/SecretServiceStore.hpp"

#include <cassert>
#include <future>

namespace twn::shared::desktop {

namespace {

using identity::SecretStore;

/// The Secret Service item of an access group: the group qualifies the default service.
std::unique_ptr<identity::SecretServiceStore> secretServiceItem(const std::optional<std::string>& accessGroup,
                                                                asio::thread_pool& io) {
    std::string service(identity::SecretServiceStore::DEFAULT_SERVICE);
    if (accessGroup) service += "/" + *accessGroup;
    return std::make_unique<identity::SecretServiceStore>(
        std::move(service), std::string(identity::SecretServiceStore::DEFAULT_ACCOUNT), io);
}

/// The identity's store as the data folder records it, chosen at the first use: asking whether a
/// Secret Service answers may wait on the session bus, which the interface's thread must not.
class ChosenIdentityStore final : public SecretStore {
public:
    ChosenIdentityStore(std::string dataDirectory, asio::thread_pool& io)
        : dataDirectory_(std::move(dataDirectory)), io_(io) {}

    asio::awaitable<std::optional<core::crypto::SecretBytes>> read() override {
        SecretStore* store = co_await chosen();
        co_return co_await store->read();
    }
    asio::awaitable<void> write(std::span<const std::uint8_t> secret) override {
        SecretStore* store = co_await chosen();
        co_await store->write(secret);
    }

private:
    asio::awaitable<SecretStore*> chosen() {
        auto choose = [this]() -> SecretStore* {
            std::lock_guard lock(mutex_);
            if (!store_) {
                try {
                    DataFolder::prepare(dataDirectory_);
                } catch (const files::PosixException&) {
                    // The choice fails on the missing folder and says why.
                }
                store_ = IdentityChoice::chosenStore(dataDirectory_, io_, &IdentityChoice::secretServiceAnswers);
            }
            return store_.get();
        };
        co_return co_await core::async::offload(io_, std::move(choose));
    }

    std::string dataDirectory_;
    asio::thread_pool& io_;
    std::mutex mutex_;
    std::unique_ptr<SecretStore> store_;
};

/// Runs the scope's last join for the destructor; what the children ended with stays with them.
asio::awaitable<void> joinQuietly(core::async::TaskScope& scope) {
    try {
        co_await scope.join();
    } catch (...) {
        // Nothing is left to report to: every call has had its completion.
    }
}

asio::awaitable<void> release(std::vector<std::shared_ptr<const void>>& held) {
    held.clear();
    co_return;
}

}  // namespace

app::PlatformServices DesktopCore::linuxPlatform(const PlatformRequest& request) {
    return linuxPlatformServices(request.dataDirectory, request.storage, request.confirmer, request.appVersion,
                                 request.secrets, request.reportFailure,
                                 std::make_shared<discovery::AvahiBackend>(request.core), *request.io);
}

DesktopCore::DesktopCore(Post post, BuildPlatform buildPlatform)
    : post_(std::move(post)),
      buildPlatform_(std::move(buildPlatform)),
      scope_(loop_.executor(), core::async::TaskScope::Kind::Supervisor) {
    if (!post_) post_ = [](std::function<void()> fn) { fn(); };
}

DesktopCore::~DesktopCore() {
    assert(!loop_.isCoreThread() && "a DesktopCore is destroyed from outside the core");
    close();
    loop_.submit(joinQuietly(scope_)).wait();
    // What the engine held goes on the core, where its objects live, with no task left to touch it.
    loop_.submit(release(held_)).wait();
    loop_.stop();
}

void DesktopCore::close() {
    if (closed_.exchange(true)) return;
    scope_.cancel();
}

void DesktopCore::keep(std::shared_ptr<const void> held) {
    std::lock_guard lock(heldMutex_);
    held_.push_back(std::move(held));
}

void DesktopCore::file(std::string path, Completion<app::OutgoingContent> done) {
    launch(files::FileOutboundItem::of(std::move(path), io()), std::move(done));
}

std::shared_ptr<SecretStore> DesktopCore::fileSecrets(std::string path) {
    return std::make_shared<identity::FileSecretStore>(std::move(path), io());
}

std::shared_ptr<SecretStore> DesktopCore::keychain(std::optional<std::string> accessGroup) {
    return secretServiceItem(accessGroup, io());
}

std::shared_ptr<SecretStore> DesktopCore::keychainMovedTo(std::string accessGroup) {
    return std::make_shared<identity::MovedSecretStore>(secretServiceItem(accessGroup, io()),
                                                        secretServiceItem(std::nullopt, io()));
}

std::shared_ptr<SecretStore> DesktopCore::identityStore(std::string dataDirectory) {
    return std::make_shared<ChosenIdentityStore>(std::move(dataDirectory), io());
}

asio::awaitable<void> DesktopCore::cancelWithin(core::async::Clock& clock, std::chrono::milliseconds limit,
                                                asio::awaitable<void> cancelling) {
    if (limit <= std::chrono::milliseconds::zero()) co_return;
    (void)co_await core::async::withTimeout(clock, limit, std::move(cancelling));
}

}  // namespace twn::shared::desktop
