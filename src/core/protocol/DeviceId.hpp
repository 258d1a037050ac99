#pragma once
// The name of a device everywhere it appears: 32 lowercase hex characters, the first half of
// the SHA-256 digest of the device's long-lived X25519 public key.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/protocol/Hex.hpp"

namespace twn::core::protocol {

class DeviceId {
public:
    static constexpr std::size_t HEX_LENGTH = 32;
    static constexpr std::size_t DIGEST_SIZE = 32;

    /// The id when `text` is exactly 32 lowercase hex characters; none otherwise (no trimming or folding).
    [[nodiscard]] static std::optional<DeviceId> parse(std::string_view text);
    /// The id of a SHA-256 digest; any other length throws std::invalid_argument("not a SHA-256 digest").
    [[nodiscard]] static DeviceId fromDigest(std::span<const std::uint8_t> digest);

    [[nodiscard]] const std::string& hex() const { return hex_; }
    /// The text form: the hex itself.
    [[nodiscard]] const std::string& toString() const { return hex_; }
    /// The first 12 characters in groups of four separated by spaces, as users compare them.
    [[nodiscard]] std::string shortFingerprint() const;
    /// The whole id in groups of four separated by spaces.
    [[nodiscard]] std::string fullFingerprint() const;

    friend bool operator==(const DeviceId&, const DeviceId&) = default;
    friend auto operator<=>(const DeviceId&, const DeviceId&) = default;

private:
    explicit DeviceId(std::string hex) : hex_(std::move(hex)) {}
    std::string hex_;
};

}  // namespace twn::core::protocol

template <>
struct std::hash<twn::core::protocol::DeviceId> {
    std::size_t operator()(const twn::core::protocol::DeviceId& id) const noexcept {
        return std::hash<std::string>{}(id.hex());
    }
};
