/*
 * Records every call in `calls_` and checks each against the contract, noting a breach as text
 * instead of throwing. The bytes held for an item are a prefix, from `holdAlready` or reset by a
 * `begin` at offset 0, plus what `append` added since that item's `begin`. `begin` opens the item
 * the following `append`s fill, `store` checks the item is complete, and `end` closes the
 * conversation; failures and gates armed by the test act inside `append`, `store` and `end`.
 */
#include "MemoryInboundTransfer.hpp"

#include <algorithm>
#include <utility>

namespace twn::test {

namespace message = core::protocol::message;

MemoryInboundTransfer::MemoryInboundTransfer(message::Offer offer) : offer_(std::move(offer)) {}

void MemoryInboundTransfer::holdAlready(std::vector<message::HeldItem> held) {
    for (const auto& item : held) {
        const std::int32_t index = item.itemIndex();
        // An index outside the offer gets no prefix, but `held` still reports it, since the whole
        // list is kept.
        if (index < 0 || index >= static_cast<std::int32_t>(offer_.items.size())) continue;
        if (const auto* partial = std::get_if<message::HeldPartial>(&item)) {
            // A partial counts as held up to its offset; any other held item counts as whole, at
            // its offered size.
            prefix_[index] = partial->offset;
        } else {
            prefix_[index] = offer_.items.at(static_cast<std::size_t>(index)).size;
        }
    }
    held_ = std::move(held);
}

void MemoryInboundTransfer::failStore(std::int32_t index, std::exception_ptr failure) {
    storeFailures_[index] = std::move(failure);
}

void MemoryInboundTransfer::gateStore(std::int32_t index, const core::async::Signal& gate) {
    storeGates_[index] = &gate;
}

core::async::Stream<bool> MemoryInboundTransfer::pausedHere() {
    // Without `followWishes` the base class default is used.
    if (!followWishes_) return InboundTransfer::pausedHere();
    return wishes_.stream();
}

asio::awaitable<void> MemoryInboundTransfer::append(std::span<const std::uint8_t> bytes) {
    if (!open_) {
        // Returns before logging, so such an append appears only in `breaches`, not in `calls`.
        breach("append without an open item");
        co_return;
    }
    calls_.push_back("append(" + std::to_string(*open_) + "," + std::to_string(bytes.size()) + ")");
    // Only noted: the bytes are still appended below.
    if (std::find(stored_.begin(), stored_.end(), *open_) != stored_.end()) breach("append to a stored item");
    // An armed failure throws on the next append that has an open item, once, before any bytes are
    // kept.
    if (auto failure = std::exchange(appendFailure_, nullptr)) std::rethrow_exception(failure);
    auto& item = items_[*open_];
    item.insert(item.end(), bytes.begin(), bytes.end());
    const auto size = offer_.items.at(static_cast<std::size_t>(*open_)).size;
    // With an offered size of 10, a prefix of 4 and 8 bytes appended, 12 are held and 2 over,
    // which becomes `mostOverSize_` if it is the largest yet.
    const auto over = heldOf(*open_) - size;
    if (over > 0) {
        mostOverSize_ = std::max(mostOverSize_, over);
        breach("item " + std::to_string(*open_) + " holds more than its offered size");
    }
}

asio::awaitable<void> MemoryInboundTransfer::begin(std::int32_t index, std::int64_t offset) {
    calls_.push_back("begin(" + std::to_string(index) + "," + std::to_string(offset) + ")");
    if (std::find(begun_.begin(), begun_.end(), index) != begun_.end()) breach("item begun twice");
    // Compares only with the last item begun: begin(2) then begin(1) is a breach.
    if (!begun_.empty() && index < begun_.back()) breach("items begun out of order");
    begun_.push_back(index);
    // Bytes appended after an earlier begin of the item are dropped, so `heldOf` counts only the
    // prefix plus what follows.
    items_[index].clear();
    // Offset 0 starts the item afresh; any other offset must equal the held prefix, so a partial
    // held at 4 needs begin(i,4), and a non-zero offset with no prefix is a breach.
    if (offset == 0) {
        prefix_[index] = 0;
    } else if (offset != prefix_[index]) {
        breach("begin at an offset that was not held");
    }
    // The newly begun item takes the place of any item open before.
    open_ = index;
    co_return;
}

asio::awaitable<void> MemoryInboundTransfer::end(core::admission::InboundOutcome outcome) {
    calls_.push_back("end(" + toString(outcome) + ")");
    ++endCount_;
    // A second end is noted but still waits and still replaces the outcome.
    if (endCount_ > 1) breach("ended twice");
    if (storing_) breach("ended while a store ran");
    // The outcome is set only after the gate, so `ended()` stays empty while `end` waits.
    if (endGate_) co_await endGate_->wait();
    ended_ = std::move(outcome);
}

asio::awaitable<std::vector<message::HeldItem>> MemoryInboundTransfer::held() {
    calls_.push_back("held");
    co_return held_;
}

asio::awaitable<void> MemoryInboundTransfer::pausedBySender(bool paused) {
    calls_.push_back(std::string("pausedBySender(") + (paused ? "true" : "false") + ")");
    co_return;
}

asio::awaitable<void> MemoryInboundTransfer::store(std::int32_t index) {
    calls_.push_back("store(" + std::to_string(index) + ")");
    if (storing_) breach("stores overlap");
    // Reads `ended_`, which is set only once `end` has passed its gate.
    if (ended_) breach("store after end");
    if (std::find(stored_.begin(), stored_.end(), index) != stored_.end()) breach("item stored twice");
    const auto size = offer_.items.at(static_cast<std::size_t>(index)).size;
    if (heldOf(index) != size) breach("item stored before all its bytes arrived");
    // The item counts as stored before the gate and the failure, so even a store that fails makes
    // a later store of it a breach.
    stored_.push_back(index);
    storing_ = true;
    // Clears `storing_` however the frame leaves, by returning, throwing or being cancelled at the
    // gate, so the overlap check above sees only stores still running.
    struct Done {
        bool& storing;
        ~Done() { storing = false; }
    } done{storing_};
    // The gate comes before the failure, so a gated failing store waits first and then throws.
    if (const auto gate = storeGates_.find(index); gate != storeGates_.end()) co_await gate->second->wait();
    if (const auto failure = storeFailures_.find(index); failure != storeFailures_.end()) {
        // The failure stays armed, so every store of this index throws.
        std::rethrow_exception(failure->second);
    }
}

asio::awaitable<void> MemoryInboundTransfer::storeAll(std::vector<std::int32_t> indexes) {
    // Only ascending order is checked; repeated indexes still count as sorted.
    if (!std::is_sorted(indexes.begin(), indexes.end())) breach("a group out of order");
    groups_.push_back(indexes);
    co_await InboundTransfer::storeAll(std::move(indexes));
}

std::int64_t MemoryInboundTransfer::heldOf(std::int32_t index) const {
    std::int64_t held = 0;
    // A missing prefix or missing appended bytes count as 0.
    if (const auto prefix = prefix_.find(index); prefix != prefix_.end()) held += prefix->second;
    if (const auto item = items_.find(index); item != items_.end())
        held += static_cast<std::int64_t>(item->second.size());
    return held;
}

std::string MemoryInboundTransfer::log() const {
    std::string text;
    for (const auto& call : calls_) {
        if (!text.empty()) text += ' ';
        text += call;
    }
    return text;
}

}  // namespace twn::test
