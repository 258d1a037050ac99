#pragma once
// The small JSON messages with which sender and receiver steer a transfer, one per Control
// record. `parse` reads a peer's plaintext; ControlMessageCodec writes one. Construction of a
// message checks nothing: whoever builds one keeps the protocol's limits. Each member's TYPE is
// the word its JSON object carries under "type".

#include "core/protocol/message/DeclineReason.hpp"
#include "core/protocol/message/ErrorCode.hpp"
#include "core/protocol/message/HeldItem.hpp"
#include "core/protocol/message/OfferItem.hpp"
#include "core/protocol/message/Parsed.hpp"
#include "core/protocol/message/TransferId.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace twn::core::protocol::message {

/// What the sender offers; an item's position in `items` is its index in every later message.
struct Offer {
    static constexpr std::string_view TYPE = "offer";
    TransferId transferId;
    std::vector<OfferItem> items;
    friend bool operator==(const Offer&, const Offer&) = default;
};

/// Whether `offered`, made again under `earlier`'s id, is that transfer: as many items and, index by
/// index, the same kind, name, size and modification time; the media type does not count. A receiver
/// continues only such an offer, and a sender asks it before offering a transfer again.
[[nodiscard]] bool sameItems(const Offer& earlier, const Offer& offered);

/// The receiver takes the offer; `items` lists, by increasing index, what it already holds.
struct Accept {
    static constexpr std::string_view TYPE = "accept";
    std::vector<HeldItem> items;

    /// The first rule this answer breaks against `offer` ("index out of range", "offset for an
    /// item that is not a file", "offset beyond the item's size"), or none. The form of the
    /// prefix hashes is the reader's business, their value the sender's.
    [[nodiscard]] std::optional<std::string> violationAgainst(const Offer& offer) const;

    friend bool operator==(const Accept&, const Accept&) = default;
};

struct Decline {
    static constexpr std::string_view TYPE = "decline";
    DeclineReason reason;
    friend bool operator==(const Decline&, const Decline&) = default;
};

/// The sender starts item `index` at byte `offset`; its bytes follow as data records.
struct Item {
    static constexpr std::string_view TYPE = "item";
    std::int32_t index = 0;
    std::int64_t offset = 0;
    friend bool operator==(const Item&, const Item&) = default;
};

/// The sender has sent every byte of item `index`.
struct ItemDone {
    static constexpr std::string_view TYPE = "itemDone";
    std::int32_t index = 0;
    friend bool operator==(const ItemDone&, const ItemDone&) = default;
};

struct Complete {
    static constexpr std::string_view TYPE = "complete";
    friend bool operator==(const Complete&, const Complete&) = default;
};

struct Cancel {
    static constexpr std::string_view TYPE = "cancel";
    friend bool operator==(const Cancel&, const Cancel&) = default;
};

struct Pause {
    static constexpr std::string_view TYPE = "pause";
    friend bool operator==(const Pause&, const Pause&) = default;
};

struct Resume {
    static constexpr std::string_view TYPE = "resume";
    friend bool operator==(const Resume&, const Resume&) = default;
};

/// The conversation ends in error; `detail` is at most 256 UTF-8 bytes when it is to be read.
struct Error {
    static constexpr std::string_view TYPE = "error";
    ErrorCode code;
    std::optional<std::string> detail;
    friend bool operator==(const Error&, const Error&) = default;
};

class ControlMessage
    : public std::variant<Offer, Accept, Decline, Item, ItemDone, Complete, Cancel, Pause, Resume, Error> {
public:
    using variant::variant;

    /// Reads one Control record's plaintext. Never throws for anything a peer can send: every
    /// breach is Fatal with the rule it broke, and only an Offer is ever Declined (Unsupported
    /// or TooLarge).
    [[nodiscard]] static Parsed<ControlMessage> parse(std::span<const std::uint8_t> plaintext);

    /// The "type" word of the message ("offer", "itemDone", ...).
    [[nodiscard]] std::string_view typeWord() const noexcept;
};

[[nodiscard]] std::string toString(const Offer& message);
[[nodiscard]] std::string toString(const Accept& message);
[[nodiscard]] std::string toString(const Decline& message);
[[nodiscard]] std::string toString(const Item& message);
[[nodiscard]] std::string toString(const ItemDone& message);
[[nodiscard]] std::string toString(const Complete& message);
[[nodiscard]] std::string toString(const Cancel& message);
[[nodiscard]] std::string toString(const Pause& message);
[[nodiscard]] std::string toString(const Resume& message);
[[nodiscard]] std::string toString(const Error& message);
/// The member's text form, "Item(index=0, offset=5)", "Pause", ...
[[nodiscard]] std::string toString(const ControlMessage& message);

}  // namespace twn::core::protocol::message
