/*
 * Carries out the desktop facade over one core loop and its supervisor scope. Each start packs the
 * blocking work (folders, the data folder's lock, the stores and the platform record) into a Build
 * that starting runs on the offload pool. starting then starts the app facade in the scope through
 * the CoreDoor and returns an Engine whose Reach shares the door, the app and the post function.
 * keep stores the objects a started engine relies on in held_, and the destructor releases them on
 * the core thread only after every task has ended. The secret-store factories give stores whose
 * I/O runs on the same pool, and ChosenIdentityStore defers its choice to its first use.
 */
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
#include "shared/desktop/SendQuestions.hpp"
#include "shared/discovery/AvahiBackend.hpp"
#include "shared/files/FileInboundStorage.hpp"
#include "shared/files/FileOutboundItem.hpp"
#include "shared/identity/FileSecretStore.hpp"
#include "shared/identity/MovedSecretStore.hpp"
#include "shared/identity/SecretServiceStore.hpp"
#include "shared/identity/SecretStoreException.hpp"
#include "shared/storage/FileDocumentStore.hpp"

#include <atomic>
#include <cassert>
#include <future>

namespace twn::shared::desktop {

namespace {

using identity::SecretStore;

/// The Secret Service item of an access group: the group qualifies the default service.
std::unique_ptr<identity::SecretServiceStore> secretServiceItem(const std::optional<std::string>& accessGroup,
                                                                asio::thread_pool& io) {
    std::string service(identity::SecretServiceStore::DEFAULT_SERVICE);
    // An access group "team" gives the service "<DEFAULT_SERVICE>/team"; without a group the
    // default service is used unchanged, always with the default account.
    if (accessGroup) service += "/" + *accessGroup;
    return std::make_unique<identity::SecretServiceStore>(
        std::move(service), std::string(identity::SecretServiceStore::DEFAULT_ACCOUNT), io);
}

/// The identity's store as the data folder records it, chosen at the first use: asking whether a
/// Secret Service answers may wait on the session bus, which the interface's thread must not.
class ChosenIdentityStore final : public SecretStore {
public:
    // Nothing is chosen or touched on disk here; the constructor only keeps the folder, the rules
    // and the pool for the first call to chosen.
    ChosenIdentityStore(std::string dataDirectory, IdentityChoice::Rules rules, asio::thread_pool& io)
        : dataDirectory_(std::move(dataDirectory)), rules_(rules), io_(io) {}

    // Both read and write wait for the one-time choice, then forward to the chosen store.
    asio::awaitable<std::optional<core::crypto::SecretBytes>> read() override {
        SecretStore* store = co_await chosen();
        co_return co_await store->read();
    }
    asio::awaitable<void> write(std::span<const std::uint8_t> secret) override {
        SecretStore* store = co_await chosen();
        co_await store->write(secret);
    }
    [[nodiscard]] identity::SecretPlace place() const override {
        // Not behind the choice's lock: a keyring that does not answer the choice's probe would hold
        // whoever asks where the identity is kept (the start's patience) as long as the probe waits.
        const SecretStore* store = published_.load(std::memory_order_acquire);
        // Before the first choice completes, this reports a default-constructed SecretPlace.
        return store != nullptr ? store->place() : identity::SecretPlace{};
    }

private:
    // The choice runs on the pool through offload. The mutex makes concurrent first calls make
    // only one choice, and every later call returns that same store.
    asio::awaitable<SecretStore*> chosen() {
        auto choose = [this]() -> SecretStore* {
            std::lock_guard lock(mutex_);
            if (!store_) {
                // The choice fails on a missing folder and says why.
                DataFolder::prepareIfPossible(dataDirectory_);
                store_ =
                    IdentityChoice::chosenStore(dataDirectory_, io_, &IdentityChoice::secretServiceAnswers, {}, rules_);
                // The release store pairs with the acquire load in place(), so a reader that sees
                // the pointer also sees the fully built store.
                published_.store(store_.get(), std::memory_order_release);
            }
            return store_.get();
        };
        co_return co_await core::async::offload(io_, std::move(choose));
    }

    std::string dataDirectory_;
    IdentityChoice::Rules rules_;
    asio::thread_pool& io_;
    mutable std::mutex mutex_;
    std::unique_ptr<SecretStore> store_;
    // Mirrors store_.get() once it is set, so place() can read it without taking mutex_.
    std::atomic<const SecretStore*> published_{nullptr};
};

/// The storage of received files with what it borrows.
struct ReceivedFiles {
    // Member order matters: delivery and crypto are built before storage, which takes references
    // to both, so reordering the fields would hand storage unbuilt objects.
    ReceivedFiles(std::string partials, std::string destination, std::shared_ptr<transfer::Delivery> d,
                  asio::thread_pool& io, files::FileInboundStorage::OnStored onStored)
        : delivery(std::move(d)),
          storage(std::move(partials), std::move(destination), crypto, *delivery, io, std::move(onStored)) {}

    std::shared_ptr<transfer::Delivery> delivery;
    core::crypto::OpenSslCryptoProvider crypto;
    files::FileInboundStorage storage;
};

/// Runs the scope's last join for the destructor; what the children ended with stays with them.
asio::awaitable<void> joinQuietly(core::async::TaskScope& scope) {
    // Errors from the scope's children are swallowed, so that destroying the core never throws.
    try {
        co_await scope.join();
    } catch (...) {
        // Nothing is left to report to: every call has had its completion.
    }
}

asio::awaitable<void> release(std::vector<std::shared_ptr<const void>>& held) {
    // This runs on the core thread through loop_.submit, so the kept objects are destroyed where
    // they live.
    held.clear();
    co_return;
}

asio::awaitable<void> joinThenTell(core::async::TaskScope& scope, Post post, Completion<void> ended) {
    co_await joinQuietly(scope);
    // The completion is called only after every task of the scope has ended, and it goes through
    // post.
    CoreDoor::complete<void>(post, std::move(ended), Outcome<void>::success());
}

}  // namespace

app::PlatformServices DesktopCore::linuxPlatform(const PlatformRequest& request) {
    // The Avahi backend delivers its replies on request.core, the core executor.
    return linuxPlatformServices(request.dataDirectory, request.storage, request.confirmer, request.appVersion,
                                 request.secrets, request.reportFailure,
                                 std::make_shared<discovery::AvahiBackend>(request.core), *request.io);
}

struct DesktopCore::Built {
    std::shared_ptr<const app::PlatformServices> platform;
    /// The records folder of a send-only core; none for the receiving one.
    std::shared_ptr<storage::DocumentStore> records;
    /// The data folder's lock of the receiving core.
    std::shared_ptr<InstanceLock> lock;
};

asio::awaitable<std::vector<transfer::OutgoingContent>> DesktopCore::openFiles(std::vector<std::string> paths,
                                                                               asio::thread_pool& io) {
    co_return co_await files::FileOutboundItem::ofAll(std::move(paths), io);
}

DesktopCore::DesktopCore(Post post, BuildPlatform buildPlatform, OpenFiles openFiles)
    : post_(post ? std::move(post) : Post([](std::function<void()> fn) { fn(); })),
      buildPlatform_(std::move(buildPlatform)),
      openFiles_(std::move(openFiles)),
      scope_(loop_.executor(), core::async::TaskScope::Kind::Supervisor),
      door_(std::make_shared<CoreDoor>(scope_, post_)) {}

DesktopCore::~DesktopCore() {
    // The order is: shut the door so no new work starts, join the scope, wait for the joins close
    // started, release the held objects on the core, and only then stop the loop that all of them
    // needed.
    assert(!loop_.isCoreThread() && "a DesktopCore is destroyed from outside the core");
    door_->shut();
    loop_.submit(joinQuietly(scope_)).wait();
    std::vector<std::future<void>> closing;
    {
        std::lock_guard lock(heldMutex_);
        // The futures are swapped out so the waiting happens without holding heldMutex_.
        closing.swap(closing_);
    }
    for (std::future<void>& joined : closing) joined.wait();
    // What the engine held goes on the core, where its objects live, with no task left to touch it.
    loop_.submit(release(held_)).wait();
    loop_.stop();
}

void DesktopCore::close(Completion<void> ended) {
    door_->shut();
    // Without a completion, close only shuts the door and cancels.
    if (!ended) return;
    std::future<void> joined = loop_.submit(joinThenTell(scope_, post_, std::move(ended)));
    std::lock_guard lock(heldMutex_);
    // The future is kept so the destructor waits for this join before stopping the loop.
    closing_.push_back(std::move(joined));
}

void DesktopCore::keep(std::shared_ptr<const void> held) {
    // A null pointer is ignored, so optional parts such as the lock of a send-only start can be
    // passed as they are.
    if (!held) return;
    std::lock_guard lock(heldMutex_);
    held_.push_back(std::move(held));
}

DesktopCore::MakeServices DesktopCore::given(Services services) {
    // Every call returns copies of the same shared pointers.
    return [services = std::move(services)](asio::thread_pool&) { return services; };
}

void DesktopCore::start(std::string dataDirectory, std::string receivedFilesDirectory, std::string partialsDirectory,
                        std::string appVersion, std::shared_ptr<transfer::Delivery> delivery,
                        std::shared_ptr<app::SendConfirmer> confirmer, std::shared_ptr<SecretStore> secrets,
                        OnFileStored onFileStored, ReportFailure reportFailure, Completion<EngineStart> done) {
    startWith(std::move(dataDirectory), std::move(receivedFilesDirectory), std::move(partialsDirectory),
              std::move(appVersion), given(Services{std::move(delivery), std::move(confirmer), std::move(secrets)}),
              std::move(onFileStored), std::move(reportFailure), std::move(done));
}

void DesktopCore::startWith(std::string dataDirectory, std::string receivedFilesDirectory,
                            std::string partialsDirectory, std::string appVersion, MakeServices make,
                            OnFileStored onFileStored, ReportFailure reportFailure, Completion<EngineStart> done) {
    // Folders, the lock, the storage and the platform record (the session bus among it) may all
    // wait; none of it runs on the caller's thread.
    Build build =
        [this, dataDirectory = std::move(dataDirectory), receivedFilesDirectory = std::move(receivedFilesDirectory),
         partialsDirectory = std::move(partialsDirectory), appVersion = std::move(appVersion), make = std::move(make),
         onFileStored = std::move(onFileStored), reportFailure = std::move(reportFailure)]() -> Built {
        // Taking the lock fails on a missing folder and says why.
        DataFolder::prepareIfPossible(dataDirectory);
        // The lock is taken before anything else, so a second receiving process fails here before
        // it builds any storage. It is shared so it can be kept past the start.
        auto lock = std::make_shared<InstanceLock>(InstanceLock::acquire(dataDirectory));
        Services services = make(loop_.offloadPool());
        // A receiving start cannot build its storage without a delivery.
        if (!services.delivery) throw std::invalid_argument("no delivery for received items");
        files::FileInboundStorage::OnStored stored;
        if (onFileStored) {
            // onFileStored is wrapped so that it runs through post, with the stored file copied
            // into the posted function.
            stored = [post = post_, onFileStored](const files::StoredFile& file) {
                post([onFileStored, file] { onFileStored(file); });
            };
        }
        auto received = std::make_shared<ReceivedFiles>(partialsDirectory, receivedFilesDirectory, services.delivery,
                                                        loop_.offloadPool(), std::move(stored));
        auto platform =
            platformFor(dataDirectory, std::shared_ptr<core::admission::InboundStorage>(received, &received->storage),
                        services.delivery, services.confirmer, appVersion, services.secrets, reportFailure);
        // No records means starting chooses Tarnwick::start.
        return Built{std::move(platform), nullptr, std::move(lock)};
    };
    door_->launch<EngineStart>(starting(std::move(build)), std::move(done));
}

void DesktopCore::startSending(std::string dataDirectory, std::string recordsDirectory, std::string appVersion,
                               std::shared_ptr<app::SendConfirmer> confirmer, std::shared_ptr<SecretStore> secrets,
                               ReportFailure reportFailure, Completion<EngineStart> done) {
    startSendingWith(std::move(dataDirectory), std::move(recordsDirectory), std::move(appVersion),
                     given(Services{nullptr, std::move(confirmer), std::move(secrets)}), std::move(reportFailure),
                     std::move(done));
}

void DesktopCore::startSendingWith(std::string dataDirectory, std::string recordsDirectory, std::string appVersion,
                                   MakeServices make, ReportFailure reportFailure, Completion<EngineStart> done) {
    Build build = [this, dataDirectory = std::move(dataDirectory), recordsDirectory = std::move(recordsDirectory),
                   appVersion = std::move(appVersion), make = std::move(make),
                   reportFailure = std::move(reportFailure)]() -> Built {
        Services services = make(loop_.offloadPool());
        // A send-only core takes no lock and receives nothing (no delivery). Its non-null records
        // make starting choose startSending.
        auto platform = platformFor(dataDirectory, std::make_shared<NothingReceived>(), nullptr, services.confirmer,
                                    appVersion, services.secrets, reportFailure);
        auto records = std::make_shared<storage::FileDocumentStore>(recordsDirectory, loop_.offloadPool());
        return Built{std::move(platform), std::move(records), nullptr};
    };
    door_->launch<EngineStart>(starting(std::move(build)), std::move(done));
}

void DesktopCore::start(std::shared_ptr<const app::PlatformServices> platform, Completion<EngineStart> done) {
    // This fails at once on the caller's thread, not through done.
    if (!platform) throw std::invalid_argument("no platform record");
    Build build = [platform = std::move(platform)]() { return Built{platform, nullptr, nullptr}; };
    door_->launch<EngineStart>(starting(std::move(build)), std::move(done));
}

std::shared_ptr<const app::PlatformServices> DesktopCore::platformFor(
    std::string dataDirectory, std::shared_ptr<core::admission::InboundStorage> storage,
    std::shared_ptr<transfer::Delivery> delivery, std::shared_ptr<app::SendConfirmer> confirmer, std::string appVersion,
    std::shared_ptr<SecretStore> secrets, ReportFailure reportFailure) {
    ReportFailure reported;
    if (reportFailure) {
        // reportFailure is wrapped so failures reach the interface through post; an empty one
        // stays empty.
        reported = [post = post_, reportFailure](std::exception_ptr failure) {
            post([reportFailure, failure] { reportFailure(failure); });
        };
    }
    const PlatformRequest request{
        .dataDirectory = std::move(dataDirectory),
        .storage = std::move(storage),
        .delivery = std::move(delivery),
        .confirmer = std::move(confirmer),
        .appVersion = std::move(appVersion),
        .secrets = std::move(secrets),
        .reportFailure = std::move(reported),
        .core = loop_.executor(),
        .io = &loop_.offloadPool(),
    };
    // This is called from inside a Build, so it runs on the offload pool.
    return std::make_shared<const app::PlatformServices>(buildPlatform_(request));
}

asio::awaitable<EngineStart> DesktopCore::starting(Build build) {
    // A failure of the build propagates before the try below, so nothing is kept and the lock, if
    // taken, is released.
    Built built = co_await core::async::offload(loop_.offloadPool(), std::move(build));
    app::StartResult result;
    try {
        if (built.records) {
            result = co_await app::Tarnwick::startSending(scope_, built.platform, built.records, loop_.offloadPool());
        } else {
            result = co_await app::Tarnwick::start(scope_, built.platform, loop_.offloadPool());
        }
    } catch (...) {
        // A start that failed or was cancelled half-way may have left work in the scope.
        keep(built.platform);
        throw;
    }
    // A NoIdentity result reports where the secrets live and the kind of its cause, then drops the
    // platform along with this frame.
    if (const auto* noIdentity = std::get_if<app::start_result::NoIdentity>(&result)) {
        EngineStart refused = engine_start::NoIdentity{noIdentity->cause, built.platform->secrets->place(),
                                                       identity::SecretStoreException::kindOf(noIdentity->cause)};
        // Nothing of a refused start runs on: its record (and the discovery thread in it) goes now,
        // not with the scope, which every Try Again would add another one to.
        co_return refused;
    }
    // Everything the engine uses is kept until the scope has ended. Records and lock may be null,
    // which keep ignores.
    keep(built.platform);
    const std::shared_ptr<app::Tarnwick> app = std::get<app::start_result::Ready>(result).app;
    keep(app);
    keep(std::move(built.records));
    keep(std::move(built.lock));
    // The send chains are shared between the kept set and the engine's Reach.
    auto chains = std::make_shared<SendChains>();
    keep(chains);
    auto reach = std::make_shared<const Engine::Reach>(Engine::Reach{
        .door = door_,
        .app = app,
        // The questions are answered through the engine when the interface asks them as values.
        .questions = std::dynamic_pointer_cast<SendQuestions>(built.platform->confirmer),
        .chains = chains,
        .deviceId = app->deviceId(),
        .io = &loop_.offloadPool(),
        .openFiles = openFiles_,
        .post = post_,
    });
    EngineStart ready = engine_start::Ready{Engine(std::move(reach))};
    co_return ready;
}

std::shared_ptr<SecretStore> DesktopCore::fileSecrets(std::string path) {
    return std::make_shared<identity::FileSecretStore>(std::move(path), loop_.offloadPool());
}

std::shared_ptr<SecretStore> DesktopCore::keychain(std::optional<std::string> accessGroup) {
    return secretServiceItem(accessGroup, loop_.offloadPool());
}

std::shared_ptr<SecretStore> DesktopCore::keychainMovedTo(std::string accessGroup) {
    // The first store is the group's item, and the second is the item without a group, which the
    // first is taken over from.
    return std::make_shared<identity::MovedSecretStore>(secretServiceItem(accessGroup, loop_.offloadPool()),
                                                        secretServiceItem(std::nullopt, loop_.offloadPool()));
}

std::shared_ptr<SecretStore> DesktopCore::identityStore(std::string dataDirectory, IdentityChoice::Rules rules) {
    // Only the store object is made here; its choice waits for its first read or write.
    return std::make_shared<ChosenIdentityStore>(std::move(dataDirectory), rules, loop_.offloadPool());
}

asio::awaitable<void> DesktopCore::cancelWithin(core::async::Clock& clock, std::chrono::milliseconds limit,
                                                asio::awaitable<void> cancelling) {
    // For a limit of zero or less, cancelling is dropped without ever being started. Otherwise a
    // timeout is not treated as a failure, because the result is discarded.
    if (limit <= std::chrono::milliseconds::zero()) co_return;
    (void)co_await core::async::withTimeout(clock, limit, std::move(cancelling));
}

}  // namespace twn::shared::desktop
