#pragma once
// The storage side of one admitted incoming transfer, driven by the receiving conversation: what
// is held already, then each item begun, appended to and stored in order, then one end.

#include "core/admission/InboundOutcome.hpp"
#include "core/async/Stream.hpp"
#include "core/protocol/message/HeldItem.hpp"

#include <cstdint>
#include <span>
#include <vector>

#include <asio/awaitable.hpp>

namespace twn::core::admission {

class InboundTransfer {
public:
    virtual ~InboundTransfer() = default;

    /// The local user's wish to hold the transfer (true) or release it; yields its present value
    /// at once. By default a single `false`: no local hold.
    [[nodiscard]] virtual async::Stream<bool> pausedHere();

    /// The next bytes of the item opened by the latest `begin`, one call per data record. `bytes`
    /// must stay valid until the call has finished.
    [[nodiscard]] virtual asio::awaitable<void> append(std::span<const std::uint8_t> bytes) = 0;
    /// As `append`, for a record whose buffer the caller gives up: a storage that keeps the bytes past
    /// the call takes the buffer itself rather than a copy, and leaves in `bytes` one it is done with
    /// (or none) for the caller to fill again. When it throws, `bytes` is as it was. By default
    /// `append` of them, `bytes` untouched.
    [[nodiscard]] virtual asio::awaitable<void> appendBuffer(std::vector<std::uint8_t>& bytes);

    /// Opens item `index` for data from `offset`: 0 starts it over, anything else is exactly the
    /// offset that `held` reported for it.
    [[nodiscard]] virtual asio::awaitable<void> begin(std::int32_t index, std::int64_t offset) = 0;

    /// The conversation is over; called once, after the last `store`, and not cancelled.
    [[nodiscard]] virtual asio::awaitable<void> end(InboundOutcome outcome) = 0;

    /// What is held already, by strictly increasing index; called once, before the Accept.
    [[nodiscard]] virtual asio::awaitable<std::vector<protocol::message::HeldItem>> held() = 0;

    /// The sender's hold changed. By default nothing happens.
    [[nodiscard]] virtual asio::awaitable<void> pausedBySender(bool paused);

    /// Commits item `index`, whose bytes have all arrived. Not cancelled while the conversation
    /// waits for it; cancelled once the conversation has ended without it (a lost connection, a
    /// cancel or a failure), so a store that waits on the user interface cannot hold the session. Throws
    /// `StorageException` when storing failed and `InvalidContentException` when the content is
    /// not what the offer announced.
    [[nodiscard]] virtual asio::awaitable<void> store(std::int32_t index) = 0;

    /// Commits the items `indexes`, in increasing order, as `store` of each in turn would, with the
    /// same failures: the first item that fails ends the call, the ones before it stay stored and
    /// the ones after it are not stored. A storage may do their work together (one flush to disk
    /// for all). Cancelled as `store` is. By default `store` of each.
    [[nodiscard]] virtual asio::awaitable<void> storeAll(std::vector<std::int32_t> indexes);
};

}  // namespace twn::core::admission
