#pragma once
// The outgoing coordinator of one process: turns a send request into a running delivery, lists it
// while it runs, keeps the held-sends document in step with the user's pauses so that a paused
// send survives a restart, and when the delivery ends updates the trust store and the history and
// tells whoever listens. Every send runs as its own task in the application scope.

#include "core/async/Clock.hpp"
#include "core/async/Observable.hpp"
#include "core/async/Stream.hpp"
#include "core/async/TaskScope.hpp"
#include "core/channel/DeviceIdentity.hpp"
#include "core/crypto/CryptoProvider.hpp"
#include "core/protocol/RetrySchedule.hpp"
#include "core/protocol/message/Hello.hpp"
#include "core/sender/NetworkMonitor.hpp"
#include "core/sender/OutboundTransfer.hpp"
#include "core/sender/SendResult.hpp"
#include "core/sender/TransferSender.hpp"
#include "shared/app/OutgoingTransfer.hpp"
#include "shared/app/SendConfirmer.hpp"
#include "shared/app/SendTarget.hpp"
#include "shared/history/HistoryOutcome.hpp"
#include "shared/history/TransferHistory.hpp"
#include "shared/transfer/HeldSends.hpp"
#include "shared/transfer/OutgoingContent.hpp"
#include "shared/trust/TrustStore.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

namespace twn::shared::app {

/// The history's word for how a send ended.
[[nodiscard]] history::HistoryOutcome historyOutcome(const core::sender::SendResult& result);

class OutgoingTransfers {
public:
    using Active = std::vector<std::shared_ptr<OutgoingTransfer>>;
    /// This device's self-description, asked once per send.
    using HelloSource = std::function<core::protocol::message::Hello()>;

    /// A send whose delivery ended with `result`, told once its history row and trust changes are made.
    struct Ended {
        std::shared_ptr<OutgoingTransfer> transfer;
        core::sender::SendResult result;
    };

    /// Starts nothing. `scope` (a supervisor scope) runs every send and its watchers; it must be
    /// cancelled and joined before this coordinator, and everything passed by reference, goes.
    /// `held` none turns holds off entirely (nothing noted, taken over or restored). `pool` hashes
    /// the prefixes of resumed items.
    OutgoingTransfers(core::async::TaskScope& scope, const core::crypto::CryptoProvider& crypto,
                      const core::channel::DeviceIdentity& identity, HelloSource hello, trust::TrustStore& trust,
                      history::TransferHistory& history, SendConfirmer& confirmer,
                      std::shared_ptr<core::sender::NetworkMonitor> network, core::async::Clock& clock,
                      core::sender::TransferSender::Random random, core::protocol::RetrySchedule::Timing retryTiming,
                      transfer::HeldSends* held, asio::thread_pool& pool);
    OutgoingTransfers(const OutgoingTransfers&) = delete;
    OutgoingTransfers& operator=(const OutgoingTransfers&) = delete;
    ~OutgoingTransfers();

    /// The sends whose run has not ended, in the order they were made; replaced whole on each change.
    [[nodiscard]] const core::async::Observable<Active>& active() const { return active_; }

    /// Once at start-up, before any send: shows the holds an earlier process left as Paused rows in
    /// the history, and those past the pause limit as Interrupted. Restarts nothing.
    [[nodiscard]] asio::awaitable<void> restoreHolds();

    /// Starts delivering `content` to `target` and returns at once with the send, already listed in
    /// `active` and running. Any thread. Throws std::invalid_argument for content no receiver takes:
    /// none, more than 500 items, or a text or notification beside other items. `continuing` offers
    /// it under the id of an earlier transfer of the same items to the same device, which the
    /// receiver, when it still holds that transfer unfinished, answers with what it holds of it.
    std::shared_ptr<OutgoingTransfer> send(
        SendTarget target, std::vector<transfer::OutgoingContent> content,
        std::optional<core::protocol::message::TransferId> continuing = std::nullopt);

    /// Every send that ends from now on, in the order they end; nothing is dropped or merged however
    /// slowly it is collected. A send cancelled with the application scope ends without a result and
    /// is not told. The stream never ends by itself; it must not outlive this coordinator.
    [[nodiscard]] core::async::Stream<Ended> ended();

private:
    class Run;
    struct Listeners;

    asio::awaitable<void> runSend(std::shared_ptr<Run> run, std::shared_ptr<core::sender::TransferSender> sender,
                                  std::shared_ptr<core::sender::OutboundTransfer> outbound,
                                  std::shared_ptr<OutgoingTransfer> transfer);
    void publishEnd(const std::shared_ptr<OutgoingTransfer>& transfer);
    [[nodiscard]] core::protocol::message::TransferId newTransferId() const;

    core::async::TaskScope& scope_;
    const core::crypto::CryptoProvider& crypto_;
    const core::channel::DeviceIdentity& identity_;
    const HelloSource hello_;
    trust::TrustStore& trust_;
    history::TransferHistory& history_;
    SendConfirmer& confirmer_;
    const std::shared_ptr<core::sender::NetworkMonitor> network_;
    core::async::Clock& clock_;
    const core::sender::TransferSender::Random random_;
    const core::protocol::RetrySchedule::Timing retryTiming_;
    transfer::HeldSends* const held_;
    asio::thread_pool& pool_;
    core::async::Observable<Active> active_;
    const std::shared_ptr<Listeners> listeners_;
};

}  // namespace twn::shared::app
