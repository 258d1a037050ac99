#pragma once
// The name of one transfer between one sender and one receiver for its whole life, across pauses
// and lost connections: 32 lowercase hex characters.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace twn::core::protocol::message {

class TransferId {
public:
    static constexpr std::size_t HEX_LENGTH = 32;
    static constexpr std::size_t BYTE_SIZE = 16;

    /// The id when `hex` is exactly 32 lowercase hex characters; otherwise throws
    /// std::invalid_argument("not a transfer id"). For ids this program made or already checked.
    explicit TransferId(std::string hex);

    /// The id when `text` is exactly 32 lowercase hex characters; none otherwise (no trimming or folding).
    [[nodiscard]] static std::optional<TransferId> parse(std::string_view text);
    /// The id written from 16 bytes (a new id is made from 16 secure random bytes), two hex
    /// characters per byte; any other length throws std::invalid_argument("not a transfer id").
    [[nodiscard]] static TransferId fromBytes(std::span<const std::uint8_t> bytes);

    [[nodiscard]] const std::string& hex() const { return hex_; }
    /// The text form: the hex itself.
    [[nodiscard]] const std::string& toString() const { return hex_; }

    friend bool operator==(const TransferId&, const TransferId&) = default;
    friend auto operator<=>(const TransferId&, const TransferId&) = default;

private:
    struct Checked {};
    TransferId(Checked, std::string hex) : hex_(std::move(hex)) {}
    std::string hex_;
};

}  // namespace twn::core::protocol::message

template <>
struct std::hash<twn::core::protocol::message::TransferId> {
    std::size_t operator()(const twn::core::protocol::message::TransferId& id) const noexcept {
        return std::hash<std::string>{}(id.hex());
    }
};
