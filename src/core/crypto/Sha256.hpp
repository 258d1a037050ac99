#pragma once
// An incremental SHA-256 hasher from a `CryptoProvider`: add bytes, then take one digest.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace twn::core::crypto {

class Sha256 {
public:
    virtual ~Sha256() = default;

    /// Adds `bytes` to the running hash.
    void update(std::span<const std::uint8_t> bytes);
    /// Adds the `length` bytes of `bytes` from `offset`; a range outside `bytes` throws std::out_of_range.
    void update(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t length);
    /// The 32-byte SHA-256 of everything added. It ends the hasher: a later `update` or `digest`
    /// throws std::logic_error("hasher already finished").
    [[nodiscard]] std::vector<std::uint8_t> digest();

private:
    virtual void add(std::span<const std::uint8_t> bytes) = 0;
    virtual std::vector<std::uint8_t> finish() = 0;

    bool finished_ = false;
};

}  // namespace twn::core::crypto
