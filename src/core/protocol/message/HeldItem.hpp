#pragma once
// What a receiver already holds of one offered item, as listed in its Accept: the whole item, or
// a prefix with the SHA-256 digest of those bytes. Construction checks nothing.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

namespace twn::core::protocol::message {

/// The receiver holds the whole item at `index`.
struct HeldDone {
    std::int32_t index = 0;
    friend bool operator==(const HeldDone&, const HeldDone&) = default;
};

/// The receiver holds the first `offset` bytes of the item at `index`; `prefixHash` is their
/// SHA-256 digest as 64 lowercase hex characters.
struct HeldPartial {
    std::int32_t index = 0;
    std::int64_t offset = 0;
    std::string prefixHash;
    friend bool operator==(const HeldPartial&, const HeldPartial&) = default;
};

class HeldItem : public std::variant<HeldDone, HeldPartial> {
public:
    using variant::variant;

    /// The position of the item in the offer (named apart from `variant::index`).
    [[nodiscard]] std::int32_t itemIndex() const noexcept;
};

/// "HeldDone(index=0)" or "HeldPartial(index=1, offset=5, prefixHash=...)".
[[nodiscard]] std::string toString(const HeldItem& item);

}  // namespace twn::core::protocol::message

template <>
struct std::hash<twn::core::protocol::message::HeldItem> {
    std::size_t operator()(const twn::core::protocol::message::HeldItem& item) const noexcept;
};
