#pragma once
// The inbound storage of a send-only process: it holds nothing, has room for anything, and refuses
// to open a transfer. Such a process never runs the receiving side, so the refusal is a misuse.

#include "core/admission/InboundStorage.hpp"

#include <string_view>

namespace twn::shared::desktop {

class NothingReceived final : public core::admission::InboundStorage {
public:
    /// The text of the std::logic_error that `open` throws.
    static constexpr std::string_view OPEN_REFUSED = "this process does not receive";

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
};

}  // namespace twn::shared::desktop
