#include "shared/transfer/DocumentInboundRecordStore.hpp"

#include "shared/storage/SaveThenApply.hpp"
#include "shared/transfer/StoredOffer.hpp"

#include <functional>
#include <utility>

namespace twn::shared::transfer {

using core::admission::InboundRecord;
using core::protocol::DeviceId;
using core::protocol::message::ErrorCode;
using core::protocol::message::TransferId;
using storage::Json;
using storage::JsonReader;
using storage::JsonWriter;

namespace {

std::optional<InboundRecord::State> toState(const std::string& state, const std::optional<std::string>& errorCode) {
    if (state == "inProgress") return InboundRecord::InProgress{};
    if (state == "completed") return InboundRecord::Completed{};
    if (state == "cancelled") return InboundRecord::Cancelled{};
    if (state == "failed") {
        ErrorCode code = ErrorCode::Internal;
        for (const ErrorCode candidate : ErrorCode::entries()) {
            if (errorCode && candidate.name() == *errorCode) code = candidate;
        }
        return InboundRecord::Failed{code};
    }
    return std::nullopt;
}

}  // namespace

std::size_t DocumentInboundRecordStore::KeyHash::operator()(const Key& key) const noexcept {
    return std::hash<DeviceId>{}(key.sender) * 31 + std::hash<TransferId>{}(key.transferId);
}

storage::JsonSerializer<std::vector<DocumentInboundRecordStore::Stored>> DocumentInboundRecordStore::serializer() {
    storage::JsonSerializer<Stored> row{
        [](const Stored& stored) {
            return JsonWriter()
                .string("sender", stored.sender)
                .string("offer", stored.offer)
                .string("state", stored.state)
                .optionalString("errorCode", stored.errorCode)
                .integer("lastActivity", stored.lastActivity)
                .integer("heldBytes", stored.heldBytes, 0)
                .boolean("pausedHere", stored.pausedHere, false)
                .boolean("pausedBySender", stored.pausedBySender, false)
                .optionalInteger("pausedSince", stored.pausedSince)
                .take();
        },
        [](const Json& value) {
            const JsonReader row(value);
            Stored stored;
            stored.sender = row.string("sender");
            stored.offer = row.string("offer");
            stored.state = row.string("state");
            stored.errorCode = row.optionalString("errorCode");
            stored.lastActivity = row.integer("lastActivity");
            stored.heldBytes = row.integer("heldBytes", 0);
            stored.pausedHere = row.boolean("pausedHere", false);
            stored.pausedBySender = row.boolean("pausedBySender", false);
            stored.pausedSince = row.optionalInteger("pausedSince");
            return stored;
        },
    };
    return storage::listSerializer(std::move(row));
}

std::optional<InboundRecord> DocumentInboundRecordStore::toRecord(const Stored& row) {
    auto sender = DeviceId::parse(row.sender);
    if (!sender) return std::nullopt;
    auto offer = parseStoredOffer(row.offer);
    if (!offer) return std::nullopt;
    auto state = toState(row.state, row.errorCode);
    if (!state) return std::nullopt;
    return InboundRecord{std::move(*sender), std::move(*offer), std::move(*state),  row.lastActivity,
                         row.heldBytes,      row.pausedHere,    row.pausedBySender, row.pausedSince};
}

DocumentInboundRecordStore::Stored DocumentInboundRecordStore::toRow(const InboundRecord& record) {
    struct Words {
        Stored& row;
        void operator()(const InboundRecord::InProgress&) const { row.state = "inProgress"; }
        void operator()(const InboundRecord::Completed&) const { row.state = "completed"; }
        void operator()(const InboundRecord::Cancelled&) const { row.state = "cancelled"; }
        void operator()(const InboundRecord::Failed& failed) const {
            row.state = "failed";
            row.errorCode = std::string(failed.code.name());
        }
    };
    Stored row;
    row.sender = record.sender.hex();
    row.offer = storedOfferText(record.offer);
    std::visit(Words{row}, record.state);
    row.lastActivity = record.lastActivity;
    row.heldBytes = record.heldBytes;
    row.pausedHere = record.pausedHere;
    row.pausedBySender = record.pausedBySender;
    row.pausedSince = record.pausedSince;
    return row;
}

DocumentInboundRecordStore::DocumentInboundRecordStore(storage::DocumentStore& documents,
                                                       storage::DocumentWrites& writes)
    : document_(documents, std::string(DOCUMENT_NAME), serializer(), {}, writes) {}

asio::awaitable<void> DocumentInboundRecordStore::loaded() {
    if (cache_) co_return;
    const std::vector<Stored> rows = co_await document_.load();
    Cache cache;
    for (const auto& row : rows) {
        if (auto record = toRecord(row)) {
            Key key{record->sender, record->transferId()};
            cache.put(std::move(key), std::move(*record));
        }
    }
    cache_ = std::move(cache);
}

asio::awaitable<void> DocumentInboundRecordStore::commit(Cache next) {
    std::vector<Stored> rows;
    rows.reserve(next.size());
    for (const auto& [key, record] : next.entries()) rows.push_back(toRow(record));
    auto save = document_.save(rows);
    std::function<void()> apply = [this, &next] { cache_ = std::move(next); };
    co_await storage::saveThenApply(std::move(save), std::move(apply));
}

asio::awaitable<std::vector<InboundRecord>> DocumentInboundRecordStore::all() {
    auto guard = co_await mutex_.scopedLock();
    co_await loaded();
    co_return cache_->values();
}

asio::awaitable<std::optional<InboundRecord>> DocumentInboundRecordStore::find(DeviceId sender, TransferId transferId) {
    auto guard = co_await mutex_.scopedLock();
    co_await loaded();
    const Key key{std::move(sender), std::move(transferId)};
    const InboundRecord* record = cache_->find(key);
    if (record == nullptr) co_return std::nullopt;
    co_return *record;
}

asio::awaitable<void> DocumentInboundRecordStore::remove(DeviceId sender, TransferId transferId) {
    auto guard = co_await mutex_.scopedLock();
    co_await loaded();
    const Key key{std::move(sender), std::move(transferId)};
    Cache next = *cache_;
    if (!next.erase(key)) co_return;
    co_await commit(std::move(next));
}

asio::awaitable<void> DocumentInboundRecordStore::save(InboundRecord record) {
    auto guard = co_await mutex_.scopedLock();
    co_await loaded();
    Key key{record.sender, record.transferId()};
    Cache next = *cache_;
    next.put(std::move(key), std::move(record));
    co_await commit(std::move(next));
}

}  // namespace twn::shared::transfer
