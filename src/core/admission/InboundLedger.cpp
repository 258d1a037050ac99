/*
 * Records incoming transfers by sender and transfer id in a persistent store, and mirrors them in
 * a published list that pausedHere streams watch. Every public call first takes the async mutex
 * through locked(), which loads the list from the store on first use. Writes go to the store
 * before the list, so a failed save never shows in the list. A record expires LIFETIME after its
 * last activity, or later while an in-progress transfer is paused. expire, enforceCapacity and
 * forget remove records and hand back those removed that were still in progress.
 */
#include "core/admission/InboundLedger.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

namespace twn::core::admission {

using protocol::DeviceId;
using protocol::message::ErrorCode;
using protocol::message::Offer;
using protocol::message::TransferId;

namespace {

// A record is identified by the pair of sender and transfer id.
bool isInProgress(const InboundRecord& record) {
    return std::holds_alternative<InboundRecord::InProgress>(record.state);
}

bool hasKey(const InboundRecord& record, const DeviceId& sender, const TransferId& transferId) {
    return record.sender == sender && record.transferId() == transferId;
}

// A stored time far in the future (a damaged document) must not overflow into the past.
std::int64_t plus(std::int64_t millis, std::chrono::milliseconds duration) {
    // Saturates instead of overflowing: a lastActivity near the int64 maximum gives the maximum as
    // its limit, so the record never expires rather than wrapping into the past.
    const std::int64_t add = duration.count();
    if (millis > std::numeric_limits<std::int64_t>::max() - add) return std::numeric_limits<std::int64_t>::max();
    return millis + add;
}

// The record with both holds replaced. A pause that goes on under the other flag keeps its start;
// leaving the pause altogether counts as activity, so the short lifetime starts again.
InboundRecord withPause(const InboundRecord& record, std::int64_t now, bool pausedHere, bool pausedBySender) {
    // For example, paused here at 100 and by the sender at 200 keeps pausedSince at 100. Both
    // cleared at 300 resets pausedSince and sets lastActivity to 300. A record that was not paused
    // and stays so is unchanged.
    InboundRecord next = record;
    next.pausedHere = pausedHere;
    next.pausedBySender = pausedBySender;
    const bool pausedNow = pausedHere || pausedBySender;
    if (pausedNow) {
        next.pausedSince = record.pausedSince.value_or(now);
    } else {
        next.pausedSince.reset();
        if (record.isPaused()) next.lastActivity = now;
    }
    return next;
}

}  // namespace

std::string toString(const InboundLedger::Lookup& lookup) {
    struct Describe {
        std::string operator()(const inbound_lookup::New&) const { return "New"; }
        std::string operator()(const inbound_lookup::Resume& r) const {
            return "Resume(record=" + toString(r.record) + ")";
        }
        std::string operator()(const inbound_lookup::AlreadyCompleted& r) const {
            return "AlreadyCompleted(record=" + toString(r.record) + ")";
        }
        std::string operator()(const inbound_lookup::Cancelled&) const { return "Cancelled"; }
        std::string operator()(const inbound_lookup::Failed& f) const {
            return "Failed(code=" + std::string(f.code.name()) + ")";
        }
        std::string operator()(const inbound_lookup::Mismatch& r) const {
            return "Mismatch(record=" + toString(r.record) + ")";
        }
    };
    return std::visit(Describe{}, lookup);
}

// Loads the published list under the lock before the first value, so a collector never reads the
// list of a ledger that has not been loaded yet; afterwards it only watches the list.
class InboundLedger::PausedHereSource final : public async::StreamSource<bool> {
public:
    PausedHereSource(InboundLedger& ledger, DeviceId sender, TransferId transferId)
        : ledger_(ledger), sender_(std::move(sender)), transferId_(std::move(transferId)) {}

    asio::awaitable<std::optional<bool>> next() override {
        if (!watched_) {
            { auto guard = co_await ledger_.locked(); }
            // The key is captured by value, so the filter needs no source alive to run.
            auto heldHere = [sender = sender_, transferId = transferId_](const std::vector<InboundRecord>& list) {
                return std::any_of(list.begin(), list.end(), [&](const InboundRecord& record) {
                    return hasKey(record, sender, transferId) && record.pausedHere;
                });
            };
            // distinct passes a value on only when it differs from the previous one.
            watched_.emplace(ledger_.records_.stream().map(std::move(heldHere)).distinct());
        }
        co_return co_await watched_->next();
    }

private:
    InboundLedger& ledger_;
    DeviceId sender_;
    TransferId transferId_;
    std::optional<async::Stream<bool>> watched_;
};

InboundLedger::InboundLedger(InboundRecordStore& store, NowMillis nowMillis)
    : store_(store), nowMillis_(std::move(nowMillis)) {}

asio::awaitable<async::AsyncMutex::Guard> InboundLedger::locked() {
    auto guard = co_await mutex_.scopedLock();
    // If loading throws, loaded_ stays false and the next caller tries again.
    if (!loaded_) {
        std::vector<InboundRecord> all = co_await store_.all();
        records_.set(std::move(all));
        loaded_ = true;
    }
    co_return guard;
}

asio::awaitable<void> InboundLedger::put(InboundRecord record) {
    // The store is written first; if save throws, the list keeps its old contents.
    co_await store_.save(record);
    records_.update([&record](const std::vector<InboundRecord>& list) {
        // Any record under the same key is replaced, and the new one goes to the end.
        std::vector<InboundRecord> next;
        next.reserve(list.size() + 1);
        for (const auto& r : list) {
            if (!hasKey(r, record.sender, record.transferId())) next.push_back(r);
        }
        next.push_back(record);
        return next;
    });
}

asio::awaitable<void> InboundLedger::erase(const DeviceId& sender, const TransferId& transferId) {
    co_await store_.remove(sender, transferId);
    dropFromList({InboundTransferKey{sender, transferId}});
}

void InboundLedger::dropFromList(const std::vector<InboundTransferKey>& keys) {
    // Nothing removed means no new list is published to watchers.
    if (keys.empty()) return;
    records_.update([&keys](const std::vector<InboundRecord>& list) {
        std::vector<InboundRecord> next;
        next.reserve(list.size());
        for (const auto& r : list) {
            const auto isOf = [&r](const InboundTransferKey& key) { return hasKey(r, key.first, key.second); };
            if (std::none_of(keys.begin(), keys.end(), isOf)) next.push_back(r);
        }
        return next;
    });
}

// Expired when now reaches the limit, the limit itself included. For a paused in-progress record,
// lastActivity 1000 and pausedSince 5000 give a limit of max(1000 + LIFETIME, 5000 +
// PAUSED_LIFETIME), so a pause can only lengthen the life.
bool InboundLedger::isExpired(const InboundRecord& record) const {
    const std::int64_t now = nowMillis_();
    std::int64_t limit = plus(record.lastActivity, LIFETIME);
    if (isInProgress(record) && record.pausedSince && record.isPaused()) {
        limit = std::max(limit, plus(*record.pausedSince, PAUSED_LIFETIME));
    }
    return now >= limit;
}

// Starts with activity now, no held bytes and no pause.
InboundRecord InboundLedger::fresh(DeviceId sender, Offer offer, InboundRecord::State state) const {
    return InboundRecord{std::move(sender), std::move(offer), std::move(state), nowMillis_(), 0, false, false,
                         std::nullopt};
}

// The caller must hold the lock. Records are sorted oldest activity first, then finished ones are
// moved ahead of the rest; the stable partition keeps age order within each group.
asio::awaitable<std::vector<InboundRecord>> InboundLedger::enforceCapacity() {
    std::vector<InboundRecord> all = co_await store_.all();
    if (all.size() <= MAX_RECORDS) co_return std::vector<InboundRecord>{};
    std::stable_sort(all.begin(), all.end(),
                     [](const InboundRecord& a, const InboundRecord& b) { return a.lastActivity < b.lastActivity; });
    // Finished records go before any transfer that could still resume.
    std::stable_partition(all.begin(), all.end(), [](const InboundRecord& r) { return r.isFinished(); });
    // Positive, since the size is above MAX_RECORDS here.
    const auto surplus = static_cast<std::ptrdiff_t>(all.size() - MAX_RECORDS);
    // The first surplus records are removed: with two over the limit and one finished record,
    // those are the finished one and the oldest in-progress one.
    all.erase(all.begin() + surplus, all.end());
    co_return co_await eraseAll(std::move(all));
}

asio::awaitable<InboundLedger::Lookup> InboundLedger::lookup(DeviceId sender, Offer offer) {
    auto guard = co_await locked();
    std::optional<InboundRecord> record = co_await store_.find(sender, offer.transferId);
    // An expired record reads as New but is not removed here; expire does that. Cancellation is
    // checked before the items, and a mismatch before resume or completion.
    if (!record || isExpired(*record)) co_return Lookup::New{};
    if (std::holds_alternative<InboundRecord::Cancelled>(record->state)) co_return Lookup::Cancelled{};
    if (!protocol::message::sameItems(*record->offer, offer)) co_return Lookup::Mismatch{std::move(*record)};
    if (isInProgress(*record)) co_return Lookup::Resume{std::move(*record)};
    if (std::holds_alternative<InboundRecord::Completed>(record->state)) {
        co_return Lookup::AlreadyCompleted{std::move(*record)};
    }
    co_return Lookup::Failed{std::get<InboundRecord::Failed>(record->state).code};
}

asio::awaitable<std::vector<InboundRecord>> InboundLedger::accepted(DeviceId sender, Offer offer) {
    auto guard = co_await locked();
    // A new in-progress record replaces any earlier one under the key; the capacity check then may
    // remove older ones and returns those that were in progress.
    co_await put(fresh(std::move(sender), std::move(offer), InboundRecord::InProgress{}));
    co_return co_await enforceCapacity();
}

asio::awaitable<void> InboundLedger::stillReceiving(DeviceId sender, Offer offer, std::int64_t heldBytes) {
    auto guard = co_await locked();
    std::optional<InboundRecord> record = co_await store_.find(sender, offer.transferId);
    // Only a live record is touched; anything else is left as it is, without error.
    if (!record || !isInProgress(*record)) co_return;
    record->lastActivity = nowMillis_();
    record->heldBytes = heldBytes;
    co_await put(std::move(*record));
}

asio::awaitable<bool> InboundLedger::pauseHere(DeviceId sender, TransferId transferId, bool paused) {
    auto guard = co_await locked();
    std::optional<InboundRecord> record = co_await store_.find(sender, transferId);
    // False tells the caller that the pause did not apply. A request that matches the current flag
    // returns true without writing.
    if (!record || !isInProgress(*record) || isExpired(*record)) co_return false;
    if (record->pausedHere != paused) {
        co_await put(withPause(*record, nowMillis_(), paused, record->pausedBySender));
    }
    co_return true;
}

asio::awaitable<void> InboundLedger::pausedBySender(DeviceId sender, TransferId transferId, bool paused) {
    auto guard = co_await locked();
    std::optional<InboundRecord> record = co_await store_.find(sender, transferId);
    // Unlike pauseHere, this does not check for expiry and reports nothing back.
    if (!record || !isInProgress(*record) || record->pausedBySender == paused) co_return;
    co_await put(withPause(*record, nowMillis_(), record->pausedHere, paused));
}

async::Stream<bool> InboundLedger::pausedHere(DeviceId sender, TransferId transferId) {
    return async::Stream<bool>(std::make_shared<PausedHereSource>(*this, std::move(sender), std::move(transferId)));
}

asio::awaitable<void> InboundLedger::ended(DeviceId sender, Offer offer, InboundOutcome outcome,
                                           std::int64_t heldBytes) {
    auto guard = co_await locked();
    // Completed and Failed store a fresh record, which clears pauses and held bytes.
    // ConnectionLost keeps the transfer in progress with its held bytes and carries over the pause
    // flags of an existing in-progress record. A cancel by the peer removes the record; a local
    // cancel stores Cancelled, so a later lookup answers Cancelled.
    if (std::holds_alternative<InboundOutcome::Completed>(outcome)) {
        co_await put(fresh(std::move(sender), std::move(offer), InboundRecord::Completed{}));
    } else if (std::holds_alternative<InboundOutcome::ConnectionLost>(outcome)) {
        std::optional<InboundRecord> found = co_await store_.find(sender, offer.transferId);
        InboundRecord record{
            std::move(sender), std::move(offer), InboundRecord::InProgress{}, nowMillis_(), heldBytes, false, false,
            std::nullopt};
        if (found && isInProgress(*found)) {
            record.pausedHere = found->pausedHere;
            record.pausedBySender = found->pausedBySender;
            record.pausedSince = found->pausedSince;
        }
        co_await put(std::move(record));
    } else if (const auto* failed = std::get_if<InboundOutcome::Failed>(&outcome)) {
        co_await put(fresh(std::move(sender), std::move(offer), InboundRecord::Failed{failed->code}));
    } else if (const auto* cancelled = std::get_if<InboundOutcome::Cancelled>(&outcome)) {
        if (cancelled->byPeer) {
            co_await erase(sender, offer.transferId);
        } else {
            co_await put(fresh(std::move(sender), std::move(offer), InboundRecord::Cancelled{}));
        }
    }
    // NotATransfer, Declined and Withdrawn: no transfer came into being, nothing to record.
}

asio::awaitable<std::optional<InboundRecord>> InboundLedger::cancelledWhileIdle(DeviceId sender,
                                                                                TransferId transferId) {
    auto guard = co_await locked();
    std::optional<InboundRecord> record = co_await store_.find(sender, transferId);
    // Returns the record as it was, held bytes included, while the stored copy becomes Cancelled
    // with none held.
    if (!record || !isInProgress(*record) || isExpired(*record)) co_return std::nullopt;
    InboundRecord cancelled = *record;
    cancelled.state = InboundRecord::Cancelled{};
    cancelled.lastActivity = nowMillis_();
    cancelled.heldBytes = 0;
    co_await put(std::move(cancelled));
    co_return record;
}

asio::awaitable<void> InboundLedger::gaveAway(DeviceId sender, TransferId transferId, std::int64_t bytes) {
    auto guard = co_await locked();
    std::optional<InboundRecord> record = co_await store_.find(sender, transferId);
    if (!record) co_return;
    // Clamped at zero: 100 held minus 30 gives 70, minus 150 gives 0. Works on any state and does
    // not check expiry.
    record->heldBytes = bytes >= record->heldBytes ? 0 : record->heldBytes - bytes;
    co_await put(std::move(*record));
}

asio::awaitable<bool> InboundLedger::mismatched(InboundRecord record) {
    auto guard = co_await locked();
    // Works on the record it is given, not on the stored one; only an in-progress record becomes
    // Failed.
    if (!isInProgress(record)) co_return false;
    record.state = InboundRecord::Failed{ErrorCode::InvalidMessage};
    record.lastActivity = nowMillis_();
    record.heldBytes = 0;
    co_await put(std::move(record));
    co_return true;
}

asio::awaitable<std::vector<InboundRecord>> InboundLedger::expire() {
    auto guard = co_await locked();
    std::vector<InboundRecord> all = co_await store_.all();
    std::vector<InboundRecord> expired;
    for (auto& record : all) {
        if (isExpired(record)) expired.push_back(std::move(record));
    }
    co_return co_await eraseAll(std::move(expired));
}

// The caller must hold the lock. Records leave the store one at a time; if a removal throws, those
// already removed still leave the list before the exception goes on, so the list matches the
// store.
asio::awaitable<std::vector<InboundRecord>> InboundLedger::eraseAll(std::vector<InboundRecord> doomed) {
    std::vector<InboundTransferKey> removed;
    std::exception_ptr failure;
    try {
        for (const auto& record : doomed) {
            co_await store_.remove(record.sender, record.transferId());
            removed.emplace_back(record.sender, record.transferId());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // One new list for the lot; what the store did remove before a failure leaves the list too.
    dropFromList(removed);
    if (failure) std::rethrow_exception(failure);
    // Only the records that were still in progress are returned to the caller.
    std::erase_if(doomed, [](const InboundRecord& record) { return !isInProgress(record); });
    co_return doomed;
}

asio::awaitable<std::vector<InboundRecord>> InboundLedger::inProgressFrom(DeviceId sender) {
    auto guard = co_await locked();
    std::vector<InboundRecord> all = co_await store_.all();
    std::vector<InboundRecord> mine;
    for (auto& record : all) {
        // Expired records are skipped here but stay in the store until expire removes them.
        if (record.sender == sender && isInProgress(record) && !isExpired(record)) mine.push_back(std::move(record));
    }
    co_return mine;
}

asio::awaitable<std::vector<InboundTransferKey>> InboundLedger::inProgress() {
    auto guard = co_await locked();
    std::vector<InboundRecord> all = co_await store_.all();
    std::vector<InboundTransferKey> keys;
    for (const auto& record : all) {
        if (isInProgress(record) && !isExpired(record)) keys.emplace_back(record.sender, record.transferId());
    }
    co_return keys;
}

asio::awaitable<std::vector<InboundRecord>> InboundLedger::forget(DeviceId sender) {
    auto guard = co_await locked();
    std::vector<InboundRecord> all = co_await store_.all();
    std::vector<InboundRecord> theirs;
    for (auto& record : all) {
        // Every record of the sender goes, whatever its state or age.
        if (record.sender == sender) theirs.push_back(std::move(record));
    }
    co_return co_await eraseAll(std::move(theirs));
}

}  // namespace twn::core::admission
