#pragma once
// The receiving peer's storage: the real one, with each transfer's bytes counted as the conversation
// hands them over. When a count reaches the --hold-at or --cancel-at mark the action runs before the
// call returns, so the conversation takes it before any later record, however fast the transfer
// runs; a mark read from the published state, which is coalesced, could come after the end.

#include "ByteTriggers.hpp"
#include "core/admission/InboundStorage.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace twn::test::peer {

class MarkedStorage final : public core::admission::InboundStorage {
public:
    /// Runs the action that a count made due; the transfer waits for it.
    using Act = std::function<asio::awaitable<void>(core::protocol::DeviceId sender,
                                                    core::protocol::message::TransferId transferId,
                                                    ByteTriggers::Action action, std::int64_t bytes)>;

    MarkedStorage(std::shared_ptr<core::admission::InboundStorage> inner, Triggers triggers)
        : inner_(std::move(inner)), triggers_(triggers) {}

    /// Set before anything is received.
    void actWith(Act act) { *act_ = std::move(act); }

    asio::awaitable<void> deleteOrphans(std::set<core::admission::InboundTransferKey> inProgress) override;
    asio::awaitable<void> discard(core::protocol::DeviceId sender,
                                  core::protocol::message::TransferId transferId) override;
    asio::awaitable<core::admission::Room> roomFor(core::protocol::DeviceId sender,
                                                   core::protocol::message::Offer offer) override;
    asio::awaitable<void> movePartial(core::protocol::DeviceId sender, core::protocol::message::TransferId from,
                                      std::int32_t fromIndex, core::protocol::message::TransferId to,
                                      std::int32_t toIndex) override;
    asio::awaitable<std::shared_ptr<core::admission::InboundTransfer>> open(core::protocol::DeviceId sender,
                                                                            core::protocol::message::Offer offer,
                                                                            bool resume) override;
    asio::awaitable<std::map<std::int32_t, std::int64_t>> partials(
        core::protocol::DeviceId sender, core::protocol::message::TransferId transferId) override;

private:
    std::shared_ptr<core::admission::InboundStorage> inner_;
    Triggers triggers_;
    std::shared_ptr<Act> act_ = std::make_shared<Act>();
};

}  // namespace twn::test::peer
