/*
 * Every store operation first passes through `enter`, which counts the call, waits at the gate
 * when one is set and throws an armed failure; only after that does an operation read or change
 * `records_`, so a call that fails changes nothing.
 */
#include "MemoryInboundRecordStore.hpp"

#include <algorithm>
#include <utility>

namespace twn::test {

using core::admission::InboundRecord;
using core::protocol::DeviceId;
using core::protocol::message::TransferId;

asio::awaitable<void> MemoryInboundRecordStore::enter() {
    ++calls;
    if (gate_ != nullptr) co_await gate_->wait();
    // The counter is read before it drops: with `callsBefore` 2 the calls see 2, 1, then 0, so the
    // third call throws; the exchange disarms the failure, so it fires once and the counter stops
    // dropping.
    if (failure_ && callsBeforeFailure_-- == 0) std::rethrow_exception(std::exchange(failure_, nullptr));
}

asio::awaitable<std::vector<InboundRecord>> MemoryInboundRecordStore::all() {
    co_await enter();
    co_return records_;
}

asio::awaitable<std::optional<InboundRecord>> MemoryInboundRecordStore::find(DeviceId sender, TransferId transferId) {
    co_await enter();
    co_return peek(sender, transferId);
}

asio::awaitable<void> MemoryInboundRecordStore::remove(DeviceId sender, TransferId transferId) {
    co_await enter();
    // Counted even when no record has the key.
    ++removes;
    std::erase_if(records_, [&](const InboundRecord& r) { return r.sender == sender && r.transferId() == transferId; });
}

asio::awaitable<void> MemoryInboundRecordStore::save(InboundRecord record) {
    co_await enter();
    ++saves;
    // The key is the sender plus the transfer id; a match is replaced in place so it keeps its
    // position, otherwise the record goes to the end.
    auto it = std::find_if(records_.begin(), records_.end(), [&](const InboundRecord& r) {
        return r.sender == record.sender && r.transferId() == record.transferId();
    });
    if (it != records_.end()) {
        *it = std::move(record);
    } else {
        records_.push_back(std::move(record));
    }
}

// Does not go through `enter`, so it is never counted, gated or failed.
std::optional<InboundRecord> MemoryInboundRecordStore::peek(const DeviceId& sender,
                                                            const TransferId& transferId) const {
    for (const auto& r : records_) {
        if (r.sender == sender && r.transferId() == transferId) return r;
    }
    return std::nullopt;
}

}  // namespace twn::test
