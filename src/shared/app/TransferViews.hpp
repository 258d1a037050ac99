#pragma once
// What the user interface sees of transfers: the ones running now in both directions, the incoming
// ones that wait for their sender, and each one that has just ended, as streams of immutable view
// objects derived from the two coordinators and the trust store's names. A transfer of phone
// notifications only is in none of them.
//
// Every stream is cold: each collection runs its own derivation for as long as it lasts, on a
// one-at-a-time executor (the core loop). No stream may outlive this, nor this the references given.

#include "core/async/Stream.hpp"
#include "core/async/TaskScope.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/TransferId.hpp"
#include "shared/app/ActiveTransfer.hpp"
#include "shared/app/EndedTransfer.hpp"
#include "shared/app/IncomingTransfers.hpp"
#include "shared/app/OutgoingTransfers.hpp"
#include "shared/app/WaitingTransfer.hpp"
#include "shared/trust/TrustStore.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

namespace twn::shared::app {

class ViewActions;

class TransferViews {
public:
    /// Cancels an incoming transfer wherever it is (live, deciding or waiting); false when there was
    /// nothing to cancel. Reports its own storage failures.
    using CancelIncoming =
        std::function<asio::awaitable<bool>(core::protocol::DeviceId, core::protocol::message::TransferId)>;

    /// Room in the ended stream for values its collector has not taken; a producer waits beyond it.
    static constexpr std::size_t ENDED_BUFFER = 16;

    /// The actions of incoming rows and waiting transfers launch their work in `scope`; actions
    /// called once this is gone do nothing.
    TransferViews(IncomingTransfers& incoming, OutgoingTransfers& outgoing, trust::TrustStore& trust,
                  core::async::TaskScope& scope, CancelIncoming cancelIncoming);
    TransferViews(const TransferViews&) = delete;
    TransferViews& operator=(const TransferViews&) = delete;
    ~TransferViews();

    /// The running transfers: the server's sessions that receive, in its order, then the sends in
    /// the order they were made. A new list whenever a row changes; one empty list when none runs.
    [[nodiscard]] core::async::Stream<std::vector<ActiveTransfer>> activeTransfers() const;
    /// The incoming transfers that wait for their sender, newest activity first; a new list also
    /// when the name of one of their senders changes.
    [[nodiscard]] core::async::Stream<std::vector<WaitingTransfer>> waitingTransfers() const;
    /// Each accepted incoming transfer that ended other than by a lost connection, each new offer
    /// declined because this computer could not store it, and each send that ended, from this object's construction on,
    /// once, in the order they ended; nothing is dropped: what ends while nobody collects waits for the next
    /// collection. Both directions behave alike because this is one stream, the same at every call: one collector at a
    /// time, and a later collection goes on where an earlier one stopped. Never ends by itself.
    [[nodiscard]] core::async::Stream<EndedTransfer> endedTransfers() const;

private:
    IncomingTransfers& incoming_;
    OutgoingTransfers& outgoing_;
    trust::TrustStore& trust_;
    core::async::TaskScope& scope_;
    [[nodiscard]] core::async::Stream<EndedTransfer> makeEnded() const;

    /// What the view objects' incoming actions reach, for as long as this lives.
    std::shared_ptr<ViewActions> actions_;
    /// Made with this object, so that both directions' ends are kept from the start.
    core::async::Stream<EndedTransfer> ended_;
};

}  // namespace twn::shared::app
