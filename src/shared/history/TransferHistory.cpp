/*
 * Holds the transfer history as an observable list that is saved through a cached JSON document.
 * Each public operation builds a transform of the current entries and passes it to change. There,
 * HistoryRows lays out the new document from per-entry row bytes, and a returned step installs the
 * entries and keeps those rows. Stored rows carry ids as hex text and are converted to and from
 * entries on load and save.
 */
#include "shared/history/TransferHistory.hpp"

#include "core/protocol/text/FileNames.hpp"
#include "shared/storage/JsonFields.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace twn::shared::history {

using core::protocol::DeviceId;
using core::protocol::message::ItemKind;
using core::protocol::message::TransferId;

namespace {

// Gives none when either id fails to parse, so toEntries skips the row; items are copied field by
// field.
std::optional<HistoryEntry> toEntry(const TransferHistory::Stored& row) {
    auto device = DeviceId::parse(row.device);
    auto transferId = TransferId::parse(row.transferId);
    if (!device || !transferId) return std::nullopt;
    std::vector<HistoryItem> items;
    items.reserve(row.items.size());
    for (const auto& item : row.items) items.push_back(HistoryItem{item.isText, item.name, item.size});
    // fromName needs an exact match, so a name that differs only in case also falls back to
    // Failed.
    const HistoryOutcome outcome = HistoryOutcome::fromName(row.outcome).value_or(HistoryOutcome::Failed);
    return HistoryEntry{row.sent ? Direction::Sent : Direction::Received,
                        std::move(*device),
                        std::move(*transferId),
                        row.deviceName,
                        std::move(items),
                        outcome,
                        row.at};
}

// Inverse of toEntry: ids become hex text and the outcome becomes its constant name.
TransferHistory::Stored toRow(const HistoryEntry& entry) {
    TransferHistory::Stored row;
    row.sent = entry.direction == Direction::Sent;
    row.device = entry.device.hex();
    row.transferId = entry.transferId.hex();
    row.deviceName = entry.deviceName;
    for (const auto& item : entry.items) row.items.push_back({item.isText, item.name, item.size});
    row.outcome = std::string(entry.outcome.name());
    row.at = entry.at;
    return row;
}

// Stops once MAX_ENTRIES entries are kept; rows dropped for bad ids do not count toward that
// limit.
TransferHistory::Entries toEntries(std::vector<TransferHistory::Stored> rows) {
    TransferHistory::Entries entries;
    for (const auto& row : rows) {
        if (entries.size() == TransferHistory::MAX_ENTRIES) break;
        if (auto entry = toEntry(row)) entries.push_back(std::move(*entry));
    }
    return entries;
}

std::vector<TransferHistory::Stored> toRows(const TransferHistory::Entries& entries) {
    std::vector<TransferHistory::Stored> rows;
    rows.reserve(entries.size());
    for (const auto& entry : entries) rows.push_back(toRow(entry));
    return rows;
}

// Keeps the first MAX_ENTRIES entries and drops the rest; a shorter list is left untouched.
void cut(TransferHistory::Entries& entries) {
    if (entries.size() > TransferHistory::MAX_ENTRIES) {
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(TransferHistory::MAX_ENTRIES), entries.end());
    }
}

}  // namespace

storage::JsonSerializer<std::vector<TransferHistory::Stored>> TransferHistory::serializer() {
    return storage::listSerializer(rowSerializer());
}

storage::JsonSerializer<TransferHistory::Stored> TransferHistory::rowSerializer() {
    auto item = storage::objectSerializer<StoredItem>({
        storage::defaultedField("isText", &StoredItem::isText),
        storage::field("name", &StoredItem::name),
        storage::field("size", &StoredItem::size),
    });
    return storage::objectSerializer<Stored>({
        storage::field("sent", &Stored::sent),
        storage::field("device", &Stored::device),
        storage::field("transferId", &Stored::transferId),
        storage::field("deviceName", &Stored::deviceName),
        storage::listField("items", &Stored::items, std::move(item)),
        storage::field("outcome", &Stored::outcome),
        storage::field("at", &Stored::at),
    });
}

// entries_ is declared before document_, so it already exists when document_ is given it.
TransferHistory::TransferHistory(storage::DocumentStore& documents, std::function<std::int64_t()> nowMillis,
                                 storage::DocumentWrites& writes)
    : nowMillis_(std::move(nowMillis)),
      document_(documents, std::string(DOCUMENT_NAME), {serializer(), toEntries, toRows}, writes, entries_),
      rows_([row = rowSerializer()](const HistoryEntry& entry) {
          // Each row is encoded on its own with the row serializer, so its bytes can be reused
          // piece by piece.
          HistoryRows::Bytes bytes = storage::encodeDocument(row, toRow(entry));
          bytes.shrink_to_fit();
          return bytes;
      }) {}

asio::awaitable<void> TransferHistory::load() {
    co_await document_.load();
}

asio::awaitable<void> TransferHistory::change(std::function<Entries(const Entries&)> transform) {
    using Change = storage::CachedDocument<Entries, std::vector<Stored>>::Change;
    // plan is given the current entries. It returns nothing when the transform changes nothing, or
    // else the new document's pieces plus a step that installs the entries.
    std::function<std::optional<Change>(const Entries&)> plan = [this, &transform](const Entries& current) {
        auto next = std::make_shared<Entries>(transform(current));
        // An unchanged list stops here, before any row is encoded, so, for example, removing an
        // absent key writes nothing.
        if (*next == current) return std::optional<Change>();
        // next and written are shared so that the install step can move from them after this
        // lambda returns.
        auto written = std::make_shared<HistoryRows::Written>();
        storage::DocumentPieces pieces = rows_.document(*next, *written);
        return std::optional<Change>(Change{std::move(pieces), [this, next, written](Entries& entries) {
                                                entries = std::move(*next);
                                                // The kept rows are those of exactly the entries
                                                // installed, so the next change reuses bytes that
                                                // match the published list.
                                                rows_.keep(std::move(*written));
                                            }});
    };
    co_await document_.change(std::move(plan));
}

asio::awaitable<void> TransferHistory::record(Direction direction, DeviceId device, std::string deviceName,
                                              core::protocol::message::Offer offer, HistoryOutcome outcome,
                                              std::int64_t at) {
    std::vector<HistoryItem> items;
    for (const auto& item : offer.items) {
        if (item.kind == ItemKind::Notification) continue;
        std::optional<std::string> name;
        // Names are stored through FileNames::displayName rather than as sent; an item without a
        // name keeps none.
        if (item.name) name = core::protocol::text::FileNames::displayName(*item.name);
        items.push_back(HistoryItem{item.kind == ItemKind::Text, std::move(name), item.size});
    }
    if (items.empty()) co_return;
    HistoryEntry entry{direction, std::move(device), offer.transferId, std::move(deviceName), std::move(items), outcome,
                       at};
    // The new entry goes first, followed by the current entries minus any with its key, so a
    // transfer recorded again moves to the top. The list is then cut to MAX_ENTRIES.
    std::function<Entries(const Entries&)> transform = [entry = std::move(entry)](const Entries& current) {
        Entries next{entry};
        for (const auto& existing : current) {
            if (!existing.sameKey(entry)) next.push_back(existing);
        }
        cut(next);
        return next;
    };
    co_await change(std::move(transform));
}

asio::awaitable<void> TransferHistory::adopt(Entries adopted) {
    if (adopted.empty()) co_return;
    // Example: current A at 5 and B at 3, adopted B' (B's key) at 4 and C at 5. B is dropped, and
    // the list A, B', C sorts to A, C, B', with A ahead of C at the tie.
    std::function<Entries(const Entries&)> transform = [adopted = std::move(adopted)](const Entries& current) {
        Entries next;
        for (const auto& existing : current) {
            const bool replaced =
                std::any_of(adopted.begin(), adopted.end(), [&](const HistoryEntry& a) { return a.sameKey(existing); });
            if (!replaced) next.push_back(existing);
        }
        next.insert(next.end(), adopted.begin(), adopted.end());
        std::stable_sort(next.begin(), next.end(),
                         [](const HistoryEntry& a, const HistoryEntry& b) { return a.at > b.at; });
        cut(next);
        return next;
    };
    co_await change(std::move(transform));
}

// Matches on key only, through sameKey. Nothing is cut, since removing cannot grow the list.
asio::awaitable<void> TransferHistory::remove(HistoryEntry entry) {
    std::function<Entries(const Entries&)> transform = [entry = std::move(entry)](const Entries& current) {
        Entries next;
        for (const auto& existing : current) {
            if (!existing.sameKey(entry)) next.push_back(existing);
        }
        return next;
    };
    co_await change(std::move(transform));
}

asio::awaitable<void> TransferHistory::clear() {
    // Clearing an already empty list compares equal in change and writes nothing.
    std::function<Entries(const Entries&)> transform = [](const Entries&) { return Entries{}; };
    co_await change(std::move(transform));
}

asio::awaitable<void> TransferHistory::dropUnfinished(Direction direction, DeviceId device, TransferId transferId) {
    std::function<Entries(const Entries&)> transform = [=](const Entries& current) {
        Entries next;
        for (const auto& existing : current) {
            const bool matches =
                existing.direction == direction && existing.device == device && existing.transferId == transferId;
            // Only a matching entry whose outcome is Interrupted or Paused goes; a finished entry
            // of the same key stays.
            if (!(matches && HistoryOutcome::isUnfinished(existing.outcome))) next.push_back(existing);
        }
        return next;
    };
    co_await change(std::move(transform));
}

asio::awaitable<void> TransferHistory::pauseEnded(Direction direction, DeviceId device, TransferId transferId) {
    std::function<Entries(const Entries&)> transform = [=](const Entries& current) {
        // Edits a copy because the current entries are const. If no matching entry was Paused, the
        // copy equals current and change writes nothing.
        Entries next = current;
        for (auto& existing : next) {
            const bool matches =
                existing.direction == direction && existing.device == device && existing.transferId == transferId;
            if (matches && existing.outcome == HistoryOutcome::Paused) existing.outcome = HistoryOutcome::Interrupted;
        }
        return next;
    };
    co_await change(std::move(transform));
}

}  // namespace twn::shared::history
