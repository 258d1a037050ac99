/*
 * Keeps one outgoing transfer's offer and its sources, checked to match in count, plus a per-item
 * record of which items went whole and which the receiver holds. The mark methods change that
 * record under one mutex, and itemsSent copies it out. The hold state changes only by
 * compare-and-set in a retry loop. The last progress mark is an atomic count of nanoseconds, with
 * a reserved value meaning none.
 */
#include "core/sender/OutboundTransfer.hpp"

#include <stdexcept>

namespace twn::core::sender {

namespace {

std::vector<std::shared_ptr<OutboundItem>> checkedItems(const protocol::message::Offer& offer,
                                                        std::vector<std::shared_ptr<OutboundItem>> items) {
    // Throwing inside the member initializer means no OutboundTransfer exists whose sources fail
    // to line up with the offer; with 3 offered items and 2 sources, construction fails.
    if (items.size() != offer.items.size()) throw std::invalid_argument("one source per offered item");
    return items;
}

}  // namespace

OutboundTransfer::OutboundTransfer(protocol::message::Offer offer, std::vector<std::shared_ptr<OutboundItem>> items)
    : offer_(std::move(offer)), items_(checkedItems(offer_, std::move(items))) {
    // Both flag vectors get one slot per offered item, all false, so the mark methods can index
    // them by item index once the range is checked.
    sent_.whole.assign(offer_.items.size(), false);
    sent_.held.assign(offer_.items.size(), false);
}

void OutboundTransfer::markHeld(std::size_t index) {
    const std::lock_guard lock(sentMutex_);
    // An index past the offer is ignored, not thrown on.
    if (index >= sent_.held.size()) return;
    sent_.held[index] = true;
    // Held implies whole, so both flags rise together, and markNotHeld lowers both together.
    sent_.whole[index] = true;
}

void OutboundTransfer::markSentWhole(std::size_t index) {
    const std::lock_guard lock(sentMutex_);
    if (index < sent_.whole.size()) sent_.whole[index] = true;
}

void OutboundTransfer::markNotHeld(std::size_t index) {
    const std::lock_guard lock(sentMutex_);
    if (index >= sent_.held.size()) return;
    sent_.held[index] = false;
    sent_.whole[index] = false;
}

void OutboundTransfer::noteTrouble(SourceTrouble trouble) {
    const std::lock_guard lock(sentMutex_);
    sent_.trouble = trouble;
    // The trouble is kept even when its index is outside the offer, such as a negative one; only
    // an index in range clears that item's flags.
    if (trouble.index >= 0 && static_cast<std::size_t>(trouble.index) < sent_.whole.size()) {
        sent_.whole[static_cast<std::size_t>(trouble.index)] = false;
        sent_.held[static_cast<std::size_t>(trouble.index)] = false;
    }
}

ItemsSent OutboundTransfer::itemsSent() const {
    const std::lock_guard lock(sentMutex_);
    return sent_;
}

void OutboundTransfer::hold(async::TimeMark at, std::optional<bool> byMe, std::optional<bool> byPeer) {
    for (;;) {
        const Holding old = holding_.value();
        // compareAndSet fails when another caller changed the value after it was read; the loop
        // then rereads and applies only the given flags to the newer value.
        if (holding_.compareAndSet(old, old.with(at, byMe, byPeer))) return;
    }
}

std::optional<async::TimeMark> OutboundTransfer::progressAt() const {
    const std::int64_t nanos = progressAt_.load(std::memory_order_acquire);
    // NO_MARK, the smallest int64, means no mark yet; any other value is the mark's nanoseconds
    // since the clock's origin.
    if (nanos == NO_MARK) return std::nullopt;
    return async::TimeMark{async::Duration(nanos)};
}

void OutboundTransfer::markProgress(async::TimeMark at) {
    // The release store pairs with the acquire load in progressAt, so the retry loop on another
    // thread sees the latest stored mark.
    progressAt_.store(at.sinceOrigin.count(), std::memory_order_release);
}

}  // namespace twn::core::sender
