#include "shared/identity/WatchedSecretStore.hpp"

#include "core/async/TaskScope.hpp"
#include "core/async/Uncancellable.hpp"

#include <exception>
#include <memory>
#include <type_traits>

#include <asio/this_coro.hpp>

namespace twn::shared::identity {

namespace {

asio::awaitable<void> tellAfter(core::async::Clock& clock, core::async::Duration patience,
                                WatchedSecretStore::Waiting waiting, std::shared_ptr<SecretStore> store) {
    co_await clock.sleepFor(patience);
    // Asked only now: a store that chooses where the secret is kept knows it once its call has run.
    waiting(store->place());
}

}  // namespace

template <class T>
asio::awaitable<T> WatchedSecretStore::watched(asio::awaitable<T> call) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    core::async::TaskScope scope(executor, core::async::TaskScope::Kind::Supervisor);
    auto task = scope.launch(std::move(call));
    if (waiting_) (void)scope.launch(tellAfter(clock_, patience_, waiting_, watched_));
    // Whatever ends the call (its answer, its failure or a cancel of the caller), the watchdog
    // stops with it and both have ended before this goes on.
    auto stopBoth = [&scope](const std::exception_ptr&) { return scope.close(); };
    co_await core::async::withCleanup(task.wait(), std::move(stopBoth));
    if (auto failure = task.failure()) std::rethrow_exception(failure);
    if constexpr (std::is_void_v<T>) {
        co_return;
    } else {
        co_return task.result();
    }
}

asio::awaitable<std::optional<core::crypto::SecretBytes>> WatchedSecretStore::read() {
    co_return co_await watched(watched_->read());
}

asio::awaitable<void> WatchedSecretStore::write(std::span<const std::uint8_t> secret) {
    co_await watched(watched_->write(secret));
}

}  // namespace twn::shared::identity
