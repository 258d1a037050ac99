/*
 * Builds a resume plan from a receiver's Accept. Items held whole are marked done. An item held in
 * part keeps its offset only when the SHA-256 of this side's first offset bytes equals the
 * receiver's prefix hash. Hashes are cached in the transfer by (index, offset). Each hash reads
 * its source in PREFIX_READ pieces and feeds them to the hasher on the thread pool.
 */
#include "core/sender/ResumePlan.hpp"

#include "core/async/Offload.hpp"
#include "core/protocol/Hex.hpp"
#include "core/sender/ItemStream.hpp"
#include "core/sender/SourceException.hpp"
#include "core/sender/StreamCloser.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

namespace twn::core::sender {

namespace {

namespace msg = protocol::message;

asio::awaitable<std::optional<std::string>> prefixHash(OutboundTransfer& transfer, const crypto::CryptoProvider& crypto,
                                                       asio::thread_pool& pool, std::int32_t index,
                                                       std::int64_t offset) {
    const auto key = std::make_pair(index, offset);
    // A cached hash for the same index and offset skips reopening the source, so a later attempt
    // with the same Accept reads nothing.
    if (auto found = transfer.prefixHashes().find(key); found != transfer.prefixHashes().end()) {
        co_return found->second;
    }
    auto hasher = crypto.sha256();
    std::vector<std::uint8_t> buffer(ResumePlan::PREFIX_READ);
    std::unique_ptr<ItemStream> stream;
    StreamCloser closer{stream};
    try {
        stream = co_await transfer.items()[static_cast<std::size_t>(index)]->open(0);
        std::int64_t left = offset;
        while (left > 0) {
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, ResumePlan::PREFIX_READ));
            const std::int32_t n = co_await stream->read(std::span(buffer.data(), want));
            // A negative count ends the check with no hash, and the caller then sends the item
            // again from the start.
            if (n < 0) co_return std::nullopt;
            // Hashing large prefixes would hold up the core thread.
            auto feed = [&hasher, &buffer, n] {
                hasher->update(std::span(buffer.data(), static_cast<std::size_t>(n)));
            };
            co_await async::offload(pool, std::move(feed));
            // With offset 100000, the loop reads 65536 and then 34464 bytes, provided each read
            // fills what it asked for.
            left -= n;
        }
    } catch (const SourceException&) {
        // A source that cannot be opened or read as offered gives no hash. Nothing is cached for
        // it, so a later attempt tries again.
        co_return std::nullopt;
    }
    auto text = protocol::toLowercaseHex(hasher->digest());
    transfer.prefixHashes().emplace(key, text);
    co_return text;
}

}  // namespace

asio::awaitable<ResumePlan> ResumePlan::from(msg::Accept accept, OutboundTransfer& transfer,
                                             const crypto::CryptoProvider& crypto, asio::thread_pool& pool) {
    const auto& items = transfer.offer().items;
    // Every item starts at 0 and counts as not done until the Accept says otherwise.
    ResumePlan plan{std::vector<std::int64_t>(items.size(), 0), std::vector<bool>(items.size(), false), 0};
    for (const auto& held : accept.items) {
        if (const auto* done = std::get_if<msg::HeldDone>(&held)) {
            const auto index = static_cast<std::size_t>(done->index);
            plan.done[index] = true;
            // An item held whole counts its full offered size toward heldBytes.
            plan.heldBytes += items[index].size;
            continue;
        }
        const auto& partial = std::get<msg::HeldPartial>(held);
        const auto local = co_await prefixHash(transfer, crypto, pool, partial.index, partial.offset);
        // A missing hash or a mismatch leaves the item at offset 0 and adds nothing to heldBytes.
        if (local && *local == partial.prefixHash) {
            plan.offsets[static_cast<std::size_t>(partial.index)] = partial.offset;
            plan.heldBytes += partial.offset;
        }
    }
    co_return plan;
}

}  // namespace twn::core::sender
