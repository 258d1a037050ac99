#pragma once
// A 32-byte X25519 public key: a device's static key, a handshake's ephemeral key, a peer's key.
// A value with equality, a hash and a lowercase hex text form.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace twn::core::crypto {

class PublicKey {
public:
    static constexpr std::size_t SIZE = 32;

    /// All zero bytes.
    constexpr PublicKey() = default;
    explicit constexpr PublicKey(const std::array<std::uint8_t, SIZE>& bytes) : bytes_(bytes) {}
    /// The key of `bytes`; any other length than 32 throws std::invalid_argument("public key must be 32 bytes").
    [[nodiscard]] static PublicKey fromBytes(std::span<const std::uint8_t> bytes);

    [[nodiscard]] const std::array<std::uint8_t, SIZE>& bytes() const { return bytes_; }
    [[nodiscard]] std::span<const std::uint8_t, SIZE> span() const { return bytes_; }
    operator std::span<const std::uint8_t>() const { return bytes_; }  // NOLINT: a key is its bytes
    [[nodiscard]] const std::uint8_t* data() const { return bytes_.data(); }
    [[nodiscard]] static constexpr std::size_t size() { return SIZE; }
    [[nodiscard]] auto begin() const { return bytes_.begin(); }
    [[nodiscard]] auto end() const { return bytes_.end(); }
    /// 64 lowercase hex digits.
    [[nodiscard]] std::string hex() const;

    friend bool operator==(const PublicKey&, const PublicKey&) = default;

private:
    std::array<std::uint8_t, SIZE> bytes_{};
};

}  // namespace twn::core::crypto

template <>
struct std::hash<twn::core::crypto::PublicKey> {
    std::size_t operator()(const twn::core::crypto::PublicKey& key) const noexcept;
};
