/*
 * Gives an offered item a text form and a hash over all five of its fields.
 */
#include "core/protocol/message/OfferItem.hpp"

#include "core/protocol/message/HashCombine.hpp"
#include "core/protocol/message/TextForm.hpp"

namespace twn::core::protocol::message {

std::string toString(const OfferItem& item) {
    // Absent optionals are printed through textForm rather than left out.
    return "OfferItem(kind=" + std::string(item.kind.name()) + ", size=" + std::to_string(item.size) +
           ", name=" + textForm(item.name) + ", modifiedAt=" + textForm(item.modifiedAt) +
           ", mediaType=" + textForm(item.mediaType) + ")";
}

}  // namespace twn::core::protocol::message

std::size_t std::hash<twn::core::protocol::message::OfferItem>::operator()(
    const twn::core::protocol::message::OfferItem& item) const noexcept {
    using twn::core::protocol::message::hashCombine;
    std::size_t seed = 0;
    // The media type goes into the hash too, though sameItems ignores it, so two items sameItems
    // treats as matching can still hash differently.
    hashCombine(seed, item.kind);
    hashCombine(seed, item.size);
    hashCombine(seed, item.name);
    hashCombine(seed, item.modifiedAt);
    hashCombine(seed, item.mediaType);
    return seed;
}
