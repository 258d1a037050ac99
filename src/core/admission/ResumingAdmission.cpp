#include "core/admission/ResumingAdmission.hpp"

#include "core/admission/StorageException.hpp"
#include "core/async/Cancellation.hpp"
#include "core/async/Uncancellable.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <string>

namespace twn::core::admission {

using protocol::DeviceId;
using protocol::message::DeclineReason;
using protocol::message::ErrorCode;
using protocol::message::HeldDone;
using protocol::message::HeldItem;
using protocol::message::HeldPartial;
using protocol::message::ItemKind;
using protocol::message::Offer;
using protocol::message::OfferItem;
using protocol::message::TransferId;
using Lookup = InboundLedger::Lookup;

namespace {

// The same file as far as the sender can tell: a partial of one may serve the other.
bool sameFile(const OfferItem& earlier, const OfferItem& later) {
    return earlier.kind == ItemKind::File && later.kind == ItemKind::File && earlier.name == later.name &&
           earlier.size == later.size && earlier.modifiedAt && later.modifiedAt &&
           *earlier.modifiedAt == *later.modifiedAt;
}

bool validIndex(std::int32_t index, std::size_t count) {
    return index >= 0 && static_cast<std::size_t>(index) < count;
}

[[noreturn]] void alreadyCompleted() {
    throw StorageException(std::string("transfer already completed"));
}

}  // namespace

// --- Recorded -----------------------------------------------------------------------------------

ResumingAdmission::Recorded::Recorded(InboundLedger& ledger, DeviceId sender, Offer offer,
                                      std::shared_ptr<InboundTransfer> inner, std::int64_t baseHeldBytes)
    : ledger_(ledger),
      sender_(std::move(sender)),
      offer_(std::move(offer)),
      inner_(std::move(inner)),
      baseHeldBytes_(baseHeldBytes),
      lastRefresh_(ledger_.nowMillis()) {}

std::int64_t ResumingAdmission::Recorded::heldTotal() const {
    if (!heldPerItem_) return baseHeldBytes_;
    std::int64_t total = 0;
    for (const std::int64_t bytes : *heldPerItem_) total += bytes;
    return total;
}

async::Stream<bool> ResumingAdmission::Recorded::pausedHere() {
    return ledger_.pausedHere(sender_, offer_.transferId);
}

asio::awaitable<void> ResumingAdmission::Recorded::append(std::span<const std::uint8_t> bytes) {
    co_await inner_->append(bytes);
    co_await appended(bytes.size());
}

asio::awaitable<void> ResumingAdmission::Recorded::appendBuffer(std::vector<std::uint8_t>& bytes) {
    // The inner transfer may swap the buffer for another: its size is the record's only before.
    const std::size_t size = bytes.size();
    co_await inner_->appendBuffer(bytes);
    co_await appended(size);
}

asio::awaitable<void> ResumingAdmission::Recorded::appended(std::size_t size) {
    if (heldPerItem_ && validIndex(currentIndex_, heldPerItem_->size())) {
        (*heldPerItem_)[static_cast<std::size_t>(currentIndex_)] += static_cast<std::int64_t>(size);
    }
    const std::int64_t now = ledger_.nowMillis();
    if (now - lastRefresh_ >= REFRESH_INTERVAL.count()) {
        lastRefresh_ = now;
        co_await ledger_.stillReceiving(sender_, offer_, heldTotal());
    }
}

asio::awaitable<void> ResumingAdmission::Recorded::begin(std::int32_t index, std::int64_t offset) {
    co_await inner_->begin(index, offset);
    if (heldPerItem_ && validIndex(index, heldPerItem_->size())) {
        (*heldPerItem_)[static_cast<std::size_t>(index)] = offset;
    }
    currentIndex_ = index;
}

asio::awaitable<void> ResumingAdmission::Recorded::end(InboundOutcome outcome) {
    // A lost connection keeps the files, so the storage may finish first and the ledger then
    // records what is held. Any other end deletes the files: the ledger is written first, so a
    // crash in between leaves only stale files for the start-up clean-up, never a resumable
    // record whose data is gone.
    const bool keepsFiles = std::holds_alternative<InboundOutcome::ConnectionLost>(outcome);
    std::exception_ptr failure;
    if (keepsFiles) {
        try {
            co_await inner_->end(outcome);
        } catch (...) {
            async::rethrowIfCancellation();
            failure = std::current_exception();
        }
        co_await ledger_.ended(sender_, offer_, outcome, heldTotal());
    } else {
        try {
            co_await ledger_.ended(sender_, offer_, outcome, heldTotal());
        } catch (...) {
            async::rethrowIfCancellation();
            failure = std::current_exception();
        }
        co_await inner_->end(outcome);
    }
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<std::vector<HeldItem>> ResumingAdmission::Recorded::held() {
    std::vector<HeldItem> items = co_await inner_->held();
    std::vector<std::int64_t> perItem(offer_.items.size(), 0);
    for (const auto& item : items) {
        const std::int32_t index = item.itemIndex();
        if (!validIndex(index, perItem.size())) continue;
        if (const auto* partial = std::get_if<HeldPartial>(&item)) {
            perItem[static_cast<std::size_t>(index)] = partial->offset;
        } else {
            perItem[static_cast<std::size_t>(index)] = offer_.items[static_cast<std::size_t>(index)].size;
        }
    }
    heldPerItem_ = std::move(perItem);
    co_return items;
}

asio::awaitable<void> ResumingAdmission::Recorded::pausedBySender(bool paused) {
    // The storage has nothing to do with the sender's hold; only the ledger keeps it.
    co_await ledger_.pausedBySender(sender_, offer_.transferId, paused);
}

asio::awaitable<void> ResumingAdmission::Recorded::store(std::int32_t index) {
    co_await inner_->store(index);
}

asio::awaitable<void> ResumingAdmission::Recorded::storeAll(std::vector<std::int32_t> indexes) {
    co_await inner_->storeAll(std::move(indexes));
}

// --- AlreadyStored ------------------------------------------------------------------------------

asio::awaitable<void> ResumingAdmission::AlreadyStored::append(std::span<const std::uint8_t>) {
    alreadyCompleted();
    co_return;
}

asio::awaitable<void> ResumingAdmission::AlreadyStored::begin(std::int32_t, std::int64_t) {
    alreadyCompleted();
    co_return;
}

asio::awaitable<void> ResumingAdmission::AlreadyStored::end(InboundOutcome) {
    co_return;
}

asio::awaitable<std::vector<HeldItem>> ResumingAdmission::AlreadyStored::held() {
    std::vector<HeldItem> items;
    items.reserve(offer_.items.size());
    for (std::size_t i = 0; i < offer_.items.size(); ++i) items.emplace_back(HeldDone{static_cast<std::int32_t>(i)});
    co_return items;
}

asio::awaitable<void> ResumingAdmission::AlreadyStored::pausedBySender(bool) {
    co_return;
}

asio::awaitable<void> ResumingAdmission::AlreadyStored::store(std::int32_t) {
    alreadyCompleted();
    co_return;
}

// --- the admission ------------------------------------------------------------------------------

namespace {

asio::awaitable<bool> isKnownAndNotBlocked(DeviceDirectory& directory, DeviceId sender) {
    const std::optional<KnownDevice> known = co_await directory.find(std::move(sender));
    co_return known.has_value() && !known->blocked;
}

}  // namespace

ResumingAdmission::MayResume ResumingAdmission::knownAndNotBlocked(DeviceDirectory& directory) {
    return [&directory](DeviceId sender) { return isKnownAndNotBlocked(directory, std::move(sender)); };
}

ResumingAdmission::ResumingAdmission(InboundLedger& ledger, InboundStorage& storage, NewOfferPolicy& newOffers,
                                     MayResume mayResume, TransferLock& idle)
    : ledger_(ledger), storage_(storage), newOffers_(newOffers), mayResume_(std::move(mayResume)), idle_(idle) {}

asio::awaitable<Decision> ResumingAdmission::decide(channel::Peer peer, protocol::message::Hello peerHello,
                                                    Offer offer) {
    const DeviceId sender = peer.deviceId();
    Lookup lookup = co_await ledger_.lookup(sender, offer);

    if (std::holds_alternative<Lookup::New>(lookup)) {
        std::optional<DeclineReason> reason = co_await newOffers_.decline(peer, peerHello, offer);
        if (reason) co_return Decision::Decline{*reason};
        // From here on the storage and the ledger change together: a cancel now would leave an
        // entered record whose conversation never ends it (a user's cancel lost, a resume later of
        // a transfer nobody accepted). The decision finishes, and the conversation ends the
        // transfer it did not use with the outcome of the moment.
        auto admit = admitNew(sender, std::move(offer));
        co_return co_await async::uncancellable(std::move(admit));
    }
    if (const auto* resumed = std::get_if<Lookup::Resume>(&lookup)) {
        // Finished for the same reason: the transfer handed back is ended with the outcome of
        // the moment, so a cancel during the decision is recorded.
        auto admit = resume(sender, std::move(offer), resumed->record.heldBytes);
        co_return co_await async::uncancellable(std::move(admit));
    }
    if (std::holds_alternative<Lookup::AlreadyCompleted>(lookup)) {
        co_return Decision::Accept{std::make_shared<AlreadyStored>(std::move(offer))};
    }
    if (std::holds_alternative<Lookup::Cancelled>(lookup)) co_return Decision::Decline{DeclineReason::Cancelled};
    if (const auto* failed = std::get_if<Lookup::Failed>(&lookup)) co_return Decision::Failed{failed->code};

    // Mismatch. The transfer being decided is claimed by this decision, so its own data is
    // discarded directly, after the ledger no longer calls it resumable.
    const auto& mismatch = std::get<Lookup::Mismatch>(lookup);
    const bool changed = co_await ledger_.mismatched(mismatch.record);
    if (changed) co_await storage_.discard(sender, offer.transferId);
    co_return Decision::Failed{ErrorCode::InvalidMessage};
}

asio::awaitable<Decision> ResumingAdmission::resume(DeviceId sender, Offer offer, std::int64_t heldBytes) {
    const bool allowed = co_await mayResume_(sender);
    // The record and its data stay: the transfer may go on once the sender is allowed again.
    if (!allowed) co_return Decision::Decline{DeclineReason::NotAllowed};
    std::shared_ptr<InboundTransfer> inner = co_await storage_.open(sender, offer, true);
    co_return Decision::Accept{
        std::make_shared<Recorded>(ledger_, std::move(sender), std::move(offer), std::move(inner), heldBytes)};
}

asio::awaitable<Decision> ResumingAdmission::admitNew(DeviceId sender, Offer offer) {
    std::shared_ptr<InboundTransfer> inner = co_await storage_.open(sender, offer, false);
    std::vector<InboundRecord> evicted = co_await ledger_.accepted(sender, offer);
    const bool allowed = co_await mayResume_(sender);
    if (allowed) co_await adoptPartials(sender, offer);
    for (const auto& record : evicted) co_await discardWhenIdle(record.sender, record.transferId());
    co_return Decision::Accept{
        std::make_shared<Recorded>(ledger_, std::move(sender), std::move(offer), std::move(inner), 0)};
}

asio::awaitable<void> ResumingAdmission::discardWhenIdle(DeviceId sender, TransferId transferId) {
    TransferLock::Work work = [this, sender, transferId] { return storage_.discard(sender, transferId); };
    // A live session of the evicted transfer still writes its files; its own end deals with them.
    (void)co_await idle_.ifIdle(sender, transferId, std::move(work));
}

asio::awaitable<void> ResumingAdmission::adoptPartials(DeviceId sender, Offer offer) {
    std::vector<InboundRecord> others = co_await ledger_.inProgressFrom(sender);
    std::erase_if(others, [&](const InboundRecord& r) { return r.transferId() == offer.transferId; });
    if (others.empty()) co_return;

    std::map<TransferId, std::map<std::int32_t, std::int64_t>> partials;
    // The offers of the records holding partials, each rebuilt once for every item to look through.
    std::vector<Offer> offered;
    offered.reserve(others.size());
    for (const auto& record : others) {
        std::map<std::int32_t, std::int64_t> held = co_await storage_.partials(sender, record.transferId());
        offered.push_back(held.empty() ? Offer{record.transferId(), {}} : *record.offer);
        partials[record.transferId()] = std::move(held);
    }

    std::set<std::pair<TransferId, std::int32_t>> taken;
    for (std::size_t to = 0; to < offer.items.size(); ++to) {
        const OfferItem& item = offer.items[to];
        std::vector<Adoptable> candidates;
        for (std::size_t r = 0; r < others.size(); ++r) {
            const InboundRecord& record = others[r];
            const auto& held = partials[record.transferId()];
            for (std::size_t from = 0; from < offered[r].items.size(); ++from) {
                const auto fromIndex = static_cast<std::int32_t>(from);
                const auto found = held.find(fromIndex);
                if (found == held.end()) continue;
                if (taken.contains({record.transferId(), fromIndex})) continue;
                if (found->second > item.size || !sameFile(offered[r].items[from], item)) continue;
                candidates.push_back(Adoptable{{record.transferId(), fromIndex}, found->second, record.lastActivity});
            }
        }
        std::stable_sort(candidates.begin(), candidates.end(), [](const Adoptable& a, const Adoptable& b) {
            if (a.bytes != b.bytes) return a.bytes > b.bytes;
            return a.lastActivity > b.lastActivity;
        });
        for (const auto& candidate : candidates) {
            const std::optional<std::int64_t> moved =
                co_await adopt(sender, candidate, offer.transferId, static_cast<std::int32_t>(to), item.size);
            if (!moved) continue;
            co_await ledger_.gaveAway(sender, candidate.source.first, *moved);
            taken.insert(candidate.source);
            break;
        }
    }
}

asio::awaitable<std::optional<std::int64_t>> ResumingAdmission::adopt(DeviceId sender, Adoptable candidate,
                                                                      TransferId to, std::int32_t toIndex,
                                                                      std::int64_t toSize) {
    auto moved = std::make_shared<std::optional<std::int64_t>>();
    const TransferId from = candidate.source.first;
    TransferLock::Work work = [this, sender, candidate, to, toIndex, toSize, moved] {
        return moveIfStillPartial(sender, candidate, to, toIndex, toSize, moved);
    };
    const bool ran = co_await idle_.ifIdle(sender, from, std::move(work));
    if (!ran) co_return std::nullopt;
    co_return *moved;
}

asio::awaitable<void> ResumingAdmission::moveIfStillPartial(DeviceId sender, Adoptable candidate, TransferId to,
                                                            std::int32_t toIndex, std::int64_t toSize,
                                                            std::shared_ptr<std::optional<std::int64_t>> moved) {
    // Between the first look and this lock a session of the earlier transfer may have run: its
    // item may now be placed, being placed or done, which the storage no longer reports as a
    // partial, or it may have grown. Only what is a partial that fits now is moved.
    const auto now = co_await storage_.partials(sender, candidate.source.first);
    const auto found = now.find(candidate.source.second);
    if (found == now.end() || found->second > toSize) co_return;
    co_await storage_.movePartial(sender, candidate.source.first, candidate.source.second, to, toIndex);
    *moved = found->second;
}

asio::awaitable<void> ResumingAdmission::withdrawn(channel::Peer peer, Offer offer, InboundOutcome outcome) {
    const DeviceId sender = peer.deviceId();
    const Lookup lookup = co_await ledger_.lookup(sender, offer);
    if (!std::holds_alternative<Lookup::Resume>(lookup)) co_return;
    const TransferId transferId = offer.transferId;
    TransferLock::Work work = [this, sender, offer, outcome] { return endAndDiscard(sender, offer, outcome); };
    // Another connection of the transfer may have become live meanwhile; it owns the data now.
    (void)co_await idle_.ifIdle(sender, transferId, std::move(work));
}

asio::awaitable<void> ResumingAdmission::endAndDiscard(DeviceId sender, Offer offer, InboundOutcome outcome) {
    const TransferId transferId = offer.transferId;
    co_await ledger_.ended(sender, std::move(offer), std::move(outcome), 0);
    co_await storage_.discard(sender, transferId);
}

}  // namespace twn::core::admission
