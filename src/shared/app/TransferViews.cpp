/*
 * Builds the three transfer views that the facade exposes: rows of active transfers, waiting
 * incoming transfers and a stream of ended transfers. Active rows come from the receiving sessions
 * and the listed sends. Each list change rebuilds one row stream per transfer, combines them, and
 * drops rows that show nothing. The actions on incoming rows and waiting entries reach
 * IncomingTransfers through a ViewActions object that only TransferViews owns; view objects hold
 * it weakly. The ended stream is made once at construction: it merges received and sent endings
 * through a channel task in the views' scope and drops any offer that isn't for the user.
 */
#include "shared/app/TransferViews.hpp"

#include "core/admission/InboundRecord.hpp"
#include "core/async/ChannelStream.hpp"
#include "core/async/CombineLatest.hpp"
#include "core/async/SwitchLatest.hpp"
#include "core/receiver/InboundServer.hpp"
#include "core/receiver/ReceiverSession.hpp"
#include "core/receiver/ReceiverState.hpp"
#include "core/sender/SendProgress.hpp"
#include "core/session/Paused.hpp"
#include "shared/app/SendStatus.hpp"
#include "shared/trust/TrustedDevice.hpp"

#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

namespace twn::shared::app {

namespace admission = core::admission;
namespace receiver = core::receiver;
namespace sender = core::sender;
namespace session = core::session;
using admission::InboundRecord;
using core::async::ChannelSender;
using core::async::Stream;
using core::async::TaskScope;
using core::protocol::DeviceId;
using core::protocol::message::Offer;
using core::protocol::message::TransferId;
using receiver::ReceiverSession;
using receiver::ReceiverState;
using sender::SendProgress;

/// What the incoming view objects act on; gone with the views, so a stale object does nothing.
class ViewActions {
public:
    // TransferViews keeps the one owning pointer in actions_. Rows and entries capture weak
    // pointers, so their actions find nothing to lock once the views are destroyed.
    ViewActions(IncomingTransfers& incoming, TaskScope& scope, TransferViews::CancelIncoming cancelIncoming)
        : incoming(incoming), scope(scope), cancelIncoming(std::move(cancelIncoming)) {}

    IncomingTransfers& incoming;
    TaskScope& scope;
    const TransferViews::CancelIncoming cancelIncoming;
};

namespace {

using Sessions = std::vector<std::shared_ptr<ReceiverSession>>;
using Row = std::optional<ActiveTransfer>;

// Adds the item sizes in 64 bits; an offer with no items gives 0. For example, items of 10 and 30
// bytes give 40.
std::int64_t offeredBytes(const Offer& offer) {
    return std::accumulate(offer.items.begin(), offer.items.end(), std::int64_t{0},
                           [](std::int64_t sum, const auto& item) { return sum + item.size; });
}

// Active and waiting views give the same incoming transfer the same key. Outgoing keys start with
// "out:", so they can never equal these.
std::string incomingId(const DeviceId& sender, const TransferId& transferId) {
    return "in:" + sender.hex() + ":" + transferId.hex();
}

/// The sender's name as the user knows the device; empty for a device not known.
std::string displayNameOf(const std::vector<trust::TrustedDevice>& devices, const DeviceId& sender) {
    // Linear scan; the first device with a matching id gives the name.
    for (const trust::TrustedDevice& device : devices) {
        if (device.id == sender) return device.displayName();
    }
    return {};
}

// True sets this side's hold and false releases it. The bool that pause or resume returns is
// ignored.
asio::awaitable<void> holdHere(IncomingTransfers* incoming, DeviceId sender, TransferId transferId, bool here) {
    if (here) {
        (void)co_await incoming->pause(std::move(sender), std::move(transferId));
    } else {
        (void)co_await incoming->resume(std::move(sender), std::move(transferId));
    }
}

// Wraps the facade's cancel callable as a task that can be launched; its result is ignored.
asio::awaitable<void> cancelThrough(TransferViews::CancelIncoming cancelIncoming, DeviceId sender,
                                    TransferId transferId) {
    (void)co_await cancelIncoming(std::move(sender), std::move(transferId));
}

/// Sets or releases this side's hold of an incoming transfer in the background.
ActiveTransfer::Hold holdIncoming(std::weak_ptr<ViewActions> actions, DeviceId sender, TransferId transferId) {
    // The ids are copied into the callable, so each call launches its own task. The caller returns
    // at once instead of waiting for the ledger.
    return [actions = std::move(actions), sender = std::move(sender), transferId = std::move(transferId)](bool here) {
        const std::shared_ptr<ViewActions> reached = actions.lock();
        if (!reached) return;
        reached->scope.launch(holdHere(&reached->incoming, sender, transferId, here));
    };
}

/// What one receiving session shows: its offer and status while it receives, nothing otherwise.
struct IncomingShown {
    // Shared with the session's Receiving state; only Receiving states produce a value here.
    std::shared_ptr<const Offer> offer;
    ActiveTransfer::Status status;
    /// The offer compares by value: it is one shared value while the transfer is received.
    friend bool operator==(const IncomingShown& a, const IncomingShown& b) {
        // Identical pointers skip the comparison of the offer's contents.
        return (a.offer == b.offer || *a.offer == *b.offer) && a.status == b.status;
    }
};

// Every state other than Receiving gives none, and that removes the row. The total is counted from
// the offer: with items of 10 and 30 bytes and 25 received, Moving shows 25 of 40.
std::optional<IncomingShown> shownOf(const ReceiverState& state) {
    const auto* receiving = std::get_if<ReceiverState::Receiving>(&state);
    if (!receiving) return std::nullopt;
    const std::int64_t total = offeredBytes(*receiving->offer);
    if (receiving->paused) {
        return IncomingShown{receiving->offer, active_status::Paused{receiving->paused->byMe, receiving->paused->byPeer,
                                                                     receiving->receivedBytes, total}};
    }
    return IncomingShown{receiving->offer, active_status::Moving{receiving->receivedBytes, total}};
}

Stream<Row> incomingRow(std::shared_ptr<ReceiverSession> receiving, const trust::TrustStore* trust,
                        std::weak_ptr<ViewActions> actions) {
    const ReceiverSession& observed = *receiving;
    // The row holds the session: its state is followed through a reference to it.
    auto toRow = [receiving, trust, actions](const std::optional<IncomingShown>& shown) -> Row {
        if (!shown) return std::nullopt;
        // The sender comes from the session's peer each time a row is built, not from the offer.
        const DeviceId sender = receiving->peer().deviceId();
        const TransferId& transferId = shown->offer->transferId;
        std::weak_ptr<ReceiverSession> session = receiving;
        // Holds the session weakly, so a kept row object does not keep the session alive; stopping
        // a finished session does nothing.
        auto stop = [session] {
            if (const auto live = session.lock()) live->cancel();
        };
        // The name is read when the row is built. Only the session state drives this stream, so a
        // rename shows only at the next change of state.
        return ActiveTransfer(incomingId(sender, transferId), true, displayNameOf(trust->devices().value(), sender),
                              *shown->offer, shown->status, holdIncoming(actions, sender, transferId), std::move(stop),
                              false, sender);
    };
    // distinct keeps progress updates with the same offer and status from building a new row.
    return observed.state().stream().map(shownOf).distinct().map(std::move(toRow));
}

Stream<Row> outgoingRow(std::shared_ptr<OutgoingTransfer> transfer) {
    using Current = std::tuple<SendProgress, std::optional<session::Paused>>;
    // Built anew with each row stream: the bytes last seen moving start again from 0.
    using Shown = std::optional<std::pair<ActiveTransfer::Status, bool>>;
    // SendStatus keeps state between values, hence the mutable lambda; a status of none means the
    // send shows no row.
    auto statusNow = [status = SendStatus(offeredBytes(transfer->offer()))](const Current& current) mutable -> Shown {
        const SendProgress& progress = std::get<0>(current);
        std::optional<ActiveTransfer::Status> shown = status.next(progress, std::get<1>(current));
        if (!shown) return std::nullopt;
        const auto* connected = std::get_if<sender::send_progress::Connected>(&progress);
        // Confirming is true only while the send is connected and its sender state is Confirming.
        const bool confirming =
            connected != nullptr && std::holds_alternative<sender::sender_state::Confirming>(connected->state);
        return std::pair(std::move(*shown), confirming);
    };
    auto toRow = [transfer](const Shown& shown) -> Row {
        if (!shown) return std::nullopt;
        const auto& [status, confirming] = *shown;
        // Outgoing holds act directly on the transfer. Incoming holds are instead launched as
        // tasks in the scope.
        auto hold = [transfer](bool here) {
            if (here) {
                transfer->pause();
            } else {
                transfer->resume();
            }
        };
        auto stop = [transfer] { transfer->cancel(); };
        // The key holds only the transfer id; the target appears as the name.
        return ActiveTransfer("out:" + transfer->offer().transferId.hex(), false, transfer->targetName(),
                              transfer->offer(), status, std::move(hold), std::move(stop), confirming);
    };
    // A new value comes whenever either the progress or the pause state changes.
    Stream<Current> current = core::async::combineLatest(transfer->progress().stream(), transfer->paused().stream());
    return current.map(std::move(statusNow)).distinct().map(std::move(toRow));
}

// Keeps the order in which rows were built: sessions first, then sends.
std::vector<ActiveTransfer> presentRows(const std::vector<Row>& rows) {
    std::vector<ActiveTransfer> shown;
    for (const Row& row : rows) {
        if (row) shown.push_back(*row);
    }
    return shown;
}

/// One record as listed: the record and its sender's name at that moment.
using NamedRecords = std::vector<std::pair<InboundRecord, std::string>>;

// None unless the record is paused; otherwise it carries both sides' holds as stored.
std::optional<session::Paused> pausedOf(const InboundRecord& record) {
    if (!record.isPaused()) return std::nullopt;
    return session::Paused{record.pausedHere, record.pausedBySender};
}

// Ends when its source ends and skips empty values, which are offers not for the user. Awaiting
// the send lets a full channel slow the source.
asio::awaitable<void> forwardEnded(Stream<std::optional<EndedTransfer>> ended, ChannelSender<EndedTransfer> sender) {
    for (;;) {
        std::optional<std::optional<EndedTransfer>> next = co_await ended.next();
        if (!next) co_return;
        if (!*next) continue;
        EndedTransfer value = std::move(**next);
        co_await sender.send(std::move(value));
    }
}

// Both forwarders run in one scope that this call waits out. Received and sent endings interleave
// in the order they arrive.
asio::awaitable<void> mergeEnded(Stream<std::optional<EndedTransfer>> received,
                                 Stream<std::optional<EndedTransfer>> sent, ChannelSender<EndedTransfer> sender) {
    auto both = [received, sent, sender](TaskScope& scope) -> asio::awaitable<void> {
        scope.launch(forwardEnded(received, sender));
        scope.launch(forwardEnded(sent, sender));
        co_return;
    };
    co_await TaskScope::run(TaskScope::Kind::FailTogether, std::move(both));
}

}  // namespace

// The ended stream is started here rather than on first request, which is why it cannot miss
// earlier endings.
TransferViews::TransferViews(IncomingTransfers& incoming, OutgoingTransfers& outgoing, trust::TrustStore& trust,
                             TaskScope& scope, CancelIncoming cancelIncoming)
    : incoming_(incoming),
      outgoing_(outgoing),
      trust_(trust),
      scope_(scope),
      actions_(std::make_shared<ViewActions>(incoming, scope, std::move(cancelIncoming))),
      ended_(makeEnded()) {}

TransferViews::~TransferViews() = default;

// Each change to either list makes switchLatest drop the previous row streams and build new ones.
// For example, two sessions and one send for the user give three row streams combined into one
// vector.
Stream<std::vector<ActiveTransfer>> TransferViews::activeTransfers() const {
    using Lists = std::tuple<Sessions, OutgoingTransfers::Active>;
    auto rowsOf = [trust = &trust_, actions = std::weak_ptr<ViewActions>(actions_)](const Lists& lists) {
        const auto& [sessions, sends] = lists;
        std::vector<Stream<Row>> rows;
        rows.reserve(sessions.size() + sends.size());
        for (const auto& receiving : sessions) rows.push_back(incomingRow(receiving, trust, actions));
        for (const auto& send : sends) {
            // Sends whose offer isn't for the user get no row. Sessions aren't filtered here; only
            // their state hides them.
            if (receiver::isForTheUser(send->offer())) rows.push_back(outgoingRow(send));
        }
        return core::async::combineLatest(std::move(rows)).map(presentRows);
    };
    Stream<Lists> lists = core::async::combineLatest(incoming_.active().stream(), outgoing_.active().stream());
    return core::async::switchLatest(std::move(lists), std::move(rowsOf));
}

Stream<std::vector<WaitingTransfer>> TransferViews::waitingTransfers() const {
    using Current = std::tuple<std::vector<InboundRecord>, std::vector<trust::TrustedDevice>>;
    // The devices matter only for the names: a change elsewhere in them gives no new list.
    auto named = [](const Current& current) {
        const auto& [records, devices] = current;
        NamedRecords listed;
        listed.reserve(records.size());
        for (const InboundRecord& record : records) listed.emplace_back(record, displayNameOf(devices, record.sender));
        return listed;
    };
    auto toWaiting = [actions = std::weak_ptr<ViewActions>(actions_)](const NamedRecords& listed) {
        std::vector<WaitingTransfer> waiting;
        waiting.reserve(listed.size());
        for (const auto& [record, name] : listed) {
            const DeviceId& sender = record.sender;
            const TransferId& transferId = record.transferId();
            // Waiting entries cancel through the facade's callable, launched in the scope; a view
            // that is gone makes this do nothing.
            auto stop = [actions, sender, transferId] {
                const std::shared_ptr<ViewActions> reached = actions.lock();
                if (!reached) return;
                reached->scope.launch(cancelThrough(reached->cancelIncoming, sender, transferId));
            };
            // The entry shows the bytes already held against the offer's total, for example 25 of
            // 40.
            waiting.emplace_back(incomingId(sender, transferId), sender, name, *record.offer, record.heldBytes,
                                 offeredBytes(*record.offer), record.lastActivity, pausedOf(record),
                                 holdIncoming(actions, sender, transferId), std::move(stop));
        }
        return waiting;
    };
    Stream<Current> current = core::async::combineLatest(incoming_.waiting(), trust_.devices().stream());
    return current.map(std::move(named)).distinct().map(std::move(toWaiting));
}

// Gives the stream made at construction; calls don't build new sources.
Stream<EndedTransfer> TransferViews::endedTransfers() const {
    return ended_;
}

Stream<EndedTransfer> TransferViews::makeEnded() const {
    // Both sources are taken now, so that nothing that ends from here on is missed.
    auto received = incoming_.ended().map([trust = &trust_](const IncomingTransfers::Ended& ended) {
        std::optional<EndedTransfer> shown;
        if (!receiver::isForTheUser(ended.offer)) return shown;
        std::string name = displayNameOf(trust->devices().value(), ended.sender);
        // A set room means the transfer wasn't stored and is reported with that room. Otherwise
        // the entry carries the outcome and any storage failure.
        if (ended.room) {
            shown = EndedTransfer::notStored(ended.sender, std::move(name), ended.offer, *ended.room);
        } else {
            shown = EndedTransfer::receivedFrom(ended.sender, std::move(name), ended.offer, ended.outcome,
                                                ended.storageFailure);
        }
        return shown;
    });
    auto sent = outgoing_.ended().map([](const OutgoingTransfers::Ended& ended) {
        std::optional<EndedTransfer> shown;
        const Offer& offer = ended.transfer->offer();
        if (receiver::isForTheUser(offer)) {
            // The ended send reports its target's name, its result and the items sent.
            shown =
                EndedTransfer::sentTo(ended.transfer->targetName(), offer, ended.result, ended.transfer->itemsSent());
        }
        return shown;
    });
    auto body = [received, sent](ChannelSender<EndedTransfer>& sender) { return mergeEnded(received, sent, sender); };
    // The merging runs as a task in scope_ with an ENDED_BUFFER-sized channel, so cancelling that
    // scope stops it.
    return core::async::channelStream<EndedTransfer>(scope_, ENDED_BUFFER, std::move(body));
}

}  // namespace twn::shared::app
