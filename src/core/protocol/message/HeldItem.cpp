/*
 * Gives a holding its item index, text form and hash, each by checking which of the two
 * alternatives is active.
 */
#include "core/protocol/message/HeldItem.hpp"

#include "core/protocol/message/HashCombine.hpp"

namespace twn::core::protocol::message {

std::int32_t HeldItem::itemIndex() const noexcept {
    // Both alternatives carry `index`, so one generic lambda serves either.
    return std::visit([](const auto& held) { return held.index; }, *this);
}

std::string toString(const HeldItem& item) {
    if (const auto* partial = std::get_if<HeldPartial>(&item)) {
        return "HeldPartial(index=" + std::to_string(partial->index) + ", offset=" + std::to_string(partial->offset) +
               ", prefixHash=" + partial->prefixHash + ")";
    }
    return "HeldDone(index=" + std::to_string(item.itemIndex()) + ")";
}

}  // namespace twn::core::protocol::message

std::size_t std::hash<twn::core::protocol::message::HeldItem>::operator()(
    const twn::core::protocol::message::HeldItem& item) const noexcept {
    using namespace twn::core::protocol::message;
    // Seeding with the active alternative's position makes a HeldDone and a HeldPartial with the
    // same item index start from different seeds.
    std::size_t seed = item.index();
    hashCombine(seed, item.itemIndex());
    if (const auto* partial = std::get_if<HeldPartial>(&item)) {
        hashCombine(seed, partial->offset);
        hashCombine(seed, partial->prefixHash);
    }
    return seed;
}
