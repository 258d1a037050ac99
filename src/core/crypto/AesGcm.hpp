#pragma once
// AES-256-GCM under one key from a `CryptoProvider`: 12-byte nonces, 16-byte tags, the tag after the
// ciphertext. One task at a time uses an instance; it keeps its own copy of the key.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace twn::core::crypto {

class AesGcm {
public:
    static constexpr std::size_t NONCE_SIZE = 12;
    static constexpr std::size_t TAG_SIZE = 16;

    virtual ~AesGcm() = default;

    /// Ciphertext of `plaintext` followed by the tag (16 bytes longer).
    /// A nonce that is not 12 bytes throws std::invalid_argument("nonce must be 12 bytes").
    [[nodiscard]] std::vector<std::uint8_t> seal(std::span<const std::uint8_t> nonce,
                                                 std::span<const std::uint8_t> associatedData,
                                                 std::span<const std::uint8_t> plaintext);
    /// As above for the `length` bytes of `plaintext` from `offset`; a range outside throws std::out_of_range.
    [[nodiscard]] std::vector<std::uint8_t> seal(std::span<const std::uint8_t> nonce,
                                                 std::span<const std::uint8_t> associatedData,
                                                 std::span<const std::uint8_t> plaintext, std::size_t offset,
                                                 std::size_t length);

    /// The plaintext of `sealed` (ciphertext followed by tag), or none when it is shorter than a tag
    /// or does not authenticate; no unauthenticated byte is ever returned. A nonce that is not 12
    /// bytes throws std::invalid_argument("nonce must be 12 bytes"), but only for input of tag length or more.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> open(std::span<const std::uint8_t> nonce,
                                                                std::span<const std::uint8_t> associatedData,
                                                                std::span<const std::uint8_t> sealed);
    /// As above for the `length` bytes of `sealed` from `offset`; a range outside throws std::out_of_range.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> open(std::span<const std::uint8_t> nonce,
                                                                std::span<const std::uint8_t> associatedData,
                                                                std::span<const std::uint8_t> sealed,
                                                                std::size_t offset, std::size_t length);

    /// `seal` into a caller's buffer of exactly plaintext + 16 bytes, for callers that reuse buffers.
    /// `out` may start at the same address as `plaintext` (sealing in place) but must not overlap it otherwise.
    /// A buffer of another size throws std::invalid_argument("output must be plaintext size + 16").
    void sealInto(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> associatedData,
                  std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out);
    /// `open` into a caller's buffer of exactly sealed - 16 bytes; false (and `out` all zero) when the
    /// input is shorter than a tag or does not authenticate. `out` may start at the address of `sealed`.
    /// A buffer of another size throws std::invalid_argument("output must be sealed size - 16").
    [[nodiscard]] bool openInto(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> associatedData,
                                std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out);

private:
    // Arguments are checked: 12-byte nonce, out sized for the input.
    virtual void sealChecked(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> associatedData,
                             std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) = 0;
    // Arguments are checked; on false the caller zeroes `out`.
    virtual bool openChecked(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> associatedData,
                             std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> tag,
                             std::span<std::uint8_t> out) = 0;
};

}  // namespace twn::core::crypto
