#include "shared/desktop/DesktopCore.hpp"

#include "core/async/Offload.hpp"
#include "core/async/WithTimeout.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "shared/app/Tarnwick.hpp"
#include "shared/desktop/DataFolder.hpp"
#include "shared/desktop/IdentityChoice.hpp"
#include "shared/desktop/InstanceLock.hpp"
#include "shared/desktop/LinuxPlatformServices.hpp"
#include "shared/desktop/NothingReceived.hpp"
#include "shared/discovery/AvahiBackend.hpp"
#include "shared/files/FileInboundStorage.hpp"
#include "shared/files/FileOutboundItem.hpp"
#include "shared/files/PosixException.hpp"
#include "shared/identity/FileSecretStore.hpp"
#include "shared/identity/MovedSecretStore.hpp"
#include "shared/identity/SecretServiceStore.hpp"
#include "shared/storage/FileDocumentStore.hpp"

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

/// The storage of received files with what it borrows.
struct ReceivedFiles {
    ReceivedFiles(std::string partials, std::string destination, std::shared_ptr<app::Delivery> d,
                  asio::thread_pool& io, files::FileInboundStorage::OnStored onStored)
        : delivery(std::move(d)),
          storage(std::move(partials), std::move(destination), crypto, *delivery, io, std::move(onStored)) {}

    std::shared_ptr<app::Delivery> delivery;
    core::crypto::OpenSslCryptoProvider crypto;
    files::FileInboundStorage storage;
};

void requireApp(const std::shared_ptr<app::Tarnwick>& app) {
    if (!app) throw std::invalid_argument("no started core");
}

asio::awaitable<void> adopting(std::shared_ptr<app::Tarnwick> app, std::shared_ptr<storage::DocumentStore> records) {
    co_await app->adopt(std::move(records));
}

asio::awaitable<void> cancellingSends(std::shared_ptr<app::Tarnwick> app) {
    co_await app->cancelSending();
}

asio::awaitable<void> looking(std::shared_ptr<app::Tarnwick> app) {
    co_await app->lookForDevices();
}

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
    if (!held) return;
    std::lock_guard lock(heldMutex_);
    held_.push_back(std::move(held));
}

void DesktopCore::start(std::string dataDirectory, std::string receivedFilesDirectory, std::string partialsDirectory,
                        std::string appVersion, std::shared_ptr<app::Delivery> delivery,
                        std::shared_ptr<app::SendConfirmer> confirmer, std::shared_ptr<SecretStore> secrets,
                        OnFileStored onFileStored, ReportFailure reportFailure, Completion<app::StartResult> done) {
    std::shared_ptr<InstanceLock> lock;
    std::shared_ptr<const app::PlatformServices> platform;
    try {
        try {
            DataFolder::prepare(dataDirectory);
        } catch (const files::PosixException&) {
            // Taking the lock fails then, and says why.
        }
        lock = std::make_shared<InstanceLock>(InstanceLock::acquire(dataDirectory));
        if (!delivery) throw std::invalid_argument("no delivery for received items");
        files::FileInboundStorage::OnStored stored;
        if (onFileStored) {
            stored = [post = post_, onFileStored](const files::StoredFile& file) {
                post([onFileStored, file] { onFileStored(file); });
            };
        }
        auto received = std::make_shared<ReceivedFiles>(std::move(partialsDirectory), std::move(receivedFilesDirectory),
                                                        std::move(delivery), io(), std::move(stored));
        platform = platformFor(
            std::move(dataDirectory), std::shared_ptr<core::session::InboundStorage>(received, &received->storage),
            std::move(confirmer), std::move(appVersion), std::move(secrets), std::move(reportFailure));
    } catch (...) {
        complete<app::StartResult>(post_, std::move(done), Outcome<app::StartResult>::failed(std::current_exception()));
        return;
    }
    launch(starting(std::move(platform), nullptr, std::move(lock)), std::move(done));
}

void DesktopCore::startSending(std::string dataDirectory, std::string recordsDirectory, std::string appVersion,
                               std::shared_ptr<app::SendConfirmer> confirmer, std::shared_ptr<SecretStore> secrets,
                               ReportFailure reportFailure, Completion<app::StartResult> done) {
    std::shared_ptr<const app::PlatformServices> platform;
    std::shared_ptr<storage::DocumentStore> records;
    try {
        platform = platformFor(std::move(dataDirectory), std::make_shared<NothingReceived>(), std::move(confirmer),
                               std::move(appVersion), std::move(secrets), std::move(reportFailure));
        records = std::make_shared<storage::FileDocumentStore>(std::move(recordsDirectory), io());
    } catch (...) {
        complete<app::StartResult>(post_, std::move(done), Outcome<app::StartResult>::failed(std::current_exception()));
        return;
    }
    launch(starting(std::move(platform), std::move(records), nullptr), std::move(done));
}

void DesktopCore::start(std::shared_ptr<const app::PlatformServices> platform, Completion<app::StartResult> done) {
    if (!platform) throw std::invalid_argument("no platform record");
    launch(starting(std::move(platform), nullptr, nullptr), std::move(done));
}

std::shared_ptr<const app::PlatformServices> DesktopCore::platformFor(
    std::string dataDirectory, std::shared_ptr<core::session::InboundStorage> storage,
    std::shared_ptr<app::SendConfirmer> confirmer, std::string appVersion, std::shared_ptr<SecretStore> secrets,
    ReportFailure reportFailure) {
    ReportFailure reported;
    if (reportFailure) {
        reported = [post = post_, reportFailure](std::exception_ptr failure) {
            post([reportFailure, failure] { reportFailure(failure); });
        };
    }
    const PlatformRequest request{
        .dataDirectory = std::move(dataDirectory),
        .storage = std::move(storage),
        .confirmer = std::move(confirmer),
        .appVersion = std::move(appVersion),
        .secrets = std::move(secrets),
        .reportFailure = std::move(reported),
        .core = executor(),
        .io = &io(),
    };
    return std::make_shared<const app::PlatformServices>(buildPlatform_(request));
}

asio::awaitable<app::StartResult> DesktopCore::starting(std::shared_ptr<const app::PlatformServices> platform,
                                                        std::shared_ptr<storage::DocumentStore> records,
                                                        std::shared_ptr<InstanceLock> lock) {
    keep(platform);
    app::StartResult result;
    if (records) {
        result = co_await app::Tarnwick::startSending(scope_, platform, records, io());
    } else {
        result = co_await app::Tarnwick::start(scope_, platform, io());
    }
    if (const auto* ready = std::get_if<app::start_result::Ready>(&result)) {
        keep(ready->app);
        keep(std::move(records));
        keep(std::move(lock));
    }
    co_return result;
}

void DesktopCore::adopt(std::shared_ptr<app::Tarnwick> app, std::string recordsDirectory, Completion<void> done) {
    requireApp(app);
    auto records = std::make_shared<storage::FileDocumentStore>(std::move(recordsDirectory), io());
    launch(adopting(std::move(app), std::move(records)), std::move(done));
}

void DesktopCore::cancelSending(std::shared_ptr<app::Tarnwick> app, std::int64_t limitMillis, Completion<void> done) {
    requireApp(app);
    const auto limit = std::min(std::chrono::milliseconds(limitMillis), LONGEST_CANCEL_LIMIT);
    if (limit <= std::chrono::milliseconds::zero()) {
        complete<void>(post_, std::move(done), Outcome<void>::success());
        return;
    }
    launch(cancelWithin(clock_, limit, cancellingSends(std::move(app))), std::move(done));
}

Watching DesktopCore::lookForDevices(std::shared_ptr<app::Tarnwick> app) {
    requireApp(app);
    if (isClosed()) return Watching();
    return Watching(scope_.launch(looking(std::move(app))));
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
