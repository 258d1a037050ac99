/*
 * Joins the inbound server, the ledger of records, the admission policy, storage and history.
 * Admission runs through RecordingAdmission over ResumingAdmission, which uses the ledger,
 * storage, the policy and the server's idle lock. Ends are written to history and pushed onto a
 * queue that the ended stream reads. Streams derive the transfers received now and the waits left
 * for the user. Cancel, expiry and forget act through the ledger and reach storage only by way of
 * the server's idle checks.
 */
#include "shared/app/IncomingTransfers.hpp"

#include "core/async/Cancellation.hpp"
#include "core/async/CombineLatest.hpp"
#include "core/async/SwitchLatest.hpp"
#include "shared/app/Recorded.hpp"
#include "shared/app/RecordingAdmission.hpp"

#include <algorithm>
#include <optional>
#include <tuple>
#include <variant>

namespace twn::shared::app {

namespace admission = core::admission;
namespace channel = core::channel;
namespace receiver = core::receiver;
using admission::InboundOutcome;
using admission::InboundRecord;
using admission::InboundTransferKey;
using core::protocol::DeviceId;
using core::protocol::message::Offer;
using core::protocol::message::TransferId;
using history::Direction;
using history::HistoryEntry;
using history::HistoryOutcome;
using receiver::ReceiverSession;
using receiver::ReceiverState;

namespace {

// The history outcome of an accepted transfer's end; none for ends before any transfer existed.
// A lost connection is resolved by the caller (Paused or Interrupted).
std::optional<HistoryOutcome> historyOutcomeOf(const InboundOutcome& outcome) {
    if (std::holds_alternative<InboundOutcome::Completed>(outcome)) return HistoryOutcome::Completed;
    if (std::holds_alternative<InboundOutcome::Cancelled>(outcome)) return HistoryOutcome::Cancelled;
    if (std::holds_alternative<InboundOutcome::Failed>(outcome)) return HistoryOutcome::Failed;
    if (std::holds_alternative<InboundOutcome::ConnectionLost>(outcome)) return HistoryOutcome::Interrupted;
    // Every other outcome, such as a decline, gives none, and recordEnd then writes nothing.
    return std::nullopt;
}

std::optional<HistoryEntry> receivedEntry(const history::TransferHistory& history, const DeviceId& sender,
                                          const TransferId& transferId) {
    // value() is a snapshot of the entries; when several match, the first one wins.
    const auto entries = history.entries().value();
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const HistoryEntry& entry) {
        return entry.direction == Direction::Received && entry.device == sender && entry.transferId == transferId;
    });
    if (found == entries.end()) return std::nullopt;
    return *found;
}

// Waits listed for the user: in progress, something held or paused, not being received now.
std::vector<InboundRecord> waitingOf(const std::vector<InboundRecord>& records,
                                     const IncomingTransfers::Receiving& receiving) {
    std::vector<InboundRecord> waiting;
    for (const InboundRecord& record : records) {
        if (record.isFinished()) continue;
        // A record with no held bytes that is not paused has nothing to go on from, so it is not
        // listed.
        if (record.heldBytes <= 0 && !record.isPaused()) continue;
        if (receiving.contains(InboundTransferKey{record.sender, record.transferId()})) continue;
        // Last: the record's offer is rebuilt to be looked at.
        if (!receiver::isForTheUser(*record.offer)) continue;
        waiting.push_back(record);
    }
    // Newest activity comes first; the stable sort keeps ledger order among equal times.
    std::stable_sort(waiting.begin(), waiting.end(),
                     [](const InboundRecord& a, const InboundRecord& b) { return a.lastActivity > b.lastActivity; });
    return waiting;
}

// Each pull waits on the queue and never gives nullopt, so the stream runs until it is cancelled.
// Each pushed end is taken by one pull, so streams made by ended() compete for the same ends.
class QueueSource final : public core::async::StreamSource<IncomingTransfers::Ended> {
public:
    explicit QueueSource(core::async::UnboundedQueue<IncomingTransfers::Ended>& queue) : queue_(queue) {}
    asio::awaitable<std::optional<IncomingTransfers::Ended>> next() override {
        IncomingTransfers::Ended ended = co_await queue_.receive();
        co_return std::optional<IncomingTransfers::Ended>(std::move(ended));
    }

private:
    core::async::UnboundedQueue<IncomingTransfers::Ended>& queue_;
};

}  // namespace

// Goes through owner_ at call time, since resuming_ receives this lock before server_ is
// constructed.
asio::awaitable<bool> IncomingTransfers::ServerLock::ifIdle(DeviceId sender, TransferId transferId, Work work) {
    co_return co_await owner_.server_.ifIdle(std::move(sender), std::move(transferId), std::move(work));
}

// Each initialiser uses only members listed before it. The lambdas read server_ and ended_ only
// when they are called, after construction.
IncomingTransfers::IncomingTransfers(core::async::TaskScope& scope, channel::ConnectionSource& source,
                                     const core::crypto::CryptoProvider& crypto,
                                     const core::channel::DeviceIdentity& identity,
                                     receiver::InboundServer::HelloSource hello, trust::TrustStore& trust,
                                     std::function<bool()> knownDevicesOnly, admission::InboundStorage& storage,
                                     admission::InboundRecordStore& records, history::TransferHistory& history,
                                     admission::InboundLedger::NowMillis nowMillis, core::async::Clock& clock,
                                     ReceiverSession::FailureCallback onUnexpectedFailure, DeclinedCallback onDeclined)
    : trust_(trust),
      storage_(storage),
      history_(history),
      ledger_(records, std::move(nowMillis)),
      policy_(
          trust, storage, prompts_, std::move(knownDevicesOnly), [this] { return server_.liveTransferCount(); }, clock,
          [this](const DeviceId& sender, const Offer& offer, const admission::Room& room) {
              // A too-large decline from the policy becomes an Ended with an empty name and the
              // storage's room, the shape EndedTransfer::notStored takes; no history entry is
              // written for it.
              ended_.push(Ended{sender,
                                {},
                                offer,
                                InboundOutcome::Declined{core::protocol::message::DeclineReason::TooLarge},
                                std::nullopt,
                                room});
          }),
      lock_(*this),
      resuming_(std::make_shared<admission::ResumingAdmission>(
          ledger_, storage, policy_, admission::ResumingAdmission::knownAndNotBlocked(trust), lock_)),
      onDeclined_(std::move(onDeclined)),
      server_(
          scope, source, crypto, identity, std::move(hello), ledger_,
          std::make_shared<RecordingAdmission>(resuming_, *this), clock, std::move(onUnexpectedFailure),
          [this](const core::channel::Peer& peer, const Offer& offer, core::protocol::message::DeclineReason reason) {
              // onDeclined_ may be empty; server declines then go unreported.
              if (onDeclined_) onDeclined_(peer.deviceId(), offer, reason);
          }) {}

core::async::TaskHandle<void> IncomingTransfers::start() {
    return server_.start();
}

core::async::Stream<IncomingTransfers::Receiving> IncomingTransfers::receivingNow() const {
    // Runs for every new session list; switchLatest drops the combination built for the previous
    // list.
    auto follow = [](const std::vector<std::shared_ptr<ReceiverSession>>& sessions) {
        std::vector<core::async::Stream<std::optional<InboundTransferKey>>> states;
        states.reserve(sessions.size());
        for (const auto& listed : sessions) {
            // The stream holds the session: it reads the session's state for as long as it runs.
            auto receivingKey = [listed](const ReceiverState& state) -> std::optional<InboundTransferKey> {
                const auto* receiving = std::get_if<ReceiverState::Receiving>(&state);
                if (!receiving) return std::nullopt;
                // The key pairs the peer's device id with the transfer id of the offer being
                // received.
                return InboundTransferKey{listed->peer().deviceId(), receiving->offer->transferId};
            };
            states.push_back(listed->state().stream().map(std::move(receivingKey)));
        }
        auto present = [](const std::vector<std::optional<InboundTransferKey>>& keys) {
            Receiving set;
            for (const auto& key : keys) {
                if (key) set.insert(*key);
            }
            return set;
        };
        // distinct keeps an unchanged set from being sent again when some other state of a session
        // changes.
        return core::async::combineLatest(std::move(states)).map(present).distinct();
    };
    return core::async::switchLatest(server_.transfers().stream(), std::move(follow));
}

core::async::Stream<std::vector<InboundRecord>> IncomingTransfers::waiting() const {
    // The waiting list is recomputed whenever either the records or the set received now changes.
    auto both = core::async::combineLatest(ledger_.records().stream(), receivingNow());
    auto filter = [](const std::tuple<std::vector<InboundRecord>, Receiving>& latest) {
        return waitingOf(std::get<0>(latest), std::get<1>(latest));
    };
    return both.map(filter);
}

core::async::Stream<IncomingTransfers::Ended> IncomingTransfers::ended() {
    return core::async::Stream<Ended>(std::make_shared<QueueSource>(ended_));
}

// --- the history of accepted and withdrawn transfers ---

asio::awaitable<IncomingTransfers::HeldByEntry> IncomingTransfers::heldByInterrupted(DeviceId sender) {
    // Snapshots, for each unfinished received history entry from sender whose transfer still has
    // an in-progress record, the partials storage holds now; dropAdopted compares against it
    // later. With no in-progress records, it returns empty without reading history.
    HeldByEntry held;
    const std::vector<InboundRecord> inProgress = co_await ledger_.inProgressFrom(sender);
    if (inProgress.empty()) co_return held;
    const auto entries = history_.entries().value();
    for (const HistoryEntry& entry : entries) {
        if (entry.direction != Direction::Received || entry.device != sender) continue;
        if (!HistoryOutcome::isUnfinished(entry.outcome)) continue;
        const bool recorded = std::any_of(inProgress.begin(), inProgress.end(), [&](const InboundRecord& record) {
            return record.transferId() == entry.transferId;
        });
        if (!recorded) continue;
        auto partials = co_await storage_.partials(sender, entry.transferId);
        held.emplace_back(entry, std::move(partials));
    }
    co_return held;
}

// For example, an entry with 3 items that had 3 partials before and has none now is dropped from
// history as unfinished; one that had 2 partials before is kept.
asio::awaitable<void> IncomingTransfers::dropAdopted(DeviceId sender, HeldByEntry held) {
    for (auto& [entry, before] : held) {
        // Only a transfer whose every item was a partial can have been taken over whole.
        if (before.size() != entry.items.size()) continue;
        const auto after = co_await storage_.partials(sender, entry.transferId);
        if (!after.empty()) continue;
        co_await history_.dropUnfinished(Direction::Received, sender, entry.transferId);
    }
}

asio::awaitable<void> IncomingTransfers::recordWithdrawn(DeviceId sender, Offer offer, InboundOutcome outcome) {
    // This only updates an existing unfinished entry, under the entry's device name; with no
    // entry, or a finished one, nothing is written.
    const auto entry = receivedEntry(history_, sender, offer.transferId);
    if (!entry || !HistoryOutcome::isUnfinished(entry->outcome)) co_return;
    const HistoryOutcome recorded =
        std::holds_alternative<InboundOutcome::Failed>(outcome) ? HistoryOutcome::Failed : HistoryOutcome::Cancelled;
    co_await history_.record(Direction::Received, std::move(sender), entry->deviceName, std::move(offer), recorded,
                             history_.nowMillis());
}

asio::awaitable<void> IncomingTransfers::recordEnd(DeviceId sender, std::string announcedName, Offer offer,
                                                   InboundOutcome outcome,
                                                   std::optional<StorageFailure> storageFailure) {
    std::optional<HistoryOutcome> recorded = historyOutcomeOf(outcome);
    if (!recorded) co_return;
    const bool lost = std::holds_alternative<InboundOutcome::ConnectionLost>(outcome);
    // A lost connection is recorded as Paused when the ledger's record for the transfer is paused,
    // and as Interrupted otherwise.
    if (lost) {
        const auto records = ledger_.records().value();
        const bool paused = std::any_of(records.begin(), records.end(), [&](const InboundRecord& record) {
            return record.sender == sender && record.transferId() == offer.transferId && record.isPaused();
        });
        if (paused) recorded = HistoryOutcome::Paused;
    }

    std::string deviceName = std::move(announcedName);
    std::exception_ptr failure;
    try {
        // A known device's trusted name replaces the name the sender announced.
        if (const auto known = co_await trust_.find(sender)) deviceName = known->name;
        co_await history_.record(Direction::Received, sender, deviceName, offer, *recorded, history_.nowMillis());
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancellation passes on here, before anything is published; any other failure waits until
    // after the push.
    core::async::rethrowIfCancellation(failure);
    // Published even when the entry could not be written: the notice and the stored files of this
    // transfer depend on it, and nothing else tells of its end.
    if (!lost && receiver::isForTheUser(offer)) {
        ended_.push(Ended{std::move(sender), std::move(deviceName), std::move(offer), std::move(outcome),
                          std::move(storageFailure), std::nullopt});
    }
    if (failure) std::rethrow_exception(failure);
}

// --- operations on transfers as a whole ---

asio::awaitable<bool> IncomingTransfers::cancel(DeviceId sender, TransferId transferId) {
    // The result must outlive the callback given to the server, hence the shared IdleCancel.
    auto idle = std::make_shared<IdleCancel>();
    auto whenIdle = [this, sender, transferId, idle]() { return cancelWhileIdle(sender, transferId, idle); };
    bool cancelledLive = false;
    // Loops until the server returns no session, cancelling and waiting out each live session for
    // the transfer in turn.
    for (;;) {
        std::shared_ptr<ReceiverSession> session = co_await server_.cancel(sender, transferId, whenIdle);
        if (!session) break;
        // The session ends only after its last store; one waiting for the interface is given up.
        abandonStores(sender, transferId);
        // Not its Ended state: a session whose decision failed ends without one.
        co_await session->finished().wait();
        cancelledLive = true;
    }
    // History is written after the loop, outside the idle work, and before a discard failure is
    // rethrown, so the entry says Cancelled even when deletion failed.
    if (idle->cancelled) co_await recordCancelled(*idle->cancelled);
    if (idle->discardFailure) std::rethrow_exception(idle->discardFailure);
    // True when a live session was cancelled or an idle record was; false when there was nothing
    // to cancel.
    co_return cancelledLive || idle->cancelled.has_value();
}

asio::awaitable<void> IncomingTransfers::cancelWhileIdle(DeviceId sender, TransferId transferId,
                                                         std::shared_ptr<IdleCancel> idle) {
    // The ledger decides; none means nothing was cancelled and storage is left alone.
    idle->cancelled = co_await ledger_.cancelledWhileIdle(sender, transferId);
    if (!idle->cancelled) co_return;
    // The record is cancelled already: its history entry must follow whatever the deletion does.
    try {
        co_await storage_.discard(std::move(sender), std::move(transferId));
    } catch (...) {
        idle->discardFailure = std::current_exception();
    }
    core::async::rethrowIfCancellation(idle->discardFailure);
}

// Expired weak pointers are pruned on every call, so the list does not grow with finished stores;
// weak pointers keep no Recorded alive.
void IncomingTransfers::noteRecorded(const std::shared_ptr<Recorded>& recorded) {
    std::lock_guard lock(recordedMutex_);
    std::erase_if(recorded_, [](const std::weak_ptr<Recorded>& held) { return held.expired(); });
    recorded_.push_back(recorded);
}

void IncomingTransfers::abandonStores(const DeviceId& sender, const TransferId& transferId) {
    std::vector<std::shared_ptr<Recorded>> matching;
    {
        std::lock_guard lock(recordedMutex_);
        for (const auto& held : recorded_) {
            auto recorded = held.lock();
            if (recorded && recorded->sender() == sender && recorded->offer().transferId == transferId) {
                matching.push_back(std::move(recorded));
            }
        }
    }
    for (const auto& recorded : matching) recorded->abandon();
}

// The name comes from the trust store first, then from the existing history entry, and is empty
// otherwise.
asio::awaitable<void> IncomingTransfers::recordCancelled(InboundRecord record) {
    const auto entry = receivedEntry(history_, record.sender, record.transferId());
    std::string deviceName;
    if (const auto known = co_await trust_.find(record.sender)) {
        deviceName = known->name;
    } else if (entry) {
        deviceName = entry->deviceName;
    }
    co_await history_.record(Direction::Received, record.sender, std::move(deviceName), *record.offer,
                             HistoryOutcome::Cancelled, history_.nowMillis());
}

asio::awaitable<bool> IncomingTransfers::pause(DeviceId sender, TransferId transferId) {
    // Pause and resume are the same ledger call, with the hold flag set to true or false.
    co_return co_await ledger_.pauseHere(std::move(sender), std::move(transferId), true);
}

asio::awaitable<bool> IncomingTransfers::resume(DeviceId sender, TransferId transferId) {
    co_return co_await ledger_.pauseHere(std::move(sender), std::move(transferId), false);
}

asio::awaitable<void> IncomingTransfers::cleanUp() {
    // Expiry runs first, so expired records are gone from the ledger before the set of in-progress
    // keys is taken; deleteOrphans then gets only the storage of live records to keep.
    co_await expire();
    const std::vector<InboundTransferKey> inProgress = co_await ledger_.inProgress();
    std::set<InboundTransferKey> keep(inProgress.begin(), inProgress.end());
    co_await storage_.deleteOrphans(std::move(keep));
}

asio::awaitable<void> IncomingTransfers::expire() {
    std::vector<InboundRecord> expired = co_await ledger_.expire();
    // endPauses is true here: Paused history entries of expired transfers are ended, which
    // forgetDevice does not do.
    co_await discardEach(std::move(expired), true);
}

asio::awaitable<void> IncomingTransfers::forgetDevice(DeviceId id) {
    std::vector<InboundRecord> forgotten = co_await ledger_.forget(std::move(id));
    co_await discardEach(std::move(forgotten), false);
}

asio::awaitable<void> IncomingTransfers::discardEach(std::vector<InboundRecord> removed, bool endPauses) {
    std::exception_ptr firstFailure;
    // Every record is tried; the first failure is kept and rethrown at the end, while a
    // cancellation passes on at once.
    for (const InboundRecord& record : removed) {
        // One failed deletion neither keeps the others' data nor leaves an entry Paused for a
        // transfer that can never go on.
        std::exception_ptr failure;
        try {
            co_await discardWhenIdle(record.sender, record.transferId());
        } catch (...) {
            failure = std::current_exception();
        }
        core::async::rethrowIfCancellation(failure);
        if (!firstFailure) firstFailure = failure;
        // This runs even when the discard failed, so no entry stays Paused for a removed record.
        if (endPauses) co_await history_.pauseEnded(Direction::Received, record.sender, record.transferId());
    }
    if (firstFailure) std::rethrow_exception(firstFailure);
}

asio::awaitable<void> IncomingTransfers::discardWhenIdle(DeviceId sender, TransferId transferId) {
    // The bool that ifIdle returns is dropped; no error is raised for it.
    auto discard = [this, sender, transferId]() { return storage_.discard(sender, transferId); };
    (void)co_await server_.ifIdle(std::move(sender), std::move(transferId), std::move(discard));
}

}  // namespace twn::shared::app
