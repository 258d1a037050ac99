#pragma once
// One run of a ReceiverSession: the phases before the items move, the receive phase and the end of
// the accepted transfer. Lives on the run's frame; its child tasks share only what they hold.

#include "core/admission/Decision.hpp"
#include "core/admission/InboundOutcome.hpp"
#include "core/admission/InboundTransfer.hpp"
#include "core/async/OneShot.hpp"
#include "core/async/Rendezvous.hpp"
#include "core/async/Signal.hpp"
#include "core/async/TaskHandle.hpp"
#include "core/async/TaskScope.hpp"
#include "core/channel/Incoming.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "core/protocol/message/ErrorCode.hpp"
#include "core/receiver/ReceiverSession.hpp"
#include "core/session/Inbox.hpp"

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace twn::core::receiver {

class ReceiverConversation {
public:
    ReceiverConversation(ReceiverSession& session, async::TaskScope& scope, session::Inbox& inbox);
    ReceiverConversation(const ReceiverConversation&) = delete;
    ReceiverConversation& operator=(const ReceiverConversation&) = delete;

    [[nodiscard]] asio::awaitable<admission::InboundOutcome> run();

    /// How long the stores of a text or notification the sender finished are let run once it has
    /// failed the transfer, before they are given up: such a store waits on the user interface taking
    /// it, which must not keep the session. A file's store waits only on the disk and is always let
    /// finish, since the sender counts a file it finished before its failure as kept.
    static constexpr async::Duration STORES_AFTER_SENDER_FAILURE = std::chrono::seconds(5);

    /// What the decision task leaves behind: the transfer of an Accept, until someone takes charge
    /// of ending it.
    struct Decided {
        std::shared_ptr<admission::InboundTransfer> transfer;
    };

    /// The committed items one store task stores together, in index order. Items join it until the
    /// task starts its work, which is once the task before it has ended.
    struct StoreGroup {
        std::vector<std::int32_t> indexes;
        bool started = false;
    };

    /// How the conversation ended, as its stores need to know it.
    struct StoreEnd {
        /// Completed once the outcome is known, `senderFailed` set before.
        async::Signal told;
        /// The sender ended the transfer with its Error: what it finished is kept, each item on its own.
        std::atomic<bool> senderFailed{false};
        /// Completed once the conversation has ended: stores still waiting are given up.
        async::Signal abandoned;
    };

private:
    /// A phase's result: go on with the value, or end with the outcome.
    template <class T>
    using Step = std::variant<T, admission::InboundOutcome>;
    using Transfer = std::shared_ptr<admission::InboundTransfer>;

    // Shared operations.
    /// The control message of a Control record that parses as valid; none for anything else.
    static std::optional<protocol::message::ControlMessage> validControl(const channel::Incoming& frame);
    /// Writes `message` within the reply time; false when the time ran out.
    asio::awaitable<bool> writeWithin(protocol::message::ControlMessage message);
    asio::awaitable<void> sendTerminal(protocol::message::ControlMessage message);
    asio::awaitable<admission::InboundOutcome> violation(admission::InboundOutcome outcome);
    asio::awaitable<admission::InboundOutcome> fail(protocol::message::ErrorCode code);
    asio::awaitable<bool> hold(bool held);
    bool peerHold(const protocol::message::ControlMessage& message);
    /// Takes the record that the select reported ready.
    channel::Incoming takeFrame();
    /// `end` of `transfer` with the outcome in `outcome` once every store has finished; the
    /// conversation is over, so a store still waiting (for the user interface, say) is given up
    /// first. Run it out of reach of cancellation.
    asio::awaitable<void> endAfterStores(Transfer transfer, std::shared_ptr<admission::InboundOutcome> outcome);

    // Before the items.
    asio::awaitable<Step<protocol::message::Offer>> awaitOffer();
    asio::awaitable<Step<Transfer>> decide(protocol::message::Offer offer);
    asio::awaitable<Step<Transfer>> awaitDecision(const protocol::message::Offer& offer);
    asio::awaitable<Step<Transfer>> answerDecision(admission::Decision decision);
    asio::awaitable<bool> abandon(admission::InboundOutcome outcome);
    asio::awaitable<void> settleDecision();

    // The items.
    struct Progress;
    /// The receive phase with its failures answered; the outcome is left in `outcome`.
    asio::awaitable<void> receiveAnswered(const protocol::message::Offer& offer, Transfer transfer,
                                          std::shared_ptr<admission::InboundOutcome> outcome);
    asio::awaitable<admission::InboundOutcome> receive(const protocol::message::Offer& offer, Transfer transfer);
    asio::awaitable<std::optional<admission::InboundOutcome>> holdBeforeAccept(admission::InboundTransfer& transfer);
    asio::awaitable<std::optional<admission::InboundOutcome>> turn(Progress& progress,
                                                                   admission::InboundTransfer& transfer);
    asio::awaitable<std::optional<admission::InboundOutcome>> onRecord(Progress& progress,
                                                                       admission::InboundTransfer& transfer,
                                                                       channel::Incoming frame);
    void startStore(const Transfer& transfer, std::int32_t index);
    void publishReceiving(const Progress& progress);

    ReceiverSession& session_;
    async::TaskScope& scope_;
    session::Inbox& inbox_;

    async::TaskHandle<admission::Decision> deciding_;
    std::shared_ptr<Decided> decided_ = std::make_shared<Decided>();

    std::shared_ptr<async::Rendezvous<bool>> wishes_ = std::make_shared<async::Rendezvous<bool>>();
    async::TaskHandle<void> storeChain_;
    /// The group of the newest store task; it still takes items until that task starts.
    std::shared_ptr<StoreGroup> waitingGroup_;
    std::shared_ptr<async::OneShot<protocol::message::ErrorCode>> storeFailure_ =
        std::make_shared<async::OneShot<protocol::message::ErrorCode>>();
    std::shared_ptr<StoreEnd> storeEnd_ = std::make_shared<StoreEnd>();
    Transfer current_;

    bool heldByMe_ = false;
    bool heldByPeer_ = false;
    /// The offer carries only files, whose stores wait on nothing but the disk.
    bool onlyFiles_ = true;
};

}  // namespace twn::core::receiver
