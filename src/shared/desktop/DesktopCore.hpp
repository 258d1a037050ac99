#pragma once
// The one object through which the desktop interface starts and drives the core. It owns the core
// thread, the pool of blocking file and secret work, and the supervisor scope in which the whole
// core runs (the engine's loops, every watch, every device search). Its calls come from the
// interface's own thread and, all but the destructor (which waits for the core to end), return at
// once, without waiting for the core, the disk or the session bus; the asynchronous ones take a
// completion that is called exactly once, through the `post` function given at construction, so
// the interface can move it onto its thread. A started engine is driven through its `Engine`
// handle. One process receives per data folder: the receiving start holds the data folder's lock
// for as long as its engine runs.

#include "core/async/Clock.hpp"
#include "core/async/CoreLoop.hpp"
#include "core/async/Observable.hpp"
#include "core/async/Stream.hpp"
#include "core/async/TaskScope.hpp"
#include "shared/app/PlatformServices.hpp"
#include "shared/app/SendConfirmer.hpp"
#include "shared/desktop/CoreDoor.hpp"
#include "shared/desktop/Engine.hpp"
#include "shared/desktop/EngineReach.hpp"
#include "shared/desktop/IdentityChoice.hpp"
#include "shared/desktop/Outcome.hpp"
#include "shared/desktop/Watching.hpp"
#include "shared/files/StoredFile.hpp"
#include "shared/identity/SecretStore.hpp"
#include "shared/transfer/Delivery.hpp"
#include "shared/transfer/OutgoingContent.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

namespace twn::shared::desktop {

/// What the platform record of a start is built from.
struct PlatformRequest {
    std::string dataDirectory;
    std::shared_ptr<core::admission::InboundStorage> storage;
    /// What `storage` hands received text and notifications to; none for a send-only core.
    std::shared_ptr<transfer::Delivery> delivery;
    std::shared_ptr<app::SendConfirmer> confirmer;
    std::string appVersion;
    std::shared_ptr<identity::SecretStore> secrets;
    app::PlatformServices::ReportFailure reportFailure;
    /// The core executor, where DNS-SD replies are delivered.
    asio::any_io_executor core;
    asio::thread_pool* io = nullptr;
};

class DesktopCore {
public:
    using Post = desktop::Post;
    template <class T>
    using Completion = desktop::Completion<T>;
    using OnFileStored = std::function<void(const files::StoredFile&)>;
    using ReportFailure = app::PlatformServices::ReportFailure;
    using PlatformRequest = desktop::PlatformRequest;

    /// What a start asks of the interface, made where the start builds, on the core's side: the
    /// delivery of received text and notifications, the send confirmer and the identity's store.
    struct Services {
        std::shared_ptr<transfer::Delivery> delivery;
        std::shared_ptr<app::SendConfirmer> confirmer;
        std::shared_ptr<identity::SecretStore> secrets;
    };
    /// Makes the services of a start on the I/O pool (given as `io`).
    using MakeServices = std::function<Services(asio::thread_pool& io)>;
    /// Builds the record of `start` and `startSending`, blocking, on the I/O pool.
    using BuildPlatform = std::function<app::PlatformServices(const PlatformRequest&)>;

    /// The record of this build: `linuxPlatformServices` over an Avahi backend.
    [[nodiscard]] static app::PlatformServices linuxPlatform(const PlatformRequest& request);

    /// The files of a send: `FileOutboundItem::ofAll`.
    [[nodiscard]] static asio::awaitable<std::vector<transfer::OutgoingContent>> openFiles(
        std::vector<std::string> paths, asio::thread_pool& io);

    /// Starts the core thread and the I/O pool. Without `post`, completions and watched values run
    /// on a core thread. `openFiles` makes the items of the files a send names.
    explicit DesktopCore(Post post = {}, BuildPlatform buildPlatform = &DesktopCore::linuxPlatform,
                         OpenFiles openFiles = &DesktopCore::openFiles);
    DesktopCore(const DesktopCore&) = delete;
    DesktopCore& operator=(const DesktopCore&) = delete;
    /// Closes, waits until every task of the scope has ended, then stops the core thread and the
    /// pool. Never from a core thread (a completion run without a `post` is one). To end without
    /// waiting on the interface's thread, `close` with a completion first and destroy this once it
    /// has come (or when the interface stops waiting for it).
    ~DesktopCore();

    /// Starts the receiving application's core. First takes the data folder's lock: while another
    /// process receives with that folder the start fails with the lock's message. Then builds the
    /// storage of received files (`partialsDirectory` must be a folder of its own, not
    /// `receivedFilesDirectory`) and the platform record on the I/O pool, and starts the engine in
    /// the scope. The lock is held while the engine runs, and given up by a start that ends without
    /// one. `onFileStored` and `reportFailure` are called through `post`.
    void start(std::string dataDirectory, std::string receivedFilesDirectory, std::string partialsDirectory,
               std::string appVersion, std::shared_ptr<transfer::Delivery> delivery,
               std::shared_ptr<app::SendConfirmer> confirmer, std::shared_ptr<identity::SecretStore> secrets,
               OnFileStored onFileStored, ReportFailure reportFailure, Completion<EngineStart> done);
    /// Starts a send-only core beside the application: it takes no lock, never receives, reads the
    /// application's documents and writes its own records into `recordsDirectory` only.
    void startSending(std::string dataDirectory, std::string recordsDirectory, std::string appVersion,
                      std::shared_ptr<app::SendConfirmer> confirmer, std::shared_ptr<identity::SecretStore> secrets,
                      ReportFailure reportFailure, Completion<EngineStart> done);
    /// Starts the receiving engine with a record the caller built (no lock is taken).
    void start(std::shared_ptr<const app::PlatformServices> platform, Completion<EngineStart> done);
    /// `start` and `startSending` with services that `make` builds on the I/O pool, so that nothing
    /// of them is made or held on the caller's thread.
    void startWith(std::string dataDirectory, std::string receivedFilesDirectory, std::string partialsDirectory,
                   std::string appVersion, MakeServices make, OnFileStored onFileStored, ReportFailure reportFailure,
                   Completion<EngineStart> done);
    void startSendingWith(std::string dataDirectory, std::string recordsDirectory, std::string appVersion,
                          MakeServices make, ReportFailure reportFailure, Completion<EngineStart> done);

    /// The identity secret in the file at `path`.
    [[nodiscard]] std::shared_ptr<identity::SecretStore> fileSecrets(std::string path);
    /// The identity secret in the Secret Service item; an access group names an item of its own.
    [[nodiscard]] std::shared_ptr<identity::SecretStore> keychain(std::optional<std::string> accessGroup);
    /// The Secret Service item of `accessGroup`, taken over on its first read from the item without
    /// a group when it has none yet.
    [[nodiscard]] std::shared_ptr<identity::SecretStore> keychainMovedTo(std::string accessGroup);
    /// The store this data folder's identity lives in: the Secret Service when one answered at the
    /// first start, else "identity.key" in the folder, as recorded there (see IdentityChoice, which
    /// `rules` go to). The choice is made (and, the first time, recorded) at the store's first use,
    /// on the I/O pool.
    [[nodiscard]] std::shared_ptr<identity::SecretStore> identityStore(std::string dataDirectory,
                                                                       IdentityChoice::Rules rules = {});

    /// Calls `onChange` with each value of the stream that `make` gives, made and read on the core,
    /// through `post`, until stopped or until the stream ends. A failure of the stream stays with
    /// the watch's task.
    template <class T>
    [[nodiscard]] Watching watch(std::function<core::async::Stream<T>()> make, std::function<void(T)> onChange) {
        return door_->watch<T>(std::move(make), std::move(onChange));
    }

    /// Cancels the scope, and with it everything the core runs; asks only and returns at once.
    /// `ended`, if given, is posted once every task of the scope has ended. A second call cancels
    /// nothing more; calls that start work later end cancelled.
    void close(Completion<void> ended = {});
    [[nodiscard]] bool isClosed() const { return !door_->isOpen(); }

    /// The longest limit `cancelSending` keeps; a longer one waits as long as the cancel takes.
    static constexpr std::chrono::milliseconds LONGEST_CANCEL_LIMIT = std::chrono::hours(24 * 365);

    /// Runs `cancelling` for at most `limit` (none of it for a limit of zero or less); reaching the
    /// limit abandons it where it stands and is no failure.
    [[nodiscard]] static asio::awaitable<void> cancelWithin(core::async::Clock& clock, std::chrono::milliseconds limit,
                                                            asio::awaitable<void> cancelling);

private:
    /// What a start builds before the engine runs, on the I/O pool.
    struct Built;
    using Build = std::function<Built()>;

    /// Builds on the pool, then runs the facade's start in the scope; a started engine keeps the
    /// platform, the records and the lock until the scope has ended.
    asio::awaitable<EngineStart> starting(Build build);
    std::shared_ptr<const app::PlatformServices> platformFor(
        std::string dataDirectory, std::shared_ptr<core::admission::InboundStorage> storage,
        std::shared_ptr<transfer::Delivery> delivery, std::shared_ptr<app::SendConfirmer> confirmer,
        std::string appVersion, std::shared_ptr<identity::SecretStore> secrets, ReportFailure reportFailure);
    /// Services that are given already made.
    [[nodiscard]] static MakeServices given(Services services);

    /// Keeps `held` until the scope has ended.
    void keep(std::shared_ptr<const void> held);

    // Declared first: the loop outlives everything the core runs.
    core::async::CoreLoop loop_;
    Post post_;
    BuildPlatform buildPlatform_;
    OpenFiles openFiles_;
    core::async::TaskScope scope_;
    std::shared_ptr<CoreDoor> door_;

    std::mutex heldMutex_;
    std::vector<std::shared_ptr<const void>> held_;
    /// The joins that `close` started to tell its completion; each ends before the loop does.
    std::vector<std::future<void>> closing_;
};

}  // namespace twn::shared::desktop
