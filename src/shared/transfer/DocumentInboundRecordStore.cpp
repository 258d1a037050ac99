/*
 * Maps inbound transfer records to and from flat rows of a keyed JSON document and forwards the
 * four store operations to it. rows() hands the document the row serializer, the two conversions
 * and the key function, and the document stores records under a key of sender and transfer id. A
 * record's state variant is kept as a word plus, for failures only, an error code name that is
 * matched back on read.
 */
#include "shared/transfer/DocumentInboundRecordStore.hpp"

#include "shared/storage/JsonFields.hpp"
#include "shared/transfer/StoredOffer.hpp"

#include <utility>

namespace twn::shared::transfer {

using core::admission::InboundRecord;
using core::protocol::DeviceId;
using core::protocol::message::ErrorCode;
using core::protocol::message::TransferId;

namespace {

// An unknown state word gives none. For "failed", the stored name is compared with the name of
// every ErrorCode entry; a missing or unmatched name, such as "Bogus", falls back to Internal.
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

// Combines the two hashes as h(sender) * 31 + h(transferId) in std::size_t arithmetic, where
// overflow wraps.
std::size_t DocumentInboundRecordStore::KeyHash::operator()(const Key& key) const noexcept {
    return std::hash<DeviceId>{}(key.sender) * 31 + std::hash<TransferId>{}(key.transferId);
}

// Built from the same row serializer that rows() gives the document, so the list form and the
// keyed document agree on keys and defaults.
storage::JsonSerializer<std::vector<DocumentInboundRecordStore::Stored>> DocumentInboundRecordStore::serializer() {
    return storage::listSerializer(rows().row);
}

// Checks the sender, then the offer, then the state, and returns none at the first that fails; the
// numbers and flags are copied without checks.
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

// The inverse of toRecord: the visitor writes the state word, and only Failed also sets errorCode,
// using the code's constant name that toState matches back.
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
    row.offer = storedOfferText(*record.offer);
    std::visit(Words{row}, record.state);
    row.lastActivity = record.lastActivity;
    row.heldBytes = record.heldBytes;
    row.pausedHere = record.pausedHere;
    row.pausedBySender = record.pausedBySender;
    row.pausedSince = record.pausedSince;
    return row;
}

// The callbacks are given in order: row serializer, row to record, record to row, and record to
// key.
DocumentInboundRecordStore::Document::Rows DocumentInboundRecordStore::rows() {
    return {
        storage::objectSerializer<Stored>({
            storage::field("sender", &Stored::sender),
            storage::field("offer", &Stored::offer),
            storage::field("state", &Stored::state),
            storage::field("errorCode", &Stored::errorCode),
            storage::field("lastActivity", &Stored::lastActivity),
            storage::defaultedField("heldBytes", &Stored::heldBytes),
            storage::defaultedField("pausedHere", &Stored::pausedHere),
            storage::defaultedField("pausedBySender", &Stored::pausedBySender),
            storage::field("pausedSince", &Stored::pausedSince),
        }),
        toRecord,
        toRow,
        [](const InboundRecord& record) {
            // Pairing the sender with the transfer id lets two senders use the same transfer id
            // without sharing a row.
            return Key{record.sender, record.transferId()};
        },
    };
}

DocumentInboundRecordStore::DocumentInboundRecordStore(storage::DocumentStore& documents,
                                                       storage::DocumentWrites& writes)
    : document_(documents, std::string(DOCUMENT_NAME), rows(), writes) {}

asio::awaitable<std::vector<InboundRecord>> DocumentInboundRecordStore::all() {
    co_return co_await document_.values();
}

// Builds the same key that rows() derives from a record, so a lookup finds what save stored.
asio::awaitable<std::optional<InboundRecord>> DocumentInboundRecordStore::find(DeviceId sender, TransferId transferId) {
    Key key{std::move(sender), std::move(transferId)};
    co_return co_await document_.find(std::move(key));
}

asio::awaitable<void> DocumentInboundRecordStore::remove(DeviceId sender, TransferId transferId) {
    Key key{std::move(sender), std::move(transferId)};
    co_await document_.erase(std::move(key));
}

// put derives the key from the record itself through the key function given in rows().
asio::awaitable<void> DocumentInboundRecordStore::save(InboundRecord record) {
    co_await document_.put(std::move(record));
}

}  // namespace twn::shared::transfer
