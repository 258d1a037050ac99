#include "core/receiver/ReceiverConversation.hpp"

#include "core/admission/StorageException.hpp"
#include "core/async/Cancellation.hpp"
#include "core/async/SelectFirst.hpp"
#include "core/async/Uncancellable.hpp"
#include "core/async/WithTimeout.hpp"
#include "core/channel/ConnectionLostException.hpp"
#include "core/protocol/message/ControlMessageCodec.hpp"
#include "core/session/Closing.hpp"

#include <asio/this_coro.hpp>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

namespace twn::core::receiver {

namespace {

namespace message = protocol::message;
namespace incoming = channel::incoming;
using message::ControlMessage;
using message::ErrorCode;

asio::awaitable<void> alreadyDone() {
    co_return;
}

asio::awaitable<void> writeMessage(std::shared_ptr<channel::SecureChannel> channel, ControlMessage message) {
    const auto plaintext = message::ControlMessageCodec::encode(message);
    co_await channel->writeControl(plaintext);
}

/// The admission's decision as a task of its own; an Accept is left in `decided` at once, so that
/// whoever ends the conversation finds it even when the task is cancelled right after.
asio::awaitable<admission::Decision> runDecision(std::shared_ptr<admission::Admission> admission, channel::Peer peer,
                                                 message::Hello peerHello, message::Offer offer,
                                                 std::shared_ptr<ReceiverConversation::Decided> decided) {
    admission::Decision decision = co_await admission->decide(std::move(peer), std::move(peerHello), std::move(offer));
    if (auto* accept = std::get_if<admission::Decision::Accept>(&decision)) decided->transfer = accept->transfer;
    co_return decision;
}

/// The failure of the receive phase as the conversation answers it: none for a lost connection (or
/// when nothing failed), the Error code otherwise. Cancellation and std::bad_alloc are errors of the
/// runtime and are not answered.
std::optional<ErrorCode> answerFor(const std::exception_ptr& failure, const ReceiverSession::FailureCallback& report) {
    try {
        std::rethrow_exception(failure);
    } catch (const channel::ConnectionLostException&) {
        return std::nullopt;
    } catch (const admission::StorageException&) {
        return ErrorCode::Storage;
    } catch (...) {
        if (report) report(std::current_exception());
        return ErrorCode::Internal;
    }
}

bool isRuntimeError(const std::exception_ptr& failure) {
    if (async::isCancellation(failure)) return true;
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (...) {
        return false;
    }
}

/// Ends once every store task has: each waits for the one before, so the last one ending means all have.
asio::awaitable<void> allStored(async::TaskHandle<void> chain) {
    co_await chain.ended().whenReady(asio::use_awaitable);
}

}  // namespace

ReceiverConversation::ReceiverConversation(ReceiverSession& session, async::TaskScope& scope, session::Inbox& inbox)
    : session_(session), scope_(scope), inbox_(inbox), storeChain_(scope.launch(alreadyDone())) {}

asio::awaitable<admission::InboundOutcome> ReceiverConversation::run() {
    Step<message::Offer> offered = co_await awaitOffer();
    if (auto* ended = std::get_if<admission::InboundOutcome>(&offered)) co_return std::move(*ended);
    message::Offer offer = std::move(std::get<message::Offer>(offered));
    onlyFiles_ = std::all_of(offer.items.begin(), offer.items.end(),
                             [](const message::OfferItem& item) { return item.kind == message::ItemKind::File; });

    Step<Transfer> decided = co_await decide(offer);
    if (auto* ended = std::get_if<admission::InboundOutcome>(&decided)) co_return std::move(*ended);
    Transfer transfer = std::move(std::get<Transfer>(decided));

    // Whatever ends the phase, a cancel from outside included, the transfer is ended after its last
    // store with the outcome of that moment; a lost connection keeps it resumable.
    auto outcome = std::make_shared<admission::InboundOutcome>(admission::InboundOutcome::ConnectionLost{});
    auto work = receiveAnswered(offer, transfer, outcome);
    auto ending = endAfterStores(transfer, outcome);
    co_await async::withCleanup(std::move(work), std::move(ending));
    co_return *outcome;
}

asio::awaitable<void> ReceiverConversation::receiveAnswered(const message::Offer& offer, Transfer transfer,
                                                            std::shared_ptr<admission::InboundOutcome> outcome) {
    std::exception_ptr escaped;
    try {
        *outcome = co_await receive(offer, std::move(transfer));
    } catch (...) {
        escaped = std::current_exception();
    }
    if (!escaped) co_return;
    if (isRuntimeError(escaped)) std::rethrow_exception(escaped);
    const std::optional<ErrorCode> code = answerFor(escaped, session_.onUnexpectedFailure_);
    if (code) *outcome = co_await fail(*code);
}

asio::awaitable<void> ReceiverConversation::endAfterStores(Transfer transfer,
                                                           std::shared_ptr<admission::InboundOutcome> outcome) {
    // An item whose ItemDone came before the sender's Error arrived whole: failing a later item
    // does not take it back, so its store is let finish (for a while) rather than thrown away.
    // The sender calls a file it finished before its own failure sent and does not send it again,
    // so a file's store is waited for as long as the disk takes; only a store that waits on the user
    // interface is bounded, and giving one up is told.
    const auto* failed = std::get_if<admission::inbound_outcome::Failed>(&*outcome);
    const bool senderFailed = failed != nullptr && failed->byPeer;
    storeEnd_->senderFailed.store(senderFailed);
    (void)storeEnd_->told.complete();
    if (senderFailed) {
        auto stored = allStored(storeChain_);
        if (onlyFiles_) {
            co_await std::move(stored);
        } else if (!co_await async::withTimeout(session_.connection_->clock(), STORES_AFTER_SENDER_FAILURE,
                                                std::move(stored))) {
            if (session_.onUnexpectedFailure_) {
                session_.onUnexpectedFailure_(std::make_exception_ptr(std::runtime_error(
                    "a received item that the sender finished before its failure was not taken in time and is "
                    "given up")));
            }
        }
    }
    // Nothing waits for a store any more: one held up (by the user interface taking a text, say)
    // must not keep the ended conversation, and its session, from finishing.
    (void)storeEnd_->abandoned.complete();
    // Each store task waits for the one before, so the last one ending means all have.
    co_await storeChain_.ended().whenReady(asio::use_awaitable, false);
    co_await transfer->end(*outcome);
}

// --- shared operations ---

std::optional<ControlMessage> ReceiverConversation::validControl(const channel::Incoming& frame) {
    const auto* control = std::get_if<incoming::Control>(&frame);
    if (!control) return std::nullopt;
    auto parsed = ControlMessage::parse(control->plaintext);
    auto* valid = std::get_if<message::Valid<ControlMessage>>(&parsed);
    if (!valid) return std::nullopt;
    return std::move(valid->value);
}

asio::awaitable<bool> ReceiverConversation::writeWithin(ControlMessage message) {
    auto write = writeMessage(session_.channel_, std::move(message));
    co_return co_await async::withTimeout(session_.connection_->clock(), ReceiverSession::REPLY_TIMEOUT,
                                          std::move(write));
}

asio::awaitable<void> ReceiverConversation::sendTerminal(ControlMessage message) {
    (void)co_await inbox_.stop();
    (void)co_await session::Closing::sendTerminal(session_.channel_, std::move(message), session_.connection_->clock());
}

asio::awaitable<admission::InboundOutcome> ReceiverConversation::violation(admission::InboundOutcome outcome) {
    ControlMessage error = message::Error{ErrorCode::InvalidMessage, std::nullopt};
    co_await sendTerminal(std::move(error));
    co_return outcome;
}

asio::awaitable<admission::InboundOutcome> ReceiverConversation::fail(ErrorCode code) {
    ControlMessage error = message::Error{code, std::nullopt};
    co_await sendTerminal(std::move(error));
    co_return admission::InboundOutcome::Failed{code, false};
}

asio::awaitable<bool> ReceiverConversation::hold(bool held) {
    ControlMessage message = message::Pause{};
    if (!held) message = message::Resume{};
    if (!co_await writeWithin(std::move(message))) co_return false;
    heldByMe_ = held;
    session_.updatePauseMark(heldByMe_ || heldByPeer_);
    co_return true;
}

bool ReceiverConversation::peerHold(const ControlMessage& message) {
    const bool pause = std::holds_alternative<message::Pause>(message);
    if (!pause && !std::holds_alternative<message::Resume>(message)) return false;
    if (pause == heldByPeer_) return false;
    heldByPeer_ = pause;
    session_.updatePauseMark(heldByMe_ || heldByPeer_);
    return true;
}

channel::Incoming ReceiverConversation::takeFrame() {
    std::optional<channel::Incoming> frame = inbox_.frames().tryReceive();
    // The select saw the reader waiting with this frame, and only this task takes frames.
    if (!frame) throw std::logic_error("the inbox offered no frame");
    return std::move(*frame);
}

// --- waiting for the offer ---

asio::awaitable<ReceiverConversation::Step<message::Offer>> ReceiverConversation::awaitOffer() {
    async::Clock& clock = session_.connection_->clock();
    // Set once: pings keep the connection alive but do not buy the sender more time to offer.
    const async::TimeMark deadline = clock.now() + session_.offerTimeout_;
    enum class Event { CancelledLocally, Received, TimeUp };
    for (;;) {
        const Event event =
            co_await async::selectFirst(async::on(Event::CancelledLocally, async::arm(session_.cancelSignal_)),
                                        async::on(Event::Received, async::arm(inbox_.frames())),
                                        async::on(Event::TimeUp, async::deadlineArm(clock, deadline)));
        if (event != Event::Received) co_return admission::InboundOutcome::NotATransfer{};
        channel::Incoming frame = takeFrame();
        if (std::holds_alternative<incoming::Ping>(frame)) continue;
        if (channel::endsInput(frame)) co_return admission::InboundOutcome::NotATransfer{};
        const auto* control = std::get_if<incoming::Control>(&frame);
        if (!control) co_return co_await violation(admission::InboundOutcome::NotATransfer{});
        auto parsed = ControlMessage::parse(control->plaintext);
        if (auto* declined = std::get_if<message::Declined>(&parsed)) {
            const message::DeclineReason reason = declined->reason;
            ControlMessage decline = message::Decline{reason};
            co_await sendTerminal(std::move(decline));
            co_return admission::InboundOutcome::Declined{reason};
        }
        auto* valid = std::get_if<message::Valid<ControlMessage>>(&parsed);
        if (!valid) co_return co_await violation(admission::InboundOutcome::NotATransfer{});
        if (auto* offer = std::get_if<message::Offer>(&valid->value)) co_return std::move(*offer);
        if (std::holds_alternative<message::Cancel>(valid->value) ||
            std::holds_alternative<message::Error>(valid->value)) {
            co_return admission::InboundOutcome::NotATransfer{};
        }
        co_return co_await violation(admission::InboundOutcome::NotATransfer{});
    }
}

// --- deciding ---

asio::awaitable<ReceiverConversation::Step<ReceiverConversation::Transfer>> ReceiverConversation::decide(
    message::Offer offer) {
    session_.state_.set(ReceiverState::Deciding{offer});
    deciding_ = scope_.launch(runDecision(session_.admission_, session_.peer(), session_.peerHello_, offer, decided_));
    auto work = awaitDecision(offer);
    co_return co_await async::withCleanup(std::move(work), settleDecision());
}

asio::awaitable<void> ReceiverConversation::settleDecision() {
    deciding_.cancel();
    co_await deciding_.ended().whenReady(asio::use_awaitable, false);
    // Only a way out that handed nothing on leaves a transfer here: a cancel from outside, or a
    // failure. Ended as lost, it stays resumable.
    Transfer transfer = std::exchange(decided_->transfer, nullptr);
    if (!transfer) co_return;
    auto outcome = std::make_shared<admission::InboundOutcome>(admission::InboundOutcome::ConnectionLost{});
    co_await endAfterStores(std::move(transfer), std::move(outcome));
}

asio::awaitable<ReceiverConversation::Step<ReceiverConversation::Transfer>> ReceiverConversation::awaitDecision(
    const message::Offer& offer) {
    enum class Event { Decided, CancelledLocally, Received };
    for (;;) {
        const Event event =
            co_await async::selectFirst(async::on(Event::Decided, async::arm(deciding_)),
                                        async::on(Event::CancelledLocally, async::arm(session_.cancelSignal_)),
                                        async::on(Event::Received, async::arm(inbox_.frames())));
        if (event == Event::Decided) {
            admission::Decision decision = deciding_.result();
            co_return co_await answerDecision(std::move(decision));
        }
        if (event == Event::CancelledLocally) {
            (void)co_await abandon(admission::InboundOutcome::Cancelled{false});
            ControlMessage decline = message::Decline{message::DeclineReason::Cancelled};
            co_await sendTerminal(std::move(decline));
            co_return admission::InboundOutcome::Declined{message::DeclineReason::Cancelled};
        }
        channel::Incoming frame = takeFrame();
        if (std::holds_alternative<incoming::Ping>(frame)) continue;
        if (channel::endsInput(frame)) {
            // No `withdrawn`: the sender may come back, and the transfer stays resumable.
            (void)co_await abandon(admission::InboundOutcome::ConnectionLost{});
            co_return admission::InboundOutcome::Withdrawn{};
        }
        const std::optional<ControlMessage> message = validControl(frame);
        if (message && peerHold(*message)) continue;
        if (message &&
            (std::holds_alternative<message::Cancel>(*message) || std::holds_alternative<message::Error>(*message))) {
            admission::InboundOutcome outcome = admission::InboundOutcome::Cancelled{true};
            if (const auto* error = std::get_if<message::Error>(&*message)) {
                outcome = admission::InboundOutcome::Failed{error->code, true};
            }
            const bool hadTransfer = co_await abandon(outcome);
            if (!hadTransfer) co_await session_.admission_->withdrawn(session_.peer(), offer, outcome);
            co_return admission::InboundOutcome::Withdrawn{};
        }
        (void)co_await abandon(admission::InboundOutcome::Failed{ErrorCode::InvalidMessage, false});
        co_return co_await violation(admission::InboundOutcome::Withdrawn{});
    }
}

asio::awaitable<ReceiverConversation::Step<ReceiverConversation::Transfer>> ReceiverConversation::answerDecision(
    admission::Decision decision) {
    if (auto* accept = std::get_if<admission::Decision::Accept>(&decision)) {
        decided_->transfer = nullptr;  // handed on: the conversation ends it from here
        co_return std::move(accept->transfer);
    }
    if (const auto* decline = std::get_if<admission::Decision::Decline>(&decision)) {
        const message::DeclineReason reason = decline->reason;
        ControlMessage answer = message::Decline{reason};
        co_await sendTerminal(std::move(answer));
        co_return admission::InboundOutcome::Declined{reason};
    }
    if (const auto* failed = std::get_if<admission::Decision::Failed>(&decision)) {
        const ErrorCode code = failed->code;
        co_return co_await fail(code);
    }
    co_return admission::InboundOutcome::Withdrawn{};
}

asio::awaitable<bool> ReceiverConversation::abandon(admission::InboundOutcome outcome) {
    deciding_.cancel();
    co_await deciding_.ended().whenReady(asio::use_awaitable, false);
    Transfer transfer = std::exchange(decided_->transfer, nullptr);
    if (!transfer) co_return false;
    auto ending = endAfterStores(std::move(transfer), std::make_shared<admission::InboundOutcome>(std::move(outcome)));
    co_await async::uncancellable(std::move(ending));
    co_return true;
}

}  // namespace twn::core::receiver
