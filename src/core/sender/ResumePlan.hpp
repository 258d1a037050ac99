#pragma once
// What this side sends after the receiver's answer: the items the receiver holds whole are skipped,
// and an item it holds in part starts where that part ends, but only when the part's prefix hashes
// here as it does there.

#include "core/crypto/CryptoProvider.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "core/sender/OutboundTransfer.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

namespace twn::core::sender {

struct ResumePlan {
    /// Prefix hashes read their source in pieces of this size.
    static constexpr std::size_t PREFIX_READ = 65536;

    /// Where each offered item starts.
    std::vector<std::int64_t> offsets;
    /// The items not sent at all.
    std::vector<bool> done;
    /// The bytes the receiver keeps: whole items and the prefixes that match.
    std::int64_t heldBytes = 0;

    /// Plans from the receiver's `accept` of `transfer`'s offer. A prefix that cannot be read or
    /// hashes differently is sent again from the start. Hashes are kept in `transfer`, so a later
    /// attempt reads a prefix once; `pool` hashes off the core thread. `transfer`, `crypto` and `pool`
    /// must outlive the planning.
    [[nodiscard]] static asio::awaitable<ResumePlan> from(protocol::message::Accept accept, OutboundTransfer& transfer,
                                                          const crypto::CryptoProvider& crypto,
                                                          asio::thread_pool& pool);
};

}  // namespace twn::core::sender
