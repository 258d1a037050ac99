/*
 * Holds an offer as its transfer id, its item count and one packed byte string, behind a shared
 * pointer to a const block. The constructor sums the packed sizes first so the string is allocated
 * once. It then writes each item as kind, presence flags and size, followed by whichever of
 * modification time, name and media type are present. operator* walks the same bytes in the same
 * order to rebuild a fresh Offer. Values are copied with memcpy in native layout.
 */
#include "core/admission/SharedOffer.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

namespace twn::core::admission {
namespace {

using protocol::message::ItemKind;
using protocol::message::Offer;
using protocol::message::OfferItem;

// Bits of the presence byte, one per optional field; a value of 5 means a name and a media type
// follow.
constexpr std::uint8_t PACKED_HAS_NAME = 1;
constexpr std::uint8_t PACKED_HAS_MODIFIED_AT = 2;
constexpr std::uint8_t PACKED_HAS_MEDIA_TYPE = 4;

std::size_t packedItemSize(const OfferItem& item) {
    // Kind and presence bytes plus the size; each text adds a 32-bit length. A file named "a.txt"
    // with a time takes 2+8+8+4+5 = 27 bytes.
    std::size_t size = 2 + sizeof(std::int64_t);
    if (item.modifiedAt) size += sizeof(std::int64_t);
    if (item.name) size += sizeof(std::uint32_t) + item.name->size();
    if (item.mediaType) size += sizeof(std::uint32_t) + item.mediaType->size();
    return size;
}

template <class T>
void packValue(std::string& bytes, T value) {
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.append(raw, sizeof(T));
}

void packText(std::string& bytes, const std::string& text) {
    packValue(bytes, static_cast<std::uint32_t>(text.size()));
    bytes.append(text);
}

/// Reads what `packValue` and `packText` wrote, in the same order; the bytes are always this file's own.
class PackedReader {
public:
    explicit PackedReader(const std::string& bytes) : at_(bytes.data()) {}

    template <class T>
    T take() {
        T value;
        std::memcpy(&value, at_, sizeof(T));
        at_ += sizeof(T);
        return value;
    }
    std::string takeText() {
        const auto size = take<std::uint32_t>();
        std::string text(at_, size);
        at_ += size;
        return text;
    }

private:
    const char* at_;
};

}  // namespace

SharedOffer::SharedOffer(const Offer& offer) {
    std::size_t size = 0;
    for (const OfferItem& item : offer.items) size += packedItemSize(item);
    std::string items;
    items.reserve(size);
    for (const OfferItem& item : offer.items) {
        packValue(items, static_cast<std::uint8_t>(item.kind.ordinal()));
        const auto present = static_cast<std::uint8_t>((item.name ? PACKED_HAS_NAME : 0) |
                                                       (item.modifiedAt ? PACKED_HAS_MODIFIED_AT : 0) |
                                                       (item.mediaType ? PACKED_HAS_MEDIA_TYPE : 0));
        packValue(items, present);
        packValue(items, item.size);
        if (item.modifiedAt) packValue(items, *item.modifiedAt);
        if (item.name) packText(items, *item.name);
        if (item.mediaType) packText(items, *item.mediaType);
    }
    // Kept beside the bytes, since nothing in them marks where the items end.
    packed_ = std::make_shared<const Packed>(Packed{offer.transferId, offer.items.size(), std::move(items)});
}

Offer SharedOffer::operator*() const {
    Offer offer{packed_->transferId, {}};
    offer.items.reserve(packed_->itemCount);
    PackedReader reader(packed_->items);
    for (std::size_t i = 0; i < packed_->itemCount; ++i) {
        // The stored ordinal goes back through ItemKind::Value.
        const ItemKind kind = static_cast<ItemKind::Value>(reader.take<std::uint8_t>());
        const auto present = reader.take<std::uint8_t>();
        // The size always follows the presence byte; the optional fields come in write order
        // (time, then name, then media type), not in bit order.
        OfferItem item{kind, reader.take<std::int64_t>(), std::nullopt, std::nullopt, std::nullopt};
        if ((present & PACKED_HAS_MODIFIED_AT) != 0) item.modifiedAt = reader.take<std::int64_t>();
        if ((present & PACKED_HAS_NAME) != 0) item.name = reader.takeText();
        if ((present & PACKED_HAS_MEDIA_TYPE) != 0) item.mediaType = reader.takeText();
        offer.items.push_back(std::move(item));
    }
    return offer;
}

}  // namespace twn::core::admission
