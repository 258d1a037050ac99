/*
 * Reads small items whole ahead of their turn, so each is ready when the sender reaches it. fill
 * starts reads in index order for items the plan leaves undone whose remaining length is at most
 * largest, bounded by WINDOW_ITEMS reads and WINDOW_BYTES bytes. take must come in ascending index
 * order for covered items. close cancels and joins every read.
 */
#include "core/sender/SmallItemsAhead.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace twn::core::sender {

SmallItemsAhead::SmallItemsAhead(asio::any_io_executor executor, OutboundTransfer& transfer, const ResumePlan& plan,
                                 std::int64_t largest)
    : transfer_(transfer),
      plan_(plan),
      largest_(largest),
      scope_(std::move(executor), async::TaskScope::Kind::Supervisor) {}

std::int64_t SmallItemsAhead::lengthOf(std::size_t index) const {
    // Bytes still to read: size 100 with plan offset 40 gives 60.
    return transfer_.offer().items[index].size - plan_.offsets[index];
}

bool SmallItemsAhead::covers(std::size_t index) const {
    return index < plan_.done.size() && !plan_.done[index] && lengthOf(index) <= largest_;
}

void SmallItemsAhead::fill() {
    const std::size_t count = plan_.done.size();
    while (next_ < count && reading_.size() < WINDOW_ITEMS) {
        if (!covers(next_)) {
            ++next_;
            continue;
        }
        const std::int64_t length = lengthOf(next_);
        // One item alone may exceed the bytes' window; with others held it waits its turn.
        if (!reading_.empty() && held_ + length > WINDOW_BYTES) return;
        held_ += length;
        reading_.emplace(next_, scope_.launch(transfer_.items()[next_]->readWhole(plan_.offsets[next_], length)));
        ++next_;
    }
}

asio::awaitable<OutboundItem::Whole> SmallItemsAhead::take(std::size_t index) {
    if (!covers(index)) throw std::logic_error("item " + std::to_string(index) + " is not read ahead");
    // With nothing in flight, the cursor jumps to the asked index, so earlier unstarted items are
    // never read.
    if (reading_.empty() && next_ <= index) next_ = index;
    fill();
    auto node = reading_.extract(index);
    if (node.empty()) throw std::logic_error("items read ahead taken out of order");
    // Freeing its bytes lets the next fill start the items the byte window held back.
    held_ -= lengthOf(index);
    // The next items start before this one is waited for.
    fill();
    co_return co_await node.mapped().join();
}

asio::awaitable<void> SmallItemsAhead::close() {
    co_await scope_.cancelAndJoin();
    reading_.clear();
}

}  // namespace twn::core::sender
