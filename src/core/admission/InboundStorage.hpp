#pragma once
// Where received items are stored, per sender and transfer: admissions open transfers here, and
// the rest of the receiving side manages what is held.

#include "core/admission/InboundTransfer.hpp"
#include "core/admission/Room.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "core/protocol/message/TransferId.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include <asio/awaitable.hpp>

namespace twn::core::admission {

/// One incoming transfer: its sender and its id.
using InboundTransferKey = std::pair<protocol::DeviceId, protocol::message::TransferId>;

class InboundStorage {
public:
    virtual ~InboundStorage() = default;

    /// Deletes the held data of every transfer not in `inProgress`.
    [[nodiscard]] virtual asio::awaitable<void> deleteOrphans(std::set<InboundTransferKey> inProgress) = 0;
    /// Deletes everything held for the transfer; nothing held is no error.
    [[nodiscard]] virtual asio::awaitable<void> discard(protocol::DeviceId sender,
                                                        protocol::message::TransferId transferId) = 0;
    /// Whether the offered items fit, and what stands in the way when they do not; a storage without
    /// a limit answers Enough.
    [[nodiscard]] virtual asio::awaitable<Room> roomFor(protocol::DeviceId sender, protocol::message::Offer offer) = 0;
    /// Gives the held prefix of item `fromIndex` of `from` to item `toIndex` of `to`, both of
    /// `sender`; nothing happens when nothing is held for `fromIndex`.
    [[nodiscard]] virtual asio::awaitable<void> movePartial(protocol::DeviceId sender,
                                                            protocol::message::TransferId from, std::int32_t fromIndex,
                                                            protocol::message::TransferId to, std::int32_t toIndex) = 0;
    /// Storage for an admitted offer; with `resume` the data held for it stays. Throws
    /// `StorageException`.
    [[nodiscard]] virtual asio::awaitable<std::shared_ptr<InboundTransfer>> open(protocol::DeviceId sender,
                                                                                 protocol::message::Offer offer,
                                                                                 bool resume) = 0;
    /// Item index to the bytes held as a prefix, for items held in part only.
    [[nodiscard]] virtual asio::awaitable<std::map<std::int32_t, std::int64_t>> partials(
        protocol::DeviceId sender, protocol::message::TransferId transferId) = 0;
};

}  // namespace twn::core::admission
