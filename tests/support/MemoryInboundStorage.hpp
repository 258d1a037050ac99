#pragma once
// An in-memory InboundStorage for tests of admissions: holds partial prefixes per transfer, opens
// MemoryInboundTransfers (a resumed one reports the held prefixes), and logs every call in order
// ("open(1,resume)", "discard(1)", "partials(2)", "move(2:0->1:0)"), transfer ids written without
// their leading zeros.

#include "MemoryInboundTransfer.hpp"
#include "core/admission/InboundStorage.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace twn::test {

class MemoryInboundStorage : public core::admission::InboundStorage {
public:
    using Key = core::admission::InboundTransferKey;

    /// Makes the storage hold `bytes` of item `index` of the transfer as a partial.
    void holdPartial(const core::protocol::DeviceId& sender, const core::protocol::message::TransferId& id,
                     std::int32_t index, std::int64_t bytes);
    /// Makes the storage no longer report item `index` of the transfer as a partial (as when it
    /// is being placed).
    void dropPartial(const core::protocol::DeviceId& sender, const core::protocol::message::TransferId& id,
                     std::int32_t index);
    /// The partial prefixes held for the transfer now.
    [[nodiscard]] std::map<std::int32_t, std::int64_t> partialsOf(const core::protocol::DeviceId& sender,
                                                                  const core::protocol::message::TransferId& id) const;

    asio::awaitable<void> deleteOrphans(std::set<Key> inProgress) override;
    asio::awaitable<void> discard(core::protocol::DeviceId sender, core::protocol::message::TransferId id) override;
    asio::awaitable<core::admission::Room> roomFor(core::protocol::DeviceId sender,
                                                   core::protocol::message::Offer offer) override;
    asio::awaitable<void> movePartial(core::protocol::DeviceId sender, core::protocol::message::TransferId from,
                                      std::int32_t fromIndex, core::protocol::message::TransferId to,
                                      std::int32_t toIndex) override;
    asio::awaitable<std::shared_ptr<core::admission::InboundTransfer>> open(core::protocol::DeviceId sender,
                                                                            core::protocol::message::Offer offer,
                                                                            bool resume) override;
    asio::awaitable<std::map<std::int32_t, std::int64_t>> partials(core::protocol::DeviceId sender,
                                                                   core::protocol::message::TransferId id) override;

    /// The calls as one text joined by " ".
    [[nodiscard]] std::string log() const;
    /// The calls of one kind ("open", "discard", ...), in order.
    [[nodiscard]] std::vector<std::string> callsOf(const std::string& kind) const;

    /// Every transfer `open` made, in order.
    std::vector<std::shared_ptr<MemoryInboundTransfer>> opened;
    std::vector<std::string> calls;
    core::admission::Room room = core::admission::Room::Enough{};
    /// Called with each call's log entry as it is made (before it acts).
    std::function<void(const std::string&)> onCall;

private:
    void note(std::string call);

    std::map<Key, std::map<std::int32_t, std::int64_t>> partials_;
};

/// The transfer id without its leading zeros, as the test doubles log it.
[[nodiscard]] std::string shortId(const core::protocol::message::TransferId& id);

}  // namespace twn::test
