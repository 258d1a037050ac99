/*
 * Keeps paused outgoing sends in memory as holds keyed by transfer id and mirrors them into a JSON
 * document. load reads the rows, skips those whose receiver or offer does not parse, splits the
 * rest into waiting and expired by age, and marks the waiting ids as restored. note adds, replaces
 * or drops one hold, and takeOver hands out a restored hold that matches a new send. Every change
 * goes through commit, which serialises the whole new map, and each public call except now holds
 * the mutex for its whole run.
 */
#include "shared/transfer/HeldSends.hpp"

#include "core/protocol/RetrySchedule.hpp"
#include "shared/storage/SaveThenApply.hpp"
#include "shared/transfer/StoredOffer.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace twn::shared::transfer {

using core::protocol::DeviceId;
using core::protocol::message::ItemKind;
using core::protocol::message::Offer;
using core::protocol::message::OfferItem;
using core::protocol::message::TransferId;
using storage::Json;
using storage::JsonReader;
using storage::JsonWriter;

// Converted to milliseconds once, so that it can be compared with the stored millisecond times.
const std::int64_t HeldSends::PAUSE_LIMIT_MILLIS =
    std::chrono::duration_cast<std::chrono::milliseconds>(core::protocol::RetrySchedule::Timing::Standard.pauseLimit)
        .count();

namespace {

// takeOver calls this only after checking that every new item is a file with a modification time.
bool sameFile(const OfferItem& a, const OfferItem& b) {
    // The media type may be guessed differently by another process; it does not make another file.
    return a.kind == b.kind && a.name == b.name && a.size == b.size && a.modifiedAt == b.modifiedAt;
}

}  // namespace

// Each row is a flat object: the receiver as hex, the offer as its stored wire text, and the start
// time as an integer.
storage::JsonSerializer<std::vector<HeldSends::Stored>> HeldSends::serializer() {
    storage::JsonSerializer<Stored> row{
        [](const Stored& stored) {
            return JsonWriter()
                .string("receiver", stored.receiver)
                .string("deviceName", stored.deviceName)
                .string("offer", stored.offer)
                .integer("since", stored.since)
                .take();
        },
        [](const Json& value) {
            const JsonReader row(value);
            return Stored{row.string("receiver"), row.string("deviceName"), row.string("offer"), row.integer("since")};
        },
    };
    return storage::listSerializer(std::move(row));
}

HeldSends::HeldSends(storage::DocumentStore& documents, std::function<std::int64_t()> nowMillis,
                     storage::DocumentWrites& writes)
    : nowMillis_(std::move(nowMillis)), document_(documents, std::string(DOCUMENT_NAME), serializer(), {}, writes) {}

bool HeldSends::isExpired(const Held& held) const {
    // Stored times are anyone's numbers: the difference must not overflow.
    std::int64_t elapsed = 0;
    // Overflow means the true difference lies outside the int64 range: a negative since puts the
    // hold in the far past, so it counts as expired, while a positive one puts it in the far
    // future, so it does not. Example: since = INT64_MIN with now = 1000 overflows and gives
    // expired.
    if (__builtin_sub_overflow(nowMillis_(), held.since, &elapsed)) return held.since < 0;
    // A hold exactly at the limit counts as expired; a since later than now gives a negative
    // elapsed time and does not.
    return elapsed >= PAUSE_LIMIT_MILLIS;
}

asio::awaitable<void> HeldSends::commit(Holds next, std::optional<TransferId> claimed) {
    std::vector<Stored> rows;
    rows.reserve(next.size());
    for (const auto& [id, held] : next.entries()) {
        rows.push_back(Stored{held.receiver.hex(), held.deviceName, storedOfferText(held.offer), held.since});
    }
    // The lambda captures next and claimed by reference, which stay valid because this frame lives
    // until saveThenApply returns.
    std::function<void()> apply = [this, &next, &claimed] {
        holds_ = std::move(next);
        if (claimed) restored_.erase(*claimed);
    };
    auto save = document_.save(rows);
    co_await storage::saveThenApply(std::move(save), std::move(apply));
}

asio::awaitable<HeldSends::Loaded> HeldSends::load() {
    // The lock covers both the read and any commit, so note and takeOver cannot run against
    // half-set holds_ or restored_.
    auto guard = co_await mutex_.scopedLock();
    const std::vector<Stored> rows = co_await document_.load();
    Loaded loaded;
    for (const auto& row : rows) {
        auto receiver = DeviceId::parse(row.receiver);
        // Unparsable rows leave the document only when some hold has expired, because only then
        // does commit rewrite the document from the remaining holds.
        if (!receiver) continue;
        auto offer = parseStoredOffer(row.offer);
        if (!offer) continue;
        Held held{std::move(*receiver), row.deviceName, std::move(*offer), row.since};
        if (isExpired(held)) {
            loaded.expired.push_back(std::move(held));
        } else {
            loaded.waiting.push_back(std::move(held));
        }
    }
    Holds waiting;
    for (const auto& held : loaded.waiting) waiting.put(held.offer.transferId, held);
    // With nothing expired, the holds are set without a write.
    if (loaded.expired.empty()) {
        holds_ = std::move(waiting);
    } else {
        co_await commit(std::move(waiting), std::nullopt);
    }
    // Rebuilt after holds_ is final, so restored_ names exactly this load's waiting holds, and a
    // repeated load brings back holds claimed earlier.
    restored_.clear();
    for (const auto& [id, held] : holds_.entries()) restored_.put(id, true);
    co_return loaded;
}

// Returns without a write when nothing would change: an equal hold is already recorded, or there
// is no hold to drop.
asio::awaitable<void> HeldSends::note(TransferId transferId, std::optional<Held> held) {
    auto guard = co_await mutex_.scopedLock();
    if (held) {
        const Held* current = holds_.find(transferId);
        if (current != nullptr && *current == *held) co_return;
    } else if (!holds_.contains(transferId)) {
        co_return;
    }
    // Works on a copy, so that holds_ changes only through commit.
    Holds next = holds_;
    if (held) {
        next.put(std::move(transferId), std::move(*held));
    } else {
        next.erase(transferId);
    }
    co_await commit(std::move(next), std::nullopt);
}

asio::awaitable<std::optional<HeldSends::Held>> HeldSends::takeOver(DeviceId receiver, Offer offer) {
    auto guard = co_await mutex_.scopedLock();
    // Undated items and items that are not files rule out a takeover; an offer with no items
    // passes this check.
    const bool continuable = std::all_of(offer.items.begin(), offer.items.end(), [](const OfferItem& item) {
        return item.kind == ItemKind::File && item.modifiedAt.has_value();
    });
    if (!continuable) co_return std::nullopt;
    // Candidates are tried in restored order, so the first match in document order wins; an id
    // that note has since dropped is absent from holds_ and is skipped.
    for (const auto& [id, unused] : restored_.entries()) {
        const Held* candidate = holds_.find(id);
        if (candidate == nullptr) continue;
        // Expiry is checked again with the current clock, because time has passed since load.
        if (candidate->receiver != receiver || isExpired(*candidate)) continue;
        const auto& items = candidate->offer.items;
        // Files must match one for one in the same order; the same two files offered in reverse
        // order do not match.
        if (items.size() != offer.items.size() ||
            !std::equal(items.begin(), items.end(), offer.items.begin(), sameFile)) {
            continue;
        }
        // Copied first, because commit moves the new map into holds_, which would leave candidate
        // pointing into the replaced map.
        Held match = *candidate;
        const TransferId claimed = id;
        Holds next = holds_;
        next.erase(claimed);
        // Removes the hold from both the document and restored_, so the same hold cannot be
        // claimed twice.
        co_await commit(std::move(next), claimed);
        co_return match;
    }
    co_return std::nullopt;
}

}  // namespace twn::shared::transfer
