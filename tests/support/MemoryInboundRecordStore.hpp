#pragma once
// An in-memory InboundRecordStore for tests of the receiving side: keeps the records in insertion
// order (a saved record keeps its place when it replaces one of the same key), counts every write,
// and can be made to fail its next call or to wait at a gate, so a test can show what the ledger
// does when the store refuses or is slow.

#include "core/admission/InboundRecordStore.hpp"
#include "core/async/Signal.hpp"

#include <exception>
#include <optional>
#include <vector>

namespace twn::test {

class MemoryInboundRecordStore : public core::admission::InboundRecordStore {
public:
    MemoryInboundRecordStore() = default;
    explicit MemoryInboundRecordStore(std::vector<core::admission::InboundRecord> records)
        : records_(std::move(records)) {}

    /// The call after the next `callsBefore` calls of any operation throws `failure` (once).
    void failNext(std::exception_ptr failure, int callsBefore = 0) {
        failure_ = std::move(failure);
        callsBeforeFailure_ = callsBefore;
    }
    /// Every call waits until `gate` is completed (the gate must outlive the store); none clears it.
    void gate(const core::async::Signal* gate) { gate_ = gate; }

    asio::awaitable<std::vector<core::admission::InboundRecord>> all() override;
    asio::awaitable<std::optional<core::admission::InboundRecord>> find(
        core::protocol::DeviceId sender, core::protocol::message::TransferId transferId) override;
    asio::awaitable<void> remove(core::protocol::DeviceId sender,
                                 core::protocol::message::TransferId transferId) override;
    asio::awaitable<void> save(core::admission::InboundRecord record) override;

    /// The records as stored now, in store order.
    [[nodiscard]] const std::vector<core::admission::InboundRecord>& records() const { return records_; }
    /// The stored record of the key, read without a call.
    [[nodiscard]] std::optional<core::admission::InboundRecord> peek(
        const core::protocol::DeviceId& sender, const core::protocol::message::TransferId& transferId) const;

    int saves = 0;
    int removes = 0;
    int calls = 0;

private:
    asio::awaitable<void> enter();

    std::vector<core::admission::InboundRecord> records_;
    std::exception_ptr failure_;
    int callsBeforeFailure_ = 0;
    const core::async::Signal* gate_ = nullptr;
};

}  // namespace twn::test
