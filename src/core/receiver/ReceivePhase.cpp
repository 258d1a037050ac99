// The receive phase of a ReceiverConversation: the optional hold before the Accept, the Accept with
// what is held, the strict order of Item, Data and ItemDone, the stores in the background and the
// holds of both sides.

#include "core/admission/InvalidContentException.hpp"
#include "core/admission/StorageException.hpp"
#include "core/async/Cancellation.hpp"
#include "core/async/SelectFirst.hpp"
#include "core/async/Signal.hpp"
#include "core/async/TaskScope.hpp"
#include "core/async/Uncancellable.hpp"
#include "core/async/WithTimeout.hpp"
#include "core/receiver/ReceiverConversation.hpp"

#include <asio/this_coro.hpp>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace twn::core::receiver {

namespace {

namespace message = protocol::message;
namespace incoming = channel::incoming;
using message::ControlMessage;
using message::ErrorCode;
using ErrorShot = async::OneShot<ErrorCode>;

/// Feeds the user's hold wishes into `wishes` one at a time; after the stream ends it waits for its
/// cancel without sending anything more.
asio::awaitable<void> produceWishes(async::Stream<bool> stream, std::shared_ptr<async::Rendezvous<bool>> wishes) {
    for (;;) {
        std::optional<bool> wish = co_await stream.next();
        if (!wish) break;
        co_await wishes->send(wish);
    }
    const async::Signal never;
    co_await never.wait();
}

/// `storeAll` of the items as a child of `scope`, given up once `abandoned` completes: the store is
/// then cancelled and this ends by cancellation (after the store has ended).
asio::awaitable<void> storeOrGiveUp(async::TaskScope& scope, std::shared_ptr<admission::InboundTransfer> transfer,
                                    std::vector<std::int32_t> indexes, std::shared_ptr<async::Signal> abandoned) {
    async::TaskHandle<void> storing = scope.launch(transfer->storeAll(std::move(indexes)));
    enum class Event { Stored, Abandoned };
    const Event event = co_await async::selectFirst(async::on(Event::Stored, async::arm(storing)),
                                                    async::on(Event::Abandoned, async::arm(*abandoned)));
    if (event == Event::Stored) {
        storing.result();
        co_return;
    }
    storing.cancel();
    std::rethrow_exception(async::makeCancellation());
}

/// Tells, through `report`, that the store of items the sender finished before its own failure did
/// not succeed, and why: nobody else hears of it, and the sender counts them as kept.
void reportLostAfterSenderFailure(const ReceiverSession::FailureCallback& report, const std::exception_ptr& failure) {
    if (!report) return;
    std::string why = "unknown failure";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& known) {
        why = known.what();
    } catch (...) {
    }
    report(std::make_exception_ptr(
        std::runtime_error("a received item that the sender finished before its failure could not be stored: " + why)));
}

asio::awaitable<void> storeGroup(async::TaskHandle<void> previous, std::shared_ptr<admission::InboundTransfer> transfer,
                                 std::shared_ptr<ReceiverConversation::StoreGroup> group,
                                 std::shared_ptr<ErrorShot> storeFailure,
                                 std::shared_ptr<ReceiverConversation::StoreEnd> end,
                                 ReceiverSession::FailureCallback report) {
    co_await previous.ended().whenReady(asio::use_awaitable, false);
    // What was committed up to now is this group; anything later waits for the next one.
    group->started = true;
    if (end->abandoned.isCompleted()) co_return;
    if (storeFailure->isCompleted()) {
        // An earlier store failed. Had this side ended the transfer for it, nothing more is kept; but
        // after the sender's own failure every item it finished is its to count as kept, each stored
        // on its own: wait for who ended the transfer before skipping.
        co_await end->told.wait();
        if (!end->senderFailed.load() || end->abandoned.isCompleted()) co_return;
    }
    std::exception_ptr failure;
    try {
        std::shared_ptr<async::Signal> abandoned(end, &end->abandoned);
        auto body = [&transfer, &group, abandoned](async::TaskScope& scope) {
            return storeOrGiveUp(scope, transfer, group->indexes, abandoned);
        };
        co_await async::TaskScope::run(async::TaskScope::Kind::FailTogether, std::move(body));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    async::rethrowIfCancellation(failure);
    // While the transfer runs, the failure ends it from this side; once the sender has failed it,
    // the item is only lost, and said so.
    if (!end->told.isCompleted()) {
        try {
            std::rethrow_exception(failure);
        } catch (const admission::InvalidContentException&) {
            storeFailure->complete(ErrorCode::InvalidMessage);
        } catch (const admission::StorageException&) {
            storeFailure->complete(ErrorCode::Storage);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            if (report) report(std::current_exception());
            storeFailure->complete(ErrorCode::Internal);
        }
    }
    co_await end->told.wait();
    if (end->senderFailed.load()) reportLostAfterSenderFailure(report, failure);
}

/// A store task: out of reach of cancellation from its first step, so an item whose ItemDone was
/// accepted is stored, skipped after an earlier failure, or given up only through `abandoned`
/// once the conversation has ended.
asio::awaitable<void> storeTask(async::TaskHandle<void> previous, std::shared_ptr<admission::InboundTransfer> transfer,
                                std::shared_ptr<ReceiverConversation::StoreGroup> group,
                                std::shared_ptr<ErrorShot> storeFailure,
                                std::shared_ptr<ReceiverConversation::StoreEnd> end,
                                ReceiverSession::FailureCallback report) {
    co_await asio::this_coro::throw_if_cancelled(false);
    auto work = storeGroup(std::move(previous), std::move(transfer), std::move(group), std::move(storeFailure),
                           std::move(end), std::move(report));
    co_await async::uncancellable(std::move(work));
}

/// `held` is sent to the sender as it is and drives the item rules, so a storage that reports items
/// out of range, out of order or with impossible offsets is our own fault, not the sender's. A prefix
/// as long as the item is possible: every byte was written but the item's end never handled (a crash
/// in between), and the sender then begins the item at its size with no data.
void checkHeld(const std::vector<message::HeldItem>& held, const message::Offer& offer) {
    std::int32_t last = -1;
    for (const auto& item : held) {
        const std::int32_t index = item.itemIndex();
        if (index <= last || index >= static_cast<std::int32_t>(offer.items.size())) {
            throw std::logic_error("held items out of order or out of range");
        }
        last = index;
        if (const auto* partial = std::get_if<message::HeldPartial>(&item)) {
            if (partial->offset < 1 || partial->offset > offer.items[static_cast<std::size_t>(index)].size) {
                throw std::logic_error("held prefix outside the item");
            }
        }
    }
}

}  // namespace

struct ReceiverConversation::Progress {
    /// The offer as every published state shares it.
    std::shared_ptr<const message::Offer> shared;
    const message::Offer& offer;
    std::map<std::int32_t, std::int64_t> partialOffsets;
    std::vector<bool> committed;
    std::int64_t receivedBytes = 0;
    std::int32_t openItem = -1;
    std::int64_t remainingInItem = 0;
    async::TimeMark noProgressDeadline;

    /// The first index not yet committed; -1 when every item is.
    [[nodiscard]] std::int32_t firstUncommitted() const {
        const auto at = std::find(committed.begin(), committed.end(), false);
        if (at == committed.end()) return -1;
        return static_cast<std::int32_t>(at - committed.begin());
    }
    [[nodiscard]] std::int64_t sizeOf(std::int32_t index) const {
        return offer.items[static_cast<std::size_t>(index)].size;
    }
    [[nodiscard]] std::int64_t heldOffset(std::int32_t index) const {
        const auto at = partialOffsets.find(index);
        return at == partialOffsets.end() ? 0 : at->second;
    }
};

void ReceiverConversation::publishReceiving(const Progress& progress) {
    std::optional<session::Paused> paused;
    if (heldByMe_ || heldByPeer_) paused = session::Paused{heldByMe_, heldByPeer_};
    const auto itemsCommitted =
        static_cast<std::int32_t>(std::count(progress.committed.begin(), progress.committed.end(), true));
    session_.state_.set(ReceiverState::Receiving{progress.shared, itemsCommitted, progress.receivedBytes, paused});
}

void ReceiverConversation::startStore(const Transfer& transfer, std::int32_t index) {
    // While one group is on disk the next gathers what arrives, so a slow disk is met with fewer,
    // larger stores (one flush for many small files) and a fast one with a store per item.
    if (waitingGroup_ && !waitingGroup_->started) {
        waitingGroup_->indexes.push_back(index);
        return;
    }
    waitingGroup_ = std::make_shared<StoreGroup>();
    waitingGroup_->indexes.push_back(index);
    async::TaskHandle<void> previous = std::move(storeChain_);
    storeChain_ = scope_.launch(storeTask(std::move(previous), transfer, waitingGroup_, storeFailure_, storeEnd_,
                                          session_.onUnexpectedFailure_));
}

asio::awaitable<admission::InboundOutcome> ReceiverConversation::receive(const message::Offer& offer,
                                                                         Transfer transfer) {
    current_ = transfer;
    auto producer = scope_.launch(produceWishes(transfer->pausedHere(), wishes_));
    // However the phase ends, no wish is taken any more.
    struct StopProducer {
        async::TaskHandle<void>& producer;
        ~StopProducer() { producer.cancel(); }
    } stopProducer{producer};

    const bool heldAtFirst = co_await wishes_->receive();
    if (heldAtFirst) {
        std::optional<admission::InboundOutcome> ended = co_await holdBeforeAccept(*transfer);
        if (ended) co_return std::move(*ended);
    }

    async::Clock& clock = session_.connection_->clock();
    auto shared = std::make_shared<const message::Offer>(offer);
    Progress progress{shared, *shared, {}, std::vector<bool>(offer.items.size(), false), 0, -1, 0, clock.now()};
    std::vector<message::HeldItem> held = co_await transfer->held();
    checkHeld(held, offer);
    for (const auto& item : held) {
        const std::int32_t index = item.itemIndex();
        if (const auto* partial = std::get_if<message::HeldPartial>(&item)) {
            progress.partialOffsets[index] = partial->offset;
            progress.receivedBytes += partial->offset;
        } else {
            progress.committed[static_cast<std::size_t>(index)] = true;
            progress.receivedBytes += progress.sizeOf(index);
        }
    }
    publishReceiving(progress);

    ControlMessage accept = message::Accept{std::move(held)};
    if (!co_await writeWithin(std::move(accept))) co_return admission::InboundOutcome::ConnectionLost{};
    co_await transfer->pausedBySender(heldByPeer_);

    std::int64_t prefixes = 0;
    for (const auto& [index, offset] : progress.partialOffsets) prefixes += offset;
    // The sender may first have to hash every prefix it is offered to resume.
    progress.noProgressDeadline =
        clock.now() + ReceiverSession::REPLY_TIMEOUT + ReceiverSession::allowanceFor(prefixes);
    for (;;) {
        std::optional<admission::InboundOutcome> ended = co_await turn(progress, *transfer);
        if (ended) co_return std::move(*ended);
    }
}

asio::awaitable<std::optional<admission::InboundOutcome>> ReceiverConversation::holdBeforeAccept(
    admission::InboundTransfer& transfer) {
    if (!co_await hold(true)) co_return admission::InboundOutcome::ConnectionLost{};
    co_await transfer.pausedBySender(heldByPeer_);
    enum class Event { CancelledLocally, Wished, Received };
    for (;;) {
        const Event event = co_await async::selectFirst(
            async::on(Event::CancelledLocally, async::arm(session_.cancelSignal_)),
            async::on(Event::Wished, async::arm(*wishes_)), async::on(Event::Received, async::arm(inbox_.frames())));
        if (event == Event::CancelledLocally) {
            ControlMessage cancel = message::Cancel{};
            co_await sendTerminal(std::move(cancel));
            co_return admission::InboundOutcome::Cancelled{false};
        }
        if (event == Event::Wished) {
            const std::optional<bool> wish = wishes_->tryReceive();
            if (!wish || *wish) continue;
            if (!co_await hold(false)) co_return admission::InboundOutcome::ConnectionLost{};
            co_return std::nullopt;
        }
        channel::Incoming frame = takeFrame();
        if (std::holds_alternative<incoming::Ping>(frame)) continue;
        if (channel::endsInput(frame)) co_return admission::InboundOutcome::ConnectionLost{};
        const std::optional<ControlMessage> message = validControl(frame);
        if (message && std::holds_alternative<message::Cancel>(*message))
            co_return admission::InboundOutcome::Cancelled{true};
        if (const auto* error = message ? std::get_if<message::Error>(&*message) : nullptr) {
            co_return admission::InboundOutcome::Failed{error->code, true};
        }
        if (message && peerHold(*message)) {
            co_await transfer.pausedBySender(heldByPeer_);
            continue;
        }
        co_return co_await fail(ErrorCode::InvalidMessage);
    }
}

asio::awaitable<std::optional<admission::InboundOutcome>> ReceiverConversation::turn(
    Progress& progress, admission::InboundTransfer& transfer) {
    enum class Event { CancelledLocally, StoreFailed, EverythingStored, Wished, Received, NoProgress };
    async::Clock& clock = session_.connection_->clock();
    const bool holding = heldByMe_ || heldByPeer_;
    Event event;
    if (progress.firstUncommitted() < 0) {
        event = co_await async::selectFirst(async::on(Event::CancelledLocally, async::arm(session_.cancelSignal_)),
                                            async::on(Event::StoreFailed, async::arm(*storeFailure_)),
                                            async::on(Event::EverythingStored, async::arm(storeChain_)),
                                            async::on(Event::Wished, async::arm(*wishes_)),
                                            async::on(Event::Received, async::arm(inbox_.frames())));
    } else {
        async::Arm deadline = holding ? async::neverArm() : async::deadlineArm(clock, progress.noProgressDeadline);
        event = co_await async::selectFirst(
            async::on(Event::CancelledLocally, async::arm(session_.cancelSignal_)),
            async::on(Event::StoreFailed, async::arm(*storeFailure_)), async::on(Event::Wished, async::arm(*wishes_)),
            async::on(Event::Received, async::arm(inbox_.frames())), async::on(Event::NoProgress, std::move(deadline)));
    }

    const auto restart = [&] { progress.noProgressDeadline = clock.now() + ReceiverSession::REPLY_TIMEOUT; };
    switch (event) {
        case Event::CancelledLocally: {
            ControlMessage cancel = message::Cancel{};
            co_await sendTerminal(std::move(cancel));
            co_return admission::InboundOutcome::Cancelled{false};
        }
        case Event::StoreFailed:
            co_return co_await fail(*storeFailure_->peek());
        case Event::EverythingStored: {
            if (const std::optional<ErrorCode> code = storeFailure_->peek()) co_return co_await fail(*code);
            ControlMessage complete = message::Complete{};
            co_await sendTerminal(std::move(complete));
            co_return admission::InboundOutcome::Completed{};
        }
        case Event::NoProgress:
            co_return admission::InboundOutcome::ConnectionLost{};
        case Event::Wished: {
            const std::optional<bool> wish = wishes_->tryReceive();
            if (!wish) co_return std::nullopt;
            if (*wish == heldByMe_) {
                restart();
                co_return std::nullopt;
            }
            if (!co_await hold(*wish)) co_return admission::InboundOutcome::ConnectionLost{};
            publishReceiving(progress);
            restart();
            co_return std::nullopt;
        }
        case Event::Received:
            break;
    }
    channel::Incoming frame = takeFrame();
    co_return co_await onRecord(progress, transfer, std::move(frame));
}

asio::awaitable<std::optional<admission::InboundOutcome>> ReceiverConversation::onRecord(
    Progress& progress, admission::InboundTransfer& transfer, channel::Incoming frame) {
    async::Clock& clock = session_.connection_->clock();
    const auto published = [&] {
        publishReceiving(progress);
        progress.noProgressDeadline = clock.now() + ReceiverSession::REPLY_TIMEOUT;
    };
    if (std::holds_alternative<incoming::Ping>(frame)) co_return std::nullopt;
    if (channel::endsInput(frame)) co_return admission::InboundOutcome::ConnectionLost{};
    if (auto* data = std::get_if<incoming::Data>(&frame)) {
        const auto size = static_cast<std::int64_t>(data->bytes.size());
        // Our own Pause does not refuse data: records already on their way when it left are taken.
        if (progress.openItem < 0 || size > progress.remainingInItem || heldByPeer_) {
            co_return co_await fail(ErrorCode::InvalidMessage);
        }
        co_await transfer.appendBuffer(data->bytes);
        // What the storage gave back (a spent buffer, or the record's when it copied) takes a coming record.
        session_.channel_->recycle(std::move(data->bytes));
        progress.receivedBytes += size;
        progress.remainingInItem -= size;
        published();
        co_return std::nullopt;
    }
    const std::optional<ControlMessage> message = validControl(frame);
    if (!message) co_return co_await fail(ErrorCode::InvalidMessage);
    if (std::holds_alternative<message::Cancel>(*message)) co_return admission::InboundOutcome::Cancelled{true};
    if (const auto* error = std::get_if<message::Error>(&*message))
        co_return admission::InboundOutcome::Failed{error->code, true};
    if (std::holds_alternative<message::Pause>(*message) || std::holds_alternative<message::Resume>(*message)) {
        if (!peerHold(*message)) co_return co_await fail(ErrorCode::InvalidMessage);
        co_await transfer.pausedBySender(heldByPeer_);
        published();
        co_return std::nullopt;
    }
    if (const auto* item = std::get_if<message::Item>(&*message)) {
        const std::int32_t index = item->index;
        const std::int64_t offset = item->offset;
        // A negative index never names an item: -1 also stands for "none" and "all committed".
        const bool accepted = index >= 0 && progress.openItem < 0 && index == progress.firstUncommitted() &&
                              !heldByPeer_ && (offset == 0 || offset == progress.heldOffset(index));
        if (!accepted) co_return co_await fail(ErrorCode::InvalidMessage);
        co_await transfer.begin(index, offset);
        progress.receivedBytes += offset - progress.heldOffset(index);
        progress.openItem = index;
        progress.remainingInItem = progress.sizeOf(index) - offset;
        published();
        co_return std::nullopt;
    }
    if (const auto* done = std::get_if<message::ItemDone>(&*message)) {
        const bool accepted =
            done->index >= 0 && done->index == progress.openItem && progress.remainingInItem == 0 && !heldByPeer_;
        if (!accepted) co_return co_await fail(ErrorCode::InvalidMessage);
        progress.committed[static_cast<std::size_t>(done->index)] = true;
        startStore(current_, done->index);
        publishReceiving(progress);
        progress.openItem = -1;
        progress.remainingInItem = 0;
        progress.noProgressDeadline = clock.now() + ReceiverSession::REPLY_TIMEOUT;
        co_return std::nullopt;
    }
    co_return co_await fail(ErrorCode::InvalidMessage);
}

}  // namespace twn::core::receiver
