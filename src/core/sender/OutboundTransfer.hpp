#pragma once
// One outgoing transfer as the sender holds it across all its attempts: the offer, one source per
// offered item, the hold state, and the few facts that outlive a connection. One conversation at a
// time runs over it; the retry loop reads `progressAt`, `accepted` and `allWritten` meanwhile, and the
// user and the conversation change the hold state concurrently.

#include "core/async/Clock.hpp"
#include "core/async/Observable.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "core/sender/Holding.hpp"
#include "core/sender/ItemsSent.hpp"
#include "core/sender/OutboundItem.hpp"

#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace twn::core::sender {

class OutboundTransfer {
public:
    /// Prefix hashes by (item index, offset): the SHA-256 of the item's first offset bytes as 64
    /// lower-case hexadecimal characters.
    using PrefixHashes = std::map<std::pair<std::int32_t, std::int64_t>, std::string>;

    /// `items[i]` is the source of offered item i; a count that differs from the offer's throws
    /// std::invalid_argument("one source per offered item").
    OutboundTransfer(protocol::message::Offer offer, std::vector<std::shared_ptr<OutboundItem>> items);
    OutboundTransfer(const OutboundTransfer&) = delete;
    OutboundTransfer& operator=(const OutboundTransfer&) = delete;

    [[nodiscard]] const protocol::message::Offer& offer() const { return offer_; }
    [[nodiscard]] const std::vector<std::shared_ptr<OutboundItem>>& items() const { return items_; }

    /// The hold state, to read and to follow; changed only through `hold`.
    [[nodiscard]] const async::Observable<Holding>& holding() const { return holding_; }
    /// Sets the given flags at `at` (none keeps a flag) by compare-and-set, retrying on conflict, so
    /// that concurrent changes by the user and by the receiver never overwrite each other. A hold taken
    /// over from an earlier run passes now minus the time already held, so `since` keeps its age.
    void hold(async::TimeMark at, std::optional<bool> byMe, std::optional<bool> byPeer);

    // Used by the one conversation that runs at a time over the transfer.
    [[nodiscard]] PrefixHashes& prefixHashes() { return prefixHashes_; }
    [[nodiscard]] const PrefixHashes& prefixHashes() const { return prefixHashes_; }
    /// Data bytes written to receivers over all attempts; only grows.
    [[nodiscard]] std::int64_t bytesWritten() const { return bytesWritten_; }
    void addBytesWritten(std::int64_t bytes) { bytesWritten_ += bytes; }
    /// Set once a receiver's Accept has been turned into a plan; never cleared.
    [[nodiscard]] bool accepted() const { return accepted_; }
    void markAccepted() { accepted_ = true; }

    // Read by the retry loop while a conversation writes them.
    /// When a Data record or an ItemDone was last written; none until the first.
    [[nodiscard]] std::optional<async::TimeMark> progressAt() const;
    void markProgress(async::TimeMark at);
    /// Cleared when a conversation starts writing items, set once it wrote every planned item.
    [[nodiscard]] bool allWritten() const { return allWritten_.load(std::memory_order_acquire); }
    void setAllWritten(bool written) { allWritten_.store(written, std::memory_order_release); }

    /// Item `index` went whole (held by the receiver, or written with its end), until a later
    /// receiver's answer or its own source says otherwise.
    void markSentWhole(std::size_t index);
    /// The receiver said it holds item `index` whole; the item went whole too.
    void markHeld(std::size_t index);
    /// The receiver answered an attempt without item `index` among what it holds: what an earlier
    /// attempt wrote of it did not stay there.
    void markNotHeld(std::size_t index);
    /// The source of item `index` ended a conversation; the latest is kept. That item did not go
    /// whole, whatever an earlier attempt wrote of it.
    void noteTrouble(SourceTrouble trouble);
    /// What the attempts so far sent of each item; read once the delivery ended, or any time.
    [[nodiscard]] ItemsSent itemsSent() const;

private:
    static constexpr std::int64_t NO_MARK = std::numeric_limits<std::int64_t>::min();

    const protocol::message::Offer offer_;
    const std::vector<std::shared_ptr<OutboundItem>> items_;
    async::Observable<Holding> holding_;
    PrefixHashes prefixHashes_;
    std::int64_t bytesWritten_ = 0;
    bool accepted_ = false;
    std::atomic<std::int64_t> progressAt_{NO_MARK};
    std::atomic<bool> allWritten_{false};
    mutable std::mutex sentMutex_;
    ItemsSent sent_;
};

}  // namespace twn::core::sender
