#pragma once
// The one object through which the desktop interface starts and drives the core. It owns the core
// thread, the pool of blocking file and secret work, and the supervisor scope in which the whole
// core runs (the engine's loops, every watch, every device search). Its calls come from the
// interface's own thread and return at once; the asynchronous ones take a completion that is
// called exactly once, through the `post` function given at construction, so the interface can
// move it onto its thread. One process receives per data folder: the receiving start holds the
// data folder's lock for as long as its engine runs.

#include "core/async/Cancellation.hpp"
#include "core/async/Clock.hpp"
#include "core/async/CoreLoop.hpp"
#include "core/async/Observable.hpp"
#include "core/async/SteadyClock.hpp"
#include "core/async/Stream.hpp"
#include "core/async/TaskScope.hpp"
#include "shared/app/Delivery.hpp"
#include "shared/app/OutgoingContent.hpp"
#include "shared/app/PlatformServices.hpp"
#include "shared/app/SendConfirmer.hpp"
#include "shared/desktop/Outcome.hpp"
#include "shared/desktop/Watching.hpp"
#include "shared/files/StoredFile.hpp"
#include "shared/identity/SecretStore.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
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

class InstanceLock;

class DesktopCore {
public:
    /// Runs a completion (or a watched value) where the interface wants it, later, in the order given.
    using Post = std::function<void(std::function<void()>)>;
    template <class T>
    using Completion = std::function<void(Outcome<T>)>;
    using OnFileStored = std::function<void(const files::StoredFile&)>;
    using ReportFailure = app::PlatformServices::ReportFailure;

    /// What the platform record of a start is built from.
    struct PlatformRequest {
        std::string dataDirectory;
        std::shared_ptr<core::session::InboundStorage> storage;
        std::shared_ptr<app::SendConfirmer> confirmer;
        std::string appVersion;
        std::shared_ptr<identity::SecretStore> secrets;
        ReportFailure reportFailure;
        /// The core executor, where DNS-SD replies are delivered.
        asio::any_io_executor core;
        asio::thread_pool* io = nullptr;
    };
    /// Builds the record of `start` and `startSending`, blocking, on the caller's thread.
    using BuildPlatform = std::function<app::PlatformServices(const PlatformRequest&)>;

    /// The record of this build: `linuxPlatformServices` over an Avahi backend.
    [[nodiscard]] static app::PlatformServices linuxPlatform(const PlatformRequest& request);

    /// Starts the core thread and the I/O pool. Without `post`, completions and watched values run
    /// on a core thread.
    explicit DesktopCore(Post post = {}, BuildPlatform buildPlatform = &DesktopCore::linuxPlatform);
    DesktopCore(const DesktopCore&) = delete;
    DesktopCore& operator=(const DesktopCore&) = delete;
    /// Closes, waits until every task of the scope has ended, then stops the core thread and the
    /// pool. Never from a core thread (a completion run without a `post` is one).
    ~DesktopCore();

    /// Opens the file at `path` for sending, on the I/O pool. Fails with a SourceException "not a
    /// readable file: <path>" for nothing there, a folder or a file this user may not read.
    void file(std::string path, Completion<app::OutgoingContent> done);

    /// The identity secret in the file at `path`.
    [[nodiscard]] std::shared_ptr<identity::SecretStore> fileSecrets(std::string path);
    /// The identity secret in the Secret Service item; an access group names an item of its own.
    [[nodiscard]] std::shared_ptr<identity::SecretStore> keychain(std::optional<std::string> accessGroup);
    /// The Secret Service item of `accessGroup`, taken over on its first read from the item without
    /// a group when it has none yet.
    [[nodiscard]] std::shared_ptr<identity::SecretStore> keychainMovedTo(std::string accessGroup);
    /// The store this data folder's identity lives in: the Secret Service when one answered at the
    /// first start, else "identity.key" in the folder, as recorded there. The choice is made (and,
    /// the first time, recorded) at the store's first use, on the I/O pool.
    [[nodiscard]] std::shared_ptr<identity::SecretStore> identityStore(std::string dataDirectory);

    /// Calls `onChange` with each value of `flow` in order, through `post`, until stopped or until
    /// the stream ends. A failure of the stream stays with the watch's task.
    template <class T>
    Watching watch(core::async::Stream<T> flow, std::function<void(T)> onChange) {
        // A watch that starts cancelled would still take its first value before it saw the cancel.
        if (isClosed()) return Watching();
        return Watching(scope_.launch(collect<T>(std::move(flow), std::move(onChange), post_)));
    }
    /// `watch` of the observable's stream: the current value first, then each change. The
    /// observable must outlive the watch (the engine's do: the scope ends before they go).
    template <class T>
    Watching watch(const core::async::Observable<T>& observable, std::function<void(T)> onChange) {
        return watch(observable.stream(), std::move(onChange));
    }

    /// Cancels the scope, and with it everything the core runs; asks only and returns at once. A
    /// second call does nothing more; calls that start work later end cancelled.
    void close();
    [[nodiscard]] bool isClosed() const noexcept { return closed_.load(); }

    /// Runs `cancelling` for at most `limit` (none of it for a limit of zero or less); reaching the
    /// limit abandons it where it stands and is no failure.
    [[nodiscard]] static asio::awaitable<void> cancelWithin(core::async::Clock& clock, std::chrono::milliseconds limit,
                                                            asio::awaitable<void> cancelling);

    [[nodiscard]] asio::any_io_executor executor() { return loop_.executor(); }
    [[nodiscard]] asio::thread_pool& io() { return loop_.offloadPool(); }

private:
    template <class T>
    static asio::awaitable<void> collect(core::async::Stream<T> flow, std::function<void(T)> onChange, Post post) {
        for (;;) {
            std::optional<T> value = co_await flow.next();
            if (!value) co_return;
            post([onChange, changed = std::move(*value)] { onChange(changed); });
        }
    }

    /// Runs `work` in the scope and hands its outcome, failure or cancel included, to `done`.
    template <class T>
    void launch(asio::awaitable<T> work, Completion<T> done) {
        // Work that never waits would finish before the scope's cancel reached it.
        if (isClosed()) {
            complete<T>(post_, std::move(done), Outcome<T>::failed(core::async::makeCancellation()));
            return;
        }
        (void)scope_.launch(completing<T>(std::move(work), std::move(done), post_));
    }
    template <class T>
    static asio::awaitable<void> completing(asio::awaitable<T> work, Completion<T> done, Post post);
    template <class T>
    static void complete(const Post& post, Completion<T> done, Outcome<T> outcome) {
        if (!done) return;
        post([done = std::move(done), outcome = std::move(outcome)] { done(outcome); });
    }

    /// Keeps `held` until the scope has ended.
    void keep(std::shared_ptr<const void> held);

    // Declared first: the loop outlives everything the core runs.
    core::async::CoreLoop loop_;
    Post post_;
    BuildPlatform buildPlatform_;
    core::async::SteadyClock clock_;
    core::async::TaskScope scope_;
    std::atomic<bool> closed_{false};

    std::mutex heldMutex_;
    std::vector<std::shared_ptr<const void>> held_;
};

template <class T>
asio::awaitable<void> DesktopCore::completing(asio::awaitable<T> work, Completion<T> done, Post post) {
    std::optional<Outcome<T>> outcome;
    // The one place where the outcome of a call, whatever it is, is handed to its completion.
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(work);
            outcome.emplace(Outcome<T>::success());
        } else {
            T value = co_await std::move(work);
            outcome.emplace(Outcome<T>::success(std::move(value)));
        }
    } catch (...) {
        outcome.emplace(Outcome<T>::failed(std::current_exception()));
    }
    complete<T>(post, std::move(done), std::move(*outcome));
}

}  // namespace twn::shared::desktop
