#pragma once
// Where the inbound ledger keeps its records. The ledger relies on three things: `find` and `all`
// reflect every completed `save` and `remove` at once, a stored record comes back equal to what was
// saved, and `all` gives the records in the same order from call to call.

#include "core/admission/InboundRecord.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/TransferId.hpp"

#include <asio/awaitable.hpp>

#include <optional>
#include <vector>

namespace twn::core::admission {

class InboundRecordStore {
public:
    InboundRecordStore() = default;
    InboundRecordStore(const InboundRecordStore&) = delete;
    InboundRecordStore& operator=(const InboundRecordStore&) = delete;
    virtual ~InboundRecordStore() = default;

    /// Every stored record.
    [[nodiscard]] virtual asio::awaitable<std::vector<InboundRecord>> all() = 0;
    /// The record of (sender, transferId), or none.
    [[nodiscard]] virtual asio::awaitable<std::optional<InboundRecord>> find(
        protocol::DeviceId sender, protocol::message::TransferId transferId) = 0;
    /// Forgets the record of that key, if any.
    [[nodiscard]] virtual asio::awaitable<void> remove(protocol::DeviceId sender,
                                                       protocol::message::TransferId transferId) = 0;
    /// Stores the record, replacing the one with the same sender and transfer id.
    [[nodiscard]] virtual asio::awaitable<void> save(InboundRecord record) = 0;
};

}  // namespace twn::core::admission
