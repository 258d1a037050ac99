/*
 * Fuses a save and its apply into one coroutine and awaits it as an uncancellable step.
 */
#include "shared/storage/SaveThenApply.hpp"

#include "core/async/Uncancellable.hpp"

#include <utility>

namespace twn::shared::storage {
namespace {

asio::awaitable<void> bothOf(asio::awaitable<void> save, std::function<void()> apply) {
    co_await std::move(save);
    apply();
}

}  // namespace

asio::awaitable<void> saveThenApply(asio::awaitable<void> save, std::function<void()> apply) {
    // `apply` follows `co_await` inside `bothOf`, so a throwing save never reaches it.
    auto step = bothOf(std::move(save), std::move(apply));
    co_await core::async::uncancellable(std::move(step));
}

}  // namespace twn::shared::storage
