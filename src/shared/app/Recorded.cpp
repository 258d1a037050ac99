/*
 * Forwards every call of an accepted incoming transfer to the inner transfer, noting the first
 * StorageException on the way and which item it concerned. `end` writes the history entry through
 * the owner and attaches that noted failure when the outcome calls for it. `store` and `storeAll`
 * race the inner store against the `abandoned_` signal inside a fail-together task scope, so a
 * user's cancel gives up a store still waiting. `begin` sets `open_` before it forwards, so that
 * later append failures are charged to that item.
 */
#include "shared/app/Recorded.hpp"

#include "core/admission/StorageException.hpp"
#include "core/async/Cancellation.hpp"
#include "core/async/SelectFirst.hpp"
#include "core/async/TaskHandle.hpp"
#include "core/async/TaskScope.hpp"
#include "shared/app/IncomingTransfers.hpp"
#include "shared/files/StorageCauses.hpp"

#include <utility>

namespace twn::shared::app {

using core::admission::InboundOutcome;
using core::protocol::message::ErrorCode;

Recorded::Recorded(std::shared_ptr<core::admission::InboundTransfer> inner, core::protocol::DeviceId sender,
                   std::string announcedName, core::protocol::message::Offer offer, IncomingTransfers& owner)
    : inner_(std::move(inner)),
      sender_(std::move(sender)),
      announcedName_(std::move(announcedName)),
      offer_(std::move(offer)),
      owner_(owner) {}

core::async::Stream<bool> Recorded::pausedHere() {
    return inner_->pausedHere();
}

asio::awaitable<void> Recorded::append(std::span<const std::uint8_t> bytes) {
    // A storage failure here is charged to the item the latest `begin` opened; before any `begin`,
    // it names no item.
    co_await noting(inner_->append(bytes), open_);
}

asio::awaitable<void> Recorded::appendBuffer(std::vector<std::uint8_t>& bytes) {
    co_await noting(inner_->appendBuffer(bytes), open_);
}

asio::awaitable<void> Recorded::begin(std::int32_t index, std::int64_t offset) {
    // Set before the inner begin runs, so a storage failure of the begin itself, and of every
    // append after it, names this item.
    open_ = index;
    co_await noting(inner_->begin(index, offset), index);
}

asio::awaitable<void> Recorded::end(InboundOutcome outcome) {
    std::exception_ptr failure;
    try {
        co_await inner_->end(outcome);
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancellation leaves at once, without a history entry. Any other inner failure is held
    // until the entry is written and is rethrown after it.
    core::async::rethrowIfCancellation(failure);
    const auto* failed = std::get_if<InboundOutcome::Failed>(&outcome);
    // The noted failure goes into the entry only when the outcome is a storage failure found here.
    // A storage failure the peer reported, or any other outcome, is recorded without it, even when
    // one was noted.
    const bool storageFailedHere = failed && failed->code == ErrorCode::Storage && !failed->byPeer;
    co_await owner_.recordEnd(sender_, announcedName_, offer_, std::move(outcome),
                              storageFailedHere ? storageFailure_ : std::nullopt);
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<std::vector<core::protocol::message::HeldItem>> Recorded::held() {
    co_return co_await inner_->held();
}

asio::awaitable<void> Recorded::pausedBySender(bool paused) {
    co_await inner_->pausedBySender(paused);
}

asio::awaitable<void> Recorded::store(std::int32_t index) {
    co_await unlessAbandoned(noting(inner_->store(index), index));
}

asio::awaitable<void> Recorded::storeAll(std::vector<std::int32_t> indexes) {
    // Only a single-item store names its item. For example, {3} notes item 3, while {1, 4} or an
    // empty list notes none.
    const std::optional<std::int32_t> item =
        indexes.size() == 1 ? std::optional<std::int32_t>(indexes.front()) : std::nullopt;
    co_await unlessAbandoned(noting(inner_->storeAll(std::move(indexes)), item));
}

asio::awaitable<void> Recorded::noting(asio::awaitable<void> work, std::optional<std::int32_t> item) {
    try {
        co_await std::move(work);
    } catch (const core::admission::StorageException&) {
        // Only the first failure is kept, so later ones, such as further appends on the same
        // broken item, never replace the cause the end reports.
        if (!storageFailure_)
            storageFailure_ = StorageFailure{files::StorageCauses::of(std::current_exception()), item};
        throw;
    }
}

asio::awaitable<void> Recorded::unlessAbandoned(asio::awaitable<void> work) {
    // `work` is a parameter of this coroutine, whose frame lives while `run` is awaited, so
    // capturing it by reference lasts as long as the body.
    auto body = [this, &work](core::async::TaskScope& scope) -> asio::awaitable<void> {
        core::async::TaskHandle<void> storing = scope.launch(std::move(work));
        enum class Event { Stored, Abandoned };
        const Event event =
            co_await core::async::selectFirst(core::async::on(Event::Stored, core::async::arm(storing)),
                                              core::async::on(Event::Abandoned, core::async::arm(abandoned_)));
        if (event == Event::Stored) {
            // Rethrows the store's own failure to the caller, if it had one.
            storing.result();
            co_return;
        }
        // Abandoned: the store still under way is cancelled, and this call itself ends by
        // cancellation rather than returning.
        storing.cancel();
        std::rethrow_exception(core::async::makeCancellation());
    };
    co_await core::async::TaskScope::run(core::async::TaskScope::Kind::FailTogether, std::move(body));
}

}  // namespace twn::shared::app
