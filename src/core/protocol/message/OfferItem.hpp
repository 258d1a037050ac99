#pragma once
// One offered item as it stands in an Offer. Construction checks nothing: the control-message
// reader enforces the rules on what arrives, and whoever builds an offer keeps them.

#include "core/protocol/message/ItemKind.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace twn::core::protocol::message {

struct OfferItem {
    ItemKind kind;
    /// File size, UTF-8 byte count of a text, or byte count of a notification's JSON encoding.
    std::int64_t size = 0;
    /// The last path component of a file; files only.
    std::optional<std::string> name;
    /// Milliseconds since 1970; files only.
    std::optional<std::int64_t> modifiedAt;
    /// Files only.
    std::optional<std::string> mediaType;

    friend bool operator==(const OfferItem&, const OfferItem&) = default;
};

/// "OfferItem(kind=File, size=3, name=a.txt, modifiedAt=none, mediaType=none)".
[[nodiscard]] std::string toString(const OfferItem& item);

}  // namespace twn::core::protocol::message

template <>
struct std::hash<twn::core::protocol::message::OfferItem> {
    std::size_t operator()(const twn::core::protocol::message::OfferItem& item) const noexcept;
};
