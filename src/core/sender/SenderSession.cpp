/*
 * Runs the sender's side of one conversation over a secure channel. connect performs the handshake
 * and builds a session. run starts keep-alive, a task that turns this side's hold flag into
 * wishes, and a Conversation, and it cleans all of them up on every way out. The Conversation
 * checks that the receiver takes every item's kind, asks the user if asked to, checks the sources,
 * writes the Offer and waits for Accept or Decline. It then plans a resume, announces any hold and
 * drives the ItemPump until Complete. Its outcome is published as the session's Ended state.
 */
#include "core/sender/SenderSession.hpp"

#include "core/async/AsyncMutex.hpp"
#include "core/async/Cancellation.hpp"
#include "core/async/Latest.hpp"
#include "core/async/SelectFirst.hpp"
#include "core/async/TaskScope.hpp"
#include "core/async/Uncancellable.hpp"
#include "core/async/WithTimeout.hpp"
#include "core/channel/ConnectionLostException.hpp"
#include "core/channel/Handshake.hpp"
#include "core/protocol/message/ControlMessageCodec.hpp"
#include "core/sender/ItemPump.hpp"
#include "core/sender/ResumePlan.hpp"
#include "core/session/Closing.hpp"
#include "core/session/Inbox.hpp"
#include "core/session/Liveness.hpp"
#include "core/session/ReceiverTiming.hpp"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include <asio/this_coro.hpp>

namespace twn::core::sender {

namespace {

using protocol::message::ControlMessage;
using protocol::message::ErrorCode;
namespace msg = protocol::message;
namespace outcome = outbound_outcome;

// A step either yields its value and the conversation goes on, or yields the outcome that ends it.
template <class T>
using Step = std::variant<T, OutboundOutcome>;

// Returns a message only for a control frame that parses as valid; data frames, pings, ends of
// input and malformed control frames all give none.
std::optional<ControlMessage> parseValid(const channel::Incoming& frame) {
    const auto* control = std::get_if<channel::incoming::Control>(&frame);
    if (control == nullptr) return std::nullopt;
    auto parsed = ControlMessage::parse(control->plaintext);
    auto* valid = std::get_if<msg::Valid<ControlMessage>>(&parsed);
    if (valid == nullptr) return std::nullopt;
    return std::move(valid->value);
}

// A receiver's Cancel or Error ends the conversation without a reply; nothing else does.
std::optional<OutboundOutcome> endedByPeer(const std::optional<ControlMessage>& message) {
    // No message, as from a malformed frame, is not an end here; callers go on to treat it as a
    // violation.
    if (!message) return std::nullopt;
    if (std::holds_alternative<msg::Cancel>(*message)) return OutboundOutcome(outcome::Cancelled{true});
    if (const auto* error = std::get_if<msg::Error>(&*message))
        return OutboundOutcome(outcome::Failed{error->code, true});
    return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

class SenderSession::Conversation {
public:
    // How a Pause or Resume write went: written, or nothing needed writing; lost, when the write
    // failed or timed out; or cut short by the user's cancel.
    enum class Announced { Written, Lost, Cancelled };

    // The inbox is bound to the conversation's scope and the session's channel. The pump shares
    // the session's channel, transfer, clock, state and total, so its progress lands in the state
    // the session publishes.
    Conversation(SenderSession& session, async::TaskScope& scope)
        : session_(session),
          scope_(scope),
          inbox_(scope, session.channel_),
          pump_(session.channel_, *session.transfer_, session.clock_, session.state_, session.total_) {}

    session::Inbox& inbox() { return inbox_; }
    async::Latest<bool>& wishes() { return wishes_; }

    asio::awaitable<OutboundOutcome> run();

private:
    const msg::Offer& offer() const { return session_.transfer_->offer(); }
    OutboundTransfer& transfer() { return *session_.transfer_; }

    asio::awaitable<std::optional<OutboundOutcome>> confirmation();
    template <class T>
    asio::awaitable<std::optional<T>> unlessCancelled(asio::awaitable<T> work);
    asio::awaitable<bool> unchanged();
    asio::awaitable<bool> sendOffer();
    asio::awaitable<Step<msg::Accept>> awaitAnswer();
    bool notePeerHold(bool paused);
    // The pump moves only while neither this side's announced hold nor the receiver's Pause is in
    // force.
    void updateMoving() { pump_.setMoving(!announcedHold_ && !peerHolds_); }
    asio::awaitable<OutboundOutcome> send(ResumePlan plan);
    asio::awaitable<Announced> announce();
    asio::awaitable<bool> writeAnnouncement(ControlMessage message);
    asio::awaitable<std::optional<ControlMessage>> sendTerminal(ControlMessage message);
    asio::awaitable<OutboundOutcome> cancelLocally();
    asio::awaitable<OutboundOutcome> fail(ErrorCode code);
    asio::awaitable<OutboundOutcome> violation() { return fail(ErrorCode::InvalidMessage); }
    // tryReceive does not wait: it is called after the frames queue was selected as ready, and
    // callers skip an empty result.
    std::optional<channel::Incoming> takeFrame() { return inbox_.frames().tryReceive(); }

    SenderSession& session_;
    async::TaskScope& scope_;
    session::Inbox inbox_;
    async::Latest<bool> wishes_;
    ItemPump pump_;
    // Set only once send launches the pump, so sendTerminal knows whether there is a job to stop.
    std::optional<async::TaskHandle<ItemPump::Result>> pumpJob_;
    // The hold state last written to the receiver; announce writes only when the current wish
    // differs from it.
    bool announcedHold_ = false;
    // Whether the receiver's last Pause still stands; a repeated Pause or an unmatched Resume is a
    // violation.
    bool peerHolds_ = false;
    // Pause and Resume go out only while this is set. It is set at once when an earlier attempt
    // was accepted, and otherwise only after this Accept has been planned.
    bool announcing_ = false;
};

asio::awaitable<OutboundOutcome> SenderSession::Conversation::run() {
    const auto& accepts = session_.peerHello_.accepts;
    // Every offered kind must be among the peer Hello's accepts. The first kind that is not ends
    // the conversation with Cancel before any Offer is written.
    for (const auto& item : offer().items) {
        if (!accepts.contains(item.kind)) {
            ControlMessage cancel = msg::Cancel{};
            (void)co_await sendTerminal(std::move(cancel));
            co_return outcome::NotSupported{};
        }
    }

    // With a confirm callback, the user's answer comes first, and nothing is offered until it is
    // yes.
    if (auto ended = co_await confirmation()) co_return std::move(*ended);

    // A cancel that is already there wins over a source that answers at once.
    std::optional<bool> same;
    // When cancel has already fired, the check is skipped and `same` stays empty, which leads to
    // the cancel path below.
    if (!session_.cancelSignal_.isCompleted()) same = co_await unlessCancelled(unchanged());
    if (same && *same) {
        if (!co_await sendOffer()) co_return outcome::ConnectionLost{};
        session_.state_.set(sender_state::AwaitingAnswer{});
    } else {
        // When the transfer was accepted before, the Offer is written even on this path. A failed
        // write then ends as ConnectionLost instead of a Cancel or Error.
        if (transfer().accepted() && !co_await sendOffer()) co_return outcome::ConnectionLost{};
        // Empty means the check was cut short by cancel; false means a source no longer matches
        // the offer.
        if (!same) co_return co_await cancelLocally();
        co_return co_await fail(ErrorCode::SourceChanged);
    }

    announcing_ = transfer().accepted();
    auto answer = co_await awaitAnswer();
    if (auto* ended = std::get_if<OutboundOutcome>(&answer)) co_return std::move(*ended);
    auto accept = std::get<msg::Accept>(std::move(answer));

    // An Accept lifts any receiver hold carried over from an earlier run: the peer flag is
    // cleared, and this side's flag is left as it is.
    transfer().hold(session_.clock_.now(), std::nullopt, false);
    auto planning = ResumePlan::from(std::move(accept), transfer(), session_.crypto_, session_.pool_);
    std::optional<ResumePlan> plan;
    // Planning may read and hash prefixes, so it runs under unlessCancelled; a cancel before or
    // during planning gives no plan.
    if (!session_.cancelSignal_.isCompleted()) plan = co_await unlessCancelled(std::move(planning));
    if (!plan) co_return co_await cancelLocally();

    // Marked only once a plan exists, so a cancel during planning leaves a transfer that was never
    // accepted still not accepted.
    transfer().markAccepted();
    announcing_ = true;
    // A hold wished before or during planning is written now, before any data.
    const auto announced = co_await announce();
    if (announced == Announced::Cancelled) co_return co_await cancelLocally();
    // The lost outcome carries heldBytes, since an Accept was taken in by this conversation.
    if (announced == Announced::Lost) co_return outcome::ConnectionLost{plan->heldBytes};
    co_return co_await send(std::move(*plan));
}

asio::awaitable<std::optional<OutboundOutcome>> SenderSession::Conversation::confirmation() {
    if (!session_.confirm_) co_return std::nullopt;
    // The question runs as its own task in the scope so that it can race the cancel signal and the
    // receiver's frames.
    auto asking = scope_.launch(session_.confirm_(session_.channel_->peer(), session_.peerHello_));
    // Cancels the question on every way out of this function, so the callback does not outlive the
    // conversation when it ends another way.
    struct Cancel {
        async::TaskHandle<bool>& task;
        ~Cancel() { task.cancel(); }
    } cancelAsking{asking};
    enum class Event { CancelledLocally, Answered, Received };
    for (;;) {
        const Event event = co_await async::selectFirst(
            async::on(Event::CancelledLocally, async::arm(session_.cancelSignal_)),
            async::on(Event::Answered, async::arm(asking)), async::on(Event::Received, async::arm(inbox_.frames())));
        if (event == Event::CancelledLocally) co_return co_await cancelLocally();
        if (event == Event::Answered) {
            const bool yes = co_await asking.join();
            // The answer is stored for the session with release ordering, so readers on other
            // threads see it.
            session_.confirmedByUser_.store(yes, std::memory_order_release);
            if (yes) co_return std::nullopt;
            co_return co_await cancelLocally();
        }
        auto frame = takeFrame();
        // Pings need no answer, and an empty take is skipped.
        if (!frame || std::holds_alternative<channel::incoming::Ping>(*frame)) continue;
        if (channel::endsInput(*frame)) {
            // The user's decision is kept although this connection is gone.
            const bool yes = co_await asking.join();
            session_.confirmedByUser_.store(yes, std::memory_order_release);
            co_return OutboundOutcome(outcome::ConnectionLost{});
        }
        if (auto ended = endedByPeer(parseValid(*frame))) co_return std::move(*ended);
        // Any other frame before the Offer, such as an Accept or Data, breaks the protocol and
        // ends with InvalidMessage.
        co_return co_await violation();
    }
}

template <class T>
asio::awaitable<std::optional<T>> SenderSession::Conversation::unlessCancelled(asio::awaitable<T> work) {
    // The work runs as its own task in the conversation's scope so that it can race the cancel
    // signal.
    auto working = scope_.launch(std::move(work));
    enum class Event { Done, CancelledLocally };
    const Event event =
        co_await async::selectFirst(async::on(Event::Done, async::arm(working)),
                                    async::on(Event::CancelledLocally, async::arm(session_.cancelSignal_)));
    if (event == Event::Done) co_return co_await working.join();
    // On cancel, the work is cancelled and then awaited before returning, so nothing it touches is
    // still in use when the conversation moves on.
    working.cancel();
    co_await working.wait();
    co_return std::nullopt;
}

asio::awaitable<bool> SenderSession::Conversation::unchanged() {
    co_return co_await OutboundItem::allUnchanged(transfer().items());
}

asio::awaitable<bool> SenderSession::Conversation::sendOffer() {
    const ControlMessage message = offer();
    auto plaintext = msg::ControlMessageCodec::encode(message);
    auto channel = session_.channel_;
    // The coroutine takes the channel by shared pointer and the bytes by value, so it owns what it
    // uses while suspended.
    auto write = [](std::shared_ptr<channel::SecureChannel> channel,
                    std::vector<std::uint8_t> plaintext) -> asio::awaitable<bool> {
        try {
            co_await channel->writeControl(plaintext);
        } catch (const channel::ConnectionLostException&) {
            co_return false;
        }
        co_return true;
    };
    auto writing = write(std::move(channel), std::move(plaintext));
    const std::optional<bool> written =
        co_await async::withTimeout(session_.clock_, session::ReceiverTiming::REPLY_TIMEOUT, std::move(writing));
    // A timeout gives an empty optional and a lost connection gives false; both count as a failed
    // write.
    co_return written&&* written;
}

asio::awaitable<Step<msg::Accept>> SenderSession::Conversation::awaitAnswer() {
    auto& clock = session_.clock_;
    auto deadlineFromNow = [&]() -> std::optional<async::TimeMark> {
        // A transfer that has never been accepted gets no time limit here.
        if (!transfer().accepted()) return std::nullopt;
        // After that, the limit is counted from now: REPLY_TIMEOUT plus
        // allowanceFor(bytesWritten), so it grows with the data already written over all attempts.
        return clock.now() + session::ReceiverTiming::REPLY_TIMEOUT +
               session::ReceiverTiming::allowanceFor(transfer().bytesWritten());
    };
    std::optional<async::TimeMark> deadline = deadlineFromNow();
    enum class Event { CancelledLocally, Wished, Received, TimeUp };
    for (;;) {
        // While the receiver holds, no deadline runs; after its Resume, the deadline is computed
        // afresh from that moment.
        auto timeLimit = deadline && !peerHolds_ ? async::deadlineArm(clock, *deadline) : async::neverArm();
        const Event event = co_await async::selectFirst(
            async::on(Event::CancelledLocally, async::arm(session_.cancelSignal_)),
            async::on(Event::Wished, async::arm(wishes_)), async::on(Event::Received, async::arm(inbox_.frames())),
            async::on(Event::TimeUp, std::move(timeLimit)));
        if (event == Event::CancelledLocally) co_return co_await cancelLocally();
        if (event == Event::TimeUp) co_return OutboundOutcome(outcome::ConnectionLost{});
        if (event == Event::Wished) {
            (void)wishes_.tryReceive();
            const auto announced = co_await announce();
            if (announced == Announced::Cancelled) co_return co_await cancelLocally();
            if (announced == Announced::Lost) co_return OutboundOutcome(outcome::ConnectionLost{});
            continue;
        }
        auto frame = takeFrame();
        if (!frame || std::holds_alternative<channel::incoming::Ping>(*frame)) continue;
        if (channel::endsInput(*frame)) co_return OutboundOutcome(outcome::ConnectionLost{});
        // Data from the receiver is never valid on this side.
        if (std::holds_alternative<channel::incoming::Data>(*frame)) co_return co_await violation();
        auto message = parseValid(*frame);
        if (message &&
            (std::holds_alternative<msg::Pause>(*message) || std::holds_alternative<msg::Resume>(*message))) {
            // A Pause while already paused, or a Resume while not paused, is a violation.
            if (!notePeerHold(std::holds_alternative<msg::Pause>(*message))) co_return co_await violation();
            if (!peerHolds_) deadline = deadlineFromNow();
            continue;
        }
        if (message) {
            if (auto* accept = std::get_if<msg::Accept>(&*message)) {
                // An Accept while the receiver holds, or one that does not fit the offer, falls
                // through to the violation below.
                if (!peerHolds_ && !accept->violationAgainst(offer())) co_return std::move(*accept);
            } else if (auto* decline = std::get_if<msg::Decline>(&*message)) {
                co_return OutboundOutcome(outcome::Declined{decline->reason});
            }
        }
        // Cancel and Error end the conversation without a reply. Anything else, including an
        // Accept rejected above, ends with InvalidMessage.
        if (auto ended = endedByPeer(message)) co_return std::move(*ended);
        co_return co_await violation();
    }
}

bool SenderSession::Conversation::notePeerHold(bool paused) {
    // Returns false on a repeat so the caller can treat it as a violation. Otherwise it records
    // the change, with its time, in the transfer's hold state and stops or restarts the pump.
    if (paused == peerHolds_) return false;
    peerHolds_ = paused;
    transfer().hold(session_.clock_.now(), std::nullopt, paused);
    updateMoving();
    return true;
}

asio::awaitable<OutboundOutcome> SenderSession::Conversation::send(ResumePlan plan) {
    const std::int64_t heldBytes = plan.heldBytes;
    // The Sending state starts with the held bytes already counted, so progress toward total_
    // begins where the receiver stands.
    session_.state_.set(sender_state::Sending{heldBytes, session_.total_});
    // The pump completes this signal once it has written every planned item; a Complete counts
    // only after that.
    auto allWritten = std::make_shared<async::Signal>();
    // Records are no larger than both the receiver's limit and MAX_DATA_RECORD; a peer limit of
    // 16384 under a larger MAX_DATA_RECORD gives records of 16384.
    const auto recordSize = std::min(session_.channel_->peerMaxRecord(), static_cast<std::size_t>(MAX_DATA_RECORD));
    pumpJob_ = scope_.launch(pump_.run(std::move(plan), recordSize, RECORDS_PER_READ, allWritten));
    auto& job = *pumpJob_;
    // Cancels the pump on every return from send, so no Data record is written after the
    // conversation ends.
    struct CancelJob {
        async::TaskHandle<ItemPump::Result>& job;
        ~CancelJob() { job.cancel(); }
    } cancelJob{job};
    bool pumping = true;
    enum class Event { CancelledLocally, Wished, Pumped, Received };
    for (;;) {
        // Once the pump has finished, its handle is no longer armed, and the loop waits only on
        // cancel, wishes and frames.
        auto pumped = pumping ? async::arm(job) : async::neverArm();
        const Event event = co_await async::selectFirst(
            async::on(Event::CancelledLocally, async::arm(session_.cancelSignal_)),
            async::on(Event::Wished, async::arm(wishes_)), async::on(Event::Pumped, std::move(pumped)),
            async::on(Event::Received, async::arm(inbox_.frames())));
        if (event == Event::CancelledLocally) co_return co_await cancelLocally();
        if (event == Event::Wished) {
            (void)wishes_.tryReceive();
            const auto announced = co_await announce();
            if (announced == Announced::Cancelled) co_return co_await cancelLocally();
            if (announced == Announced::Lost) co_return OutboundOutcome(outcome::ConnectionLost{heldBytes});
            continue;
        }
        if (event == Event::Pumped) {
            pumping = false;
            const ItemPump::Result result = co_await job.join();
            if (result == ItemPump::Result::SourceChanged) co_return co_await fail(ErrorCode::SourceChanged);
            if (result == ItemPump::Result::ConnectionLost)
                co_return OutboundOutcome(outcome::ConnectionLost{heldBytes});
            // Every planned item is written, and the conversation now waits for the receiver's
            // Complete.
            session_.state_.set(sender_state::AwaitingCompletion{});
            continue;
        }
        auto frame = takeFrame();
        if (!frame || std::holds_alternative<channel::incoming::Ping>(*frame)) continue;
        if (channel::endsInput(*frame)) co_return OutboundOutcome(outcome::ConnectionLost{heldBytes});
        if (std::holds_alternative<channel::incoming::Data>(*frame)) co_return co_await violation();
        auto message = parseValid(*frame);
        // A Complete that arrives before all items were written falls through to the violation
        // below.
        if (message && std::holds_alternative<msg::Complete>(*message) && allWritten->isCompleted()) {
            co_return OutboundOutcome(outcome::Completed{});
        }
        if (message &&
            (std::holds_alternative<msg::Pause>(*message) || std::holds_alternative<msg::Resume>(*message))) {
            // Pause and Resume are allowed while data flows; they stop or restart the pump through
            // updateMoving.
            if (notePeerHold(std::holds_alternative<msg::Pause>(*message))) continue;
            co_return co_await violation();
        }
        if (auto ended = endedByPeer(message)) co_return std::move(*ended);
        co_return co_await violation();
    }
}

asio::awaitable<SenderSession::Conversation::Announced> SenderSession::Conversation::announce() {
    const bool byMe = transfer().holding().value().byMe;
    // Nothing is written before announcing_ is set, or when the receiver already knows the current
    // hold state.
    if (!announcing_ || byMe == announcedHold_) co_return Announced::Written;
    ControlMessage message = msg::Resume{};
    if (byMe) message = msg::Pause{};
    // The wait for the record lock counts: a receiver that stopped reading must not hold us for
    // longer than the reply limit, and the user's cancel ends the wait at once.
    auto writing = scope_.launch(writeAnnouncement(std::move(message)));
    const auto deadline = session_.clock_.now() + session::ReceiverTiming::REPLY_TIMEOUT;
    enum class Event { CancelledLocally, Written, TimeUp };
    const Event event =
        co_await async::selectFirst(async::on(Event::CancelledLocally, async::arm(session_.cancelSignal_)),
                                    async::on(Event::Written, async::arm(writing)),
                                    async::on(Event::TimeUp, async::deadlineArm(session_.clock_, deadline)));
    // On cancel or timeout, the write is cancelled and awaited before returning; a timeout counts
    // as a lost connection.
    if (event != Event::Written) {
        writing.cancel();
        co_await writing.wait();
        if (event == Event::CancelledLocally) co_return Announced::Cancelled;
        co_return Announced::Lost;
    }
    if (!co_await writing.join()) co_return Announced::Lost;
    // Only a write that went through changes the announced state. A failed Resume therefore leaves
    // the pump stopped.
    announcedHold_ = byMe;
    updateMoving();
    co_return Announced::Written;
}

asio::awaitable<bool> SenderSession::Conversation::writeAnnouncement(ControlMessage message) {
    const bool pausing = std::holds_alternative<msg::Pause>(message);
    auto plaintext = msg::ControlMessageCodec::encode(message);
    // Holding the record lock keeps this control record from being written between the pump's Data
    // records.
    auto guard = co_await pump_.recordLock().scopedLock();
    // No record may follow our Pause: the data stops before the lock is given up, not once the
    // announcement has been noted, or the pump can slip a Data record in after it.
    if (pausing) pump_.setMoving(false);
    try {
        co_await session_.channel_->writeControl(plaintext);
    } catch (const channel::ConnectionLostException&) {
        co_return false;
    }
    co_return true;
}

asio::awaitable<std::optional<ControlMessage>> SenderSession::Conversation::sendTerminal(ControlMessage message) {
    // Stopping the inbox may hand back a frame that was received but not yet handled.
    auto pending = co_await inbox_.stop();
    std::optional<ControlMessage> peerTerminal;
    if (pending) {
        // A terminal message the receiver had already sent is returned in place of the result of
        // this side's own terminal write.
        if (auto parsed = parseValid(*pending); parsed && session::Closing::isTerminal(*parsed))
            peerTerminal = std::move(parsed);
    }
    auto locking = pump_.recordLock().scopedLock();
    // Taking the lock is bounded by TERMINAL_WRITE_TIMEOUT. On timeout the guard is empty, and the
    // terminal write goes ahead without the lock.
    std::optional<async::AsyncMutex::Guard> guard =
        co_await async::withTimeout(session_.clock_, session::Closing::TERMINAL_WRITE_TIMEOUT, std::move(locking));
    if (pumpJob_) {
        // Held lock or not, the job stops here; waiting for it keeps it from slipping a record in
        // after the terminal message. A write it is stuck in ends with the channel closed.
        pumpJob_->cancel();
        co_await pumpJob_->wait();
    }
    // The lock is given up before the terminal write, once the pump job has stopped.
    guard.reset();
    auto result = co_await session::Closing::sendTerminal(session_.channel_, std::move(message), session_.clock_);
    if (peerTerminal) co_return peerTerminal;
    co_return result;
}

asio::awaitable<OutboundOutcome> SenderSession::Conversation::cancelLocally() {
    ControlMessage cancel = msg::Cancel{};
    const auto peerTerminal = co_await sendTerminal(std::move(cancel));
    // A Complete that crossed this side's Cancel still counts as Completed when every planned item
    // was written.
    if (peerTerminal && std::holds_alternative<msg::Complete>(*peerTerminal) && transfer().allWritten()) {
        co_return OutboundOutcome(outcome::Completed{});
    }
    co_return OutboundOutcome(outcome::Cancelled{false});
}

asio::awaitable<OutboundOutcome> SenderSession::Conversation::fail(ErrorCode code) {
    // The Error goes out with no detail, and the outcome marks it as sent by this side.
    ControlMessage error = msg::Error{code, std::nullopt};
    (void)co_await sendTerminal(std::move(error));
    co_return OutboundOutcome(outcome::Failed{code, false});
}

// ---------------------------------------------------------------------------------------------

namespace {

// Follows the transfer's hold state and passes on only changes to this side's flag, so a change by
// the receiver alone wakes no announce. It ends when the stream ends.
asio::awaitable<void> feedWishes(std::shared_ptr<OutboundTransfer> transfer, async::Latest<bool>* wishes) {
    auto holds = transfer->holding().stream();
    std::optional<bool> previous;
    for (;;) {
        auto next = co_await holds.next();
        if (!next) co_return;
        // `previous` starts empty, so the first value always goes through as a wish.
        if (previous == next->byMe) continue;
        previous = next->byMe;
        wishes->set(next->byMe);
    }
}

}  // namespace

SenderSession::SenderSession(std::shared_ptr<channel::SecureChannel> channel,
                             std::shared_ptr<session::MonitoredConnection> connection,
                             protocol::message::Hello peerHello, const crypto::CryptoProvider& crypto,
                             std::shared_ptr<OutboundTransfer> transfer, Confirm confirm, async::Clock& clock,
                             asio::thread_pool& pool)
    : channel_(std::move(channel)),
      connection_(std::move(connection)),
      peerHello_(std::move(peerHello)),
      crypto_(crypto),
      transfer_(std::move(transfer)),
      confirm_(std::move(confirm)),
      clock_(clock),
      pool_(pool) {
    // total_ is the sum of the offered sizes; items of 100 and 250 bytes give 350.
    for (const auto& item : transfer_->offer().items) total_ += item.size;
    // The first published state shows whether the user is asked before anything is offered.
    if (confirm_) {
        state_.set(sender_state::Confirming{});
    } else {
        state_.set(sender_state::AwaitingAnswer{});
    }
}

SenderSession::~SenderSession() {
    // The channel is closed whenever the session goes away, whether or not run was called.
    channel_->close();
}

asio::awaitable<SenderSession::ConnectResult> SenderSession::connect(
    std::shared_ptr<channel::RawConnection> connection, const crypto::CryptoProvider& crypto,
    const channel::DeviceIdentity& identity, protocol::message::Hello hello,
    std::optional<protocol::DeviceId> expectedPeer, std::shared_ptr<OutboundTransfer> transfer, Confirm confirm,
    async::Clock& clock, asio::thread_pool& pool) {
    // The same monitored connection serves the handshake and later the session's keep-alive.
    auto monitored = std::make_shared<session::MonitoredConnection>(std::move(connection), clock);
    auto result = co_await channel::connect(monitored, crypto, identity, std::move(hello), std::move(expectedPeer),
                                            clock, channel::Handshake::HANDSHAKE_TIMEOUT);
    if (auto* established = std::get_if<channel::handshake_result::Established>(&result)) {
        auto peer = established->channel->peer();
        Confirm bound;
        if (confirm) bound = std::move(confirm);
        std::shared_ptr<SenderSession> session(new SenderSession(established->channel, monitored,
                                                                 established->peerHello, crypto, std::move(transfer),
                                                                 std::move(bound), clock, pool));
        co_return Ready{std::move(session), std::move(peer), std::move(established->peerHello)};
    }
    // A Hello that fails validation is answered with an InvalidMessage Error over the channel the
    // handshake opened, and no session is made.
    if (auto* invalid = std::get_if<channel::handshake_result::InvalidHello>(&result)) {
        ControlMessage error = msg::Error{ErrorCode::InvalidMessage, std::nullopt};
        (void)co_await session::Closing::sendTerminal(invalid->channel, std::move(error), clock);
        co_return NoSession{};
    }
    // Any other failure carries its reason out in NoSession.
    co_return NoSession{std::get<channel::handshake_result::Failed>(result).failure};
}

asio::awaitable<OutboundOutcome> SenderSession::run() {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    // Every task of this conversation runs in this scope, which cleanup cancels and joins.
    async::TaskScope scope(executor);
    auto keepAlive = session::Liveness::launchKeepAlive(scope, channel_, connection_);
    auto conversation = std::make_unique<Conversation>(*this, scope);
    // The feeder holds a raw pointer to the conversation's wishes. Cleanup joins every task in the
    // scope before run returns, while the conversation still exists.
    auto feeder = scope.launch(feedWishes(transfer_, &conversation->wishes()));
    auto talk = [](SenderSession* session, Conversation* conversation) -> asio::awaitable<OutboundOutcome> {
        auto outcome = co_await conversation->run();
        // The Ended state is published as the conversation returns, before cleanup starts.
        session->state_.set(sender_state::Ended{outcome});
        co_return outcome;
    };
    // Every way out ends the conversation's tasks and closes the channel, so nothing goes on
    // reading a source or the connection after `run`.
    auto cleanup = [](SenderSession* session, Conversation* conversation,
                      async::TaskScope* scope) -> asio::awaitable<void> {
        // The inbox is stopped, the tasks are cancelled and the channel is closed before the join,
        // so a task blocked on the channel is woken and the join can end.
        conversation->inbox().cancel();
        scope->cancel();
        session->channel_->close();
        co_await scope->cancelAndJoin();
    };
    auto work = talk(this, conversation.get());
    auto ending = cleanup(this, conversation.get(), &scope);
    co_return co_await async::withCleanup(std::move(work), std::move(ending));
}

}  // namespace twn::core::sender
