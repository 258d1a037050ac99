#pragma once
// Work on a transfer's stored data (moving or discarding its partials) must never race a session
// that is writing that data; the lock runs such work only while the transfer is idle.

#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/TransferId.hpp"

#include <asio/awaitable.hpp>

#include <functional>

namespace twn::core::admission {

class TransferLock {
public:
    using Work = std::function<asio::awaitable<void>()>;

    TransferLock() = default;
    TransferLock(const TransferLock&) = delete;
    TransferLock& operator=(const TransferLock&) = delete;
    virtual ~TransferLock() = default;

    /// Runs `work` and answers true only when no session of the transfer is live or being decided and
    /// no other such work runs for it; otherwise answers false without running it. A session whose
    /// connection is already gone may be waited for, briefly, to finish ending; nothing else is. While
    /// the work runs, an offer of that transfer is dropped.
    [[nodiscard]] virtual asio::awaitable<bool> ifIdle(protocol::DeviceId sender,
                                                       protocol::message::TransferId transferId, Work work) = 0;
};

}  // namespace twn::core::admission
