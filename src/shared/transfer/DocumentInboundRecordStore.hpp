#pragma once
// The inbound ledger's records in "inbound-transfers.json", so that a transfer interrupted by a
// lost connection, a pause or the end of the process can be resumed after a restart. The document
// is read once, at the first operation; each stored offer is read back by the same strict parser
// as an offer from the network.

#include "core/admission/InboundRecordStore.hpp"
#include "shared/storage/DocumentStore.hpp"
#include "shared/storage/DocumentWrites.hpp"
#include "shared/storage/KeyedDocument.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace twn::shared::transfer {

class DocumentInboundRecordStore final : public core::admission::InboundRecordStore {
public:
    static constexpr std::string_view DOCUMENT_NAME = "inbound-transfers.json";

    /// One row of the document, as written.
    struct Stored {
        std::string sender;
        /// The Offer control message's JSON text, exactly as the wire codec writes it.
        std::string offer;
        std::string state;
        /// For "failed" only: the error code's constant name ("Storage"), not its wire word.
        std::optional<std::string> errorCode;
        std::int64_t lastActivity = 0;
        std::int64_t heldBytes = 0;
        bool pausedHere = false;
        bool pausedBySender = false;
        std::optional<std::int64_t> pausedSince;
        friend bool operator==(const Stored&, const Stored&) = default;
    };
    [[nodiscard]] static storage::JsonSerializer<std::vector<Stored>> serializer();

    /// Does no file work.
    DocumentInboundRecordStore(storage::DocumentStore& documents, storage::DocumentWrites& writes);

    asio::awaitable<std::vector<core::admission::InboundRecord>> all() override;
    asio::awaitable<std::optional<core::admission::InboundRecord>> find(
        core::protocol::DeviceId sender, core::protocol::message::TransferId transferId) override;
    asio::awaitable<void> remove(core::protocol::DeviceId sender,
                                 core::protocol::message::TransferId transferId) override;
    asio::awaitable<void> save(core::admission::InboundRecord record) override;

    /// The record of one row, or none when the row's sender, offer or state is not valid.
    [[nodiscard]] static std::optional<core::admission::InboundRecord> toRecord(const Stored& row);
    [[nodiscard]] static Stored toRow(const core::admission::InboundRecord& record);

private:
    struct Key {
        core::protocol::DeviceId sender;
        core::protocol::message::TransferId transferId;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };
    using Document = storage::KeyedDocument<Key, core::admission::InboundRecord, Stored, KeyHash>;

    [[nodiscard]] static Document::Rows rows();

    Document document_;
};

}  // namespace twn::shared::transfer
